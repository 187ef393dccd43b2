// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Who the program is to the desktop: its window icon (the alarm clock drawn
// in data/icons, sharp at any scale) and the desktop entry it is started
// from. Call it once the application object exists, before the window shows.
void setApplicationIdentity();
