// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/Clock.h"
#include "core/services/ErrorReporter.h"
#include "core/services/FileChooser.h"
#include "core/services/Notices.h"
#include "core/services/RingWatch.h"
#include "core/services/SleepGuard.h"
#include "core/services/SongPlayer.h"
#include "core/services/SoundOutput.h"

class ChoicesStore;

// Everything the window is given from outside, as the faces of
// core/services: the clock, the settings store, where failures are reported, the song's file
// dialog and the song player; and, where there are such, the desktop's
// notices, the sound output's watch, the sleep guard and the watch of the
// ticks.
struct FormServices
{
    Clock &clock;
    ChoicesStore &store; // the settings file the choices are restored from and saved to
    ErrorReporter &reporter;
    FileChooser &OpenDLG;
    SongPlayer &player;
    Notices *notices = nullptr;
    SoundOutput *output = nullptr;
    SleepGuard *sleep = nullptr;
    RingWatch *watch = nullptr;
};
