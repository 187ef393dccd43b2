// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/Clock.h"
#include "core/alarm/SongPlayer.h"

#include <QPointer>
#include <QString>
#include <QWidget>

// Everything the window is given from outside, as interfaces. The program
// passes the real ones (src/app puts them together: src/platform and
// src/media), the tests their own.
//
// The two that belong to the window alone are declared here. The other two
// stay in the core: Clock (core/alarm/Clock.h) is what the alarm's decision
// reads, and SongPlayer (core/alarm/SongPlayer.h) what it rings and what the
// player in src/media, which has no widgets, implements.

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

// What the window is given: the clock, where failures are reported, the
// song's file dialog and the song player.
struct FormServices
{
    Clock &clock;
    ErrorReporter &reporter;
    FileChooser &OpenDLG;
    SongPlayer &player;
};
