// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The report's text: the failure's text, with a full stop added when its
// last character sorts after the full stop (a letter, a digit, a CJK
// character does; a ')' or a '!' does not).
QString reportText(const QString &failure);

// The application's title: the executable's file name without its
// directory, cut at its first full stop, every character after the first
// in lower case ("/opt/bin/ALARM.exe" gives "Alarm", "tovaro" gives "tovaro").
QString applicationTitle(const QString &executablePath);
