// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Stand-ins for what the window is given from outside: a clock set by hand,
// an error report that only records, a file dialog answered from a script,
// a player that plays nothing; and desktop notices, a sound output, a
// sleep guard and a watch of the ticks that record what the window tells them.

#include "core/AppError.h"
#include "core/alarm/PlayRefused.h"
#include "support/LocalTimes.h"
#include "ui/FormServices.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <QTime>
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
// empty script) cancels. `whileShown` runs while the dialog is up, on the
// window's thread, as the dialog's own work would.
class ScriptedChooser : public FileChooser
{
public:
    bool execute(QWidget *) override
    {
        startNames << FileName;
        if (whileShown)
            whileShown();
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
    std::function<void()> whileShown;
};

// A player for window tests that are not about sound: it opens any song
// (or fails with `openFailure` when that is set), plays silently and
// counts what it was asked to do. With `playRefusal` set, the song is
// refused as the program's player refuses one spoiled after it was opened:
// each ring sounds all the same (the alarm tone in the song's place), and
// the first play throws PlayRefused.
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
        const QByteArray song = fileName();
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
    PlayerMode mode() override { return m_mode; }
    void play() override
    {
        if (m_mode == ModeNotReady)
            throw AppError(QStringLiteral("No MCI device open"));
        m_mode = ModePlaying;
        ++plays;
        if (!playRefusal.isEmpty() && !std::exchange(m_refusalTold, true))
            throw PlayRefused(playRefusal);
    }
    // The song comes to its end.
    void finish()
    {
        if (m_mode == ModePlaying)
            m_mode = ModeStopped;
    }

    QString openFailure;
    QString playRefusal;
    std::function<void()> whileOpening;
    QList<QByteArray> opened; // each song opened, in order
    int plays = 0;
    int prepares = 0;

private:
    PlayerMode m_mode = ModeNotReady;
    bool m_opening = false;
    bool m_refusalTold = false;
};

// The desktop's notices as the window leaves them: the one up of each kind,
// every notice shown (history) and every call in order. pressStop() is the
// user pressing 停止.
class RecordingNotices : public Notices
{
public:
    struct Notice
    {
        QString summary;
        QString body;
    };
    struct Shown
    {
        Kind kind;
        QString summary;
        QString body;
    };
    void show(Kind kind, const QString &summary, const QString &body) override
    {
        up.insert(kind, {summary, body});
        history.append({kind, summary, body});
        calls << QStringLiteral("show %1: %2").arg(int(kind)).arg(body);
    }
    void withdraw(Kind kind) override
    {
        up.remove(kind);
        withdrawals.append(kind);
        calls << QStringLiteral("withdraw %1").arg(int(kind));
    }
    void pressStop()
    {
        if (stopPressed)
            stopPressed();
    }
    std::optional<Notice> shown(Kind kind) const
    {
        return up.contains(kind) ? std::optional(up.value(kind)) : std::nullopt;
    }
    // Every notice of `kind` shown, in order.
    QList<Shown> shownOf(Kind kind) const
    {
        QList<Shown> found;
        for (const Shown &s : history)
            if (s.kind == kind)
                found.append(s);
        return found;
    }
    QMap<Kind, Notice> up;
    QList<Shown> history;
    QList<Kind> withdrawals;
    QStringList calls;
};

// A sound output whose state the test sets: set() tells the window, as the
// real one does when the server reports a change.
class SettableOutput : public SoundOutput
{
public:
    QString unheard() const override { return why; }
    void set(const QString &unheardWhy)
    {
        why = unheardWhy;
        if (changed)
            changed();
    }
    QString why;
};

// Records each alarm time the window tells the sleep guard, and whether it rang.
class RecordingSleepGuard : public SleepGuard
{
public:
    void watch(std::optional<QTime> alarm, bool sounds) override
    {
        watched << alarm;
        ringing << sounds;
    }
    std::optional<QTime> last() const { return watched.isEmpty() ? std::nullopt : watched.last(); }
    QList<std::optional<QTime>> watched;
    QList<bool> ringing;
};

// Records what the window tells the watch of its ticks, and answers its
// check-ins with what the test sets: the rings "the watch made" (handed over
// once) and whether its tone sounds.
class RecordingWatch : public RingWatch
{
public:
    Report checkIn() override
    {
        ++checkIns;
        return {std::exchange(rang, {}), sounds};
    }
    void beat(std::optional<Ahead> ahead) override { beats << ahead; }
    std::optional<Ahead> last() const { return beats.isEmpty() ? std::nullopt : beats.last(); }

    QList<std::optional<Ahead>> beats;
    int checkIns = 0;
    QList<Rang> rang;
    bool sounds = false;
};
