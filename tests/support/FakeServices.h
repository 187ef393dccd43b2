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
#include <utility>

class HandClock : public Clock
{
public:
    LocalTime now() override { return time; }
    LocalTime time = at(6, 0);
};

// Records each report it shows, and each it logs. While `busy` it shows none, as when another
// report's box is up; `whileShown` runs inside a shown report, as the box's
// own event loop would run timer ticks.
class RecordingReporter : public ErrorReporter
{
public:
    void log(const QString &failure) override { logged << failure; }
    bool show(const QString &failure) override
    {
        if (busy)
            return false;
        reports << failure;
        if (whileShown)
            whileShown();
        return true;
    }
    QStringList reports; // shown
    QStringList logged;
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
    // As the program's player: while it opens, the application's events
    // are served (`whileOpening` runs then, once), and a second open fails.
    void open() override
    {
        if (m_opening)
            throw AppError(QStringLiteral("Cannot open the song: another song is being opened"));
        const QByteArray song = FileName;
        close();
        m_opening = true;
        if (whileOpening)
            std::exchange(whileOpening, nullptr)();
        m_opening = false;
        if (!openFailure.isEmpty())
            throw AppError(openFailure);
        m_mode = ModeStopped;
        opened << song;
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
    std::function<void()> whileOpening;
    QList<QByteArray> opened; // each song opened, in order
    int plays = 0;
    int prepares = 0;

private:
    int m_mode = ModeNotReady;
    bool m_opening = false;
};
