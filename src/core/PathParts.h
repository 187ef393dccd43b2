// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Path parts. The only separator is '/': a ':' or a '\' is an ordinary
// character in a file name.

// Everything up to and including the last separator ("" when there is none).
QString directoryPart(const QString &path);

// What follows the last separator (the whole path when there is none).
QString fileNamePart(const QString &path);

// A path as a message shows it: separators in a row shown as one. The
// program forms its settings path as its folder (which ends in a separator),
// a separator and the name; the file system reads the pair as one, and so
// should the user.
QString shownPath(QString path);

// The full path of the running executable's directory, ending in a separator.
QString executableDirectory();
