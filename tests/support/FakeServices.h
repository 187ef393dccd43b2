// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Stand-ins for what the window is given from outside: a clock set by hand,
// an error report that only records, a file dialog answered from a script,
// and a player that plays nothing.

#include "core/AppError.h"
#include "core/alarm/Clock.h"
#include "core/alarm/SongPlayer.h"
#include "support/LocalTimes.h"
#include "ui/FormServices.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

class HandClock : public Clock
{
public:
    LocalTime now() override { return time; }
    LocalTime time = at(6, 0);
};

// Records each report it shows. While `busy` it shows none, as when another
// report's box is up; `whileShown` runs inside a shown report, as the box's
// own event loop would run timer ticks.
class RecordingReporter : public ErrorReporter
{
public:
    bool report(const QString &failure) override
    {
        if (busy)
            return false;
        reports << failure;
        if (whileShown)
            whileShown();
        return true;
    }
    QStringList reports;
    bool busy = false;
    std::function<void()> whileShown;
};

// Answers the file dialog from a script: a path confirms it, nullopt (or an
// empty script) cancels.
class ScriptedChooser : public FileChooser
{
public:
    bool execute(QWidget *) override
    {
        startNames << FileName;
        if (answers.isEmpty())
            return false;
        const std::optional<QString> answer = answers.takeFirst();
        if (!answer)
            return false;
        FileName = *answer;
        return true;
    }
    QList<std::optional<QString>> answers;
    QStringList startNames;
};

// A player for window tests that are not about sound: it opens any song
// (or fails with `openFailure` when that is set), plays silently and
// counts what it was asked to do.
class SilentPlayer : public SongPlayer
{
public:
    void prepare() override { ++prepares; }
    void open() override
    {
        close();
        if (!openFailure.isEmpty())
            throw AppError(openFailure);
        m_mode = ModeStopped;
        opened << FileName;
    }
    void close() override { m_mode = ModeNotReady; }
    bool isOpen() const override { return m_mode != ModeNotReady; }
    int mode() override { return m_mode; }
    void play() override
    {
        if (m_mode == ModeNotReady)
            throw AppError(QStringLiteral("No MCI device open"));
        m_mode = ModePlaying;
        ++plays;
    }

    QString openFailure;
    QList<QByteArray> opened; // each song opened, in order
    int plays = 0;
    int prepares = 0;

private:
    int m_mode = ModeNotReady;
};
