// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PathParts.h"

#include <QByteArray>
#include <QString>

#include <functional>

class IniFile;
class QTemporaryDir;

// What the tests of the settings file share.

// The section the window keeps its choices in.
inline const QString kSection = QStringLiteral("Prayer");

// A file of tests/data/ini.
QString iniFixture(const QString &name);

// The settings path the way the program forms it: directory, then
// "/VeVazer.ini", so that a doubled separator stands before the file name.
QString formedPath(const QTemporaryDir &dir);

// What the window does at close: the three numbers (7, 30, 15), then the
// song as it was read.
void closeSequence(IniFile &ini, const QByteArray &song);

// The failure text of a write, or an empty string when it went through.
QString writeFailure(const std::function<void()> &write);

// "Unable to write to <path>", and ": <why>" when why is given.
QString unableToWrite(const QString &path, const QString &why = QString());
// What the program says at start of a settings file at `path` (as formed)
// that it does not use, and why.
QString notUsed(const QString &path, const QString &why);
