// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings/ChoicesStore.h"
#include "media/MediaPlayer.h"
#include "media/OutputWatch.h"
#include "media/ToneWatch.h"
#include "platform/DesktopBuses.h"
#include "platform/DesktopNotices.h"
#include "platform/DesktopSleepGuard.h"
#include "platform/FileDialogChooser.h"
#include "platform/MessageBoxReporter.h"
#include "platform/SystemClock.h"
#include "platform/SystemSteadyClocks.h"
#include "ui/DiVado.h"

#include <memory>

// The real things the program gives its window: the system clock, the
// settings file beside the executable, the error
// box titled after the executable, Qt's file dialog, the song player and the
// watch of the sound output it plays into, the desktop's notifications, the
// guard against the computer's sleep (those two join the desktop's buses
// when the buses answer), and the watch that rings the alarm tone when the
// window's ticks stop.
// Declared before the window, they outlive it.
struct ProgramServices
{
    ProgramServices();
    ~ProgramServices();

    FormServices forWindow()
    {
        return {clock, store, reporter, openDialog, player, &notices, &output, sleepGuard.get(), &ringWatch};
    }

    // First, before any other thread of the program's: it may hide a
    // session bus that does not answer from Qt's own connection.
    DesktopBuses buses;
    SystemClock clock;
    ChoicesStore store{ChoicesStore::besideProgram()};
    MessageBoxReporter reporter;
    FileDialogChooser openDialog;
    // Before the player, which makes its rings loud through it.
    OutputWatch output;
    MediaPlayer player;
    DesktopNotices notices;
    SystemSteadyClocks steadyClocks;
    std::unique_ptr<DesktopSleepGuard> sleepGuard;
    // After the output, which makes its rings loud.
    ToneWatch ringWatch{ToneWatch::Grace, &output};
};
