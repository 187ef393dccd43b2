// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/Clock.h"
#include "core/alarm/RingWatch.h"
#include "core/alarm/SongPlayer.h"
#include "core/alarm/SoundOutput.h"

#include <QPointer>
#include <QString>
#include <QTime>
#include <QWidget>
#include <functional>
#include <optional>

class ChoicesStore;

// Everything the window is given from outside, as interfaces. The program
// passes the real ones (src/app puts them together: src/platform and
// src/media), the tests their own.
//
// Those that belong to the window alone are declared here. The others stay
// in the core: Clock (core/alarm/Clock.h) is what the alarm's decision reads;
// SongPlayer (core/alarm/SongPlayer.h) what it rings, SoundOutput
// (core/alarm/SoundOutput.h) whether the ring would be heard, and RingWatch
// (core/alarm/RingWatch.h) the watch that rings when the window's ticks
// stop, all three of which src/media, which has no widgets, implements.

// Where a failure that ends a handler goes: a log, and the user.
class ErrorReporter
{
public:
    virtual ~ErrorReporter() = default;
    // Writes the failure to the log.
    virtual void log(const QString &failure) = 0;
    // Shows the failure; false when it was not shown (another report was up).
    virtual bool show(const QString &failure) = 0;
    // Both; false when it was not shown.
    bool report(const QString &failure)
    {
        log(failure);
        return show(failure);
    }

    // The program's main window. A report belongs to it (or to the dialog
    // that is up over it), whether or not the window was ever activated.
    void setMainWindow(QWidget *window) { m_mainWindow = window; }
    QWidget *mainWindow() const { return m_mainWindow; }

private:
    QPointer<QWidget> m_mainWindow;
};

// The song's file-open dialog. FileName is the file last confirmed in it
// (empty before the first use) and the name it starts with next time.
class FileChooser
{
public:
    virtual ~FileChooser() = default;
    // Shows the dialog modally; true when the user confirmed a file, whose
    // full path is then in FileName. A cancel leaves FileName as it was.
    virtual bool execute(QWidget *parent) = 0;

    QString FileName;
};

// The desktop's notifications: one notice of each kind at a time. Calls
// never wait for the notification server; with none, nothing is shown and
// nothing fails.
class Notices
{
public:
    enum class Kind {
        Ringing,  // while the song sounds: carries the 停止 action
        Unheard,  // the default output would not be heard
        Sleeping, // the computer goes to sleep and the alarm cannot wake it
        Missed,   // the alarm's minute passed while the computer slept
    };
    virtual ~Notices() = default;
    // Shows the notice of this kind, or replaces the one shown.
    virtual void show(Kind kind, const QString &summary, const QString &body) = 0;
    // Takes the notice of this kind away, when one is shown.
    virtual void withdraw(Kind kind) = 0;

    // Called when the user presses 停止 on the Ringing notice.
    std::function<void()> stopPressed;
};

// Keeps the computer's sleep from swallowing the alarm: a wake-up where the
// desktop can schedule one, otherwise automatic suspend held off before the
// alarm; a notice before a sleep the alarm cannot wake from, and after a
// sleep that passed the alarm's minute. Never waits on the window's thread.
class SleepGuard
{
public:
    virtual ~SleepGuard() = default;
    // The alarm's hour and minute while armed, nullopt while not, and
    // whether its song (or tone) sounds now. Called at every tick and
    // whenever the choices change: cheap when nothing did.
    virtual void watch(std::optional<QTime> alarm, bool ringing) = 0;
};

// What the window is given: the clock, where failures are reported, the
// song's file dialog and the song player; and the desktop's notices, the
// sound output's watch, the sleep guard and the watch of its ticks, where the
// program has them.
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
