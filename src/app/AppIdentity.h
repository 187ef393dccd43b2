// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The program's name as the desktop shows it, and its id: the name of its
// desktop entry and of its icon in the icon theme, as installed.
inline const QString AppName = QStringLiteral("Tovaro");
inline const QString AppId = QStringLiteral("org.tovaro.Tovaro");

// Who the program is to the desktop: its window icon (the alarm clock drawn
// in data/icons, sharp at any scale) and the desktop entry it is started
// from. Call it once the application object exists, before the window shows.
void setApplicationIdentity();
