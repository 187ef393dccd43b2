// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/SoundOutput.h"
#include "media/RingLoudness.h"

#include <QObject>
#include <QString>
#include <memory>

// The sound server's default output, watched: whether a ring would be heard
// (SoundOutput), and a ring made loud enough while it sounds (RingLoudness).
//
// A connection of its own to the sound server (libpulse's asynchronous
// calls; PulseAudio and PipeWire's pulse server answer them alike), on a
// thread of its own ("tovaro-output") that sleeps until the server reports a
// change of a sink or of the server (its default sink): nothing is asked on a
// timer. With no server it waits, just as quietly, for the server's socket to
// appear (inotify on its folder) and connects then; only a server that is no
// local socket is tried again on a timer, every RetrySeconds.
//
// unheard() and `changed` belong to the thread that made the watch (the
// window's): the text is handed over queued, and `changed` is called only
// when it differs from the last one.
//
// At a ring (ringStarted()), a muted default output is unmuted and one below
// QuietPercent is raised to RingPercent (its channels keep their balance),
// and so is a new default output that comes during the ring. A stream of
// this program on another output than the default during a ring is moved to
// it: one left behind when the default changed (the servers that move
// streams with the default need no help), and one the server started where
// it remembers this program's last stream was moved to (by the user, or by
// the ring before), as PipeWire does. At ringEnded() each output that was changed gets the user's mute
// and volume back, each unless it is no longer what the ring set (the user
// changed it meanwhile). Destroying the watch waits at most a second for
// that.
class OutputWatch : public SoundOutput, public RingLoudness
{
public:
    // Below this volume (as pactl and the desktop's mixer show it) the
    // output is too quiet to wake anyone.
    static constexpr int QuietPercent = 40;
    // What a muted or too quiet output is raised to for a ring.
    static constexpr int RingPercent = 70;
    static constexpr int RetrySeconds = 30;

    // The user's texts.
    static QString mutedText();
    static QString quietText();
    static QString unpluggedText();
    static QString noOutputText();
    static QString noServerText();

    // Starts the watch and returns at once. unheard() is empty until the
    // server's first answer (or its absence) comes through `changed`.
    OutputWatch();
    ~OutputWatch() override;
    OutputWatch(const OutputWatch &) = delete;
    OutputWatch &operator=(const OutputWatch &) = delete;

    QString unheard() const override { return m_unheard; }
    void ringStarted() override;
    void ringEnded() override;

    struct Watch; // the watch thread's side

private:
    // Called queued on the owner's thread.
    void deliver(const QString &unheard);

    QObject m_receiver; // lives on the owner's thread: what is handed over goes through it
    QString m_unheard;
    std::unique_ptr<Watch> m_watch;
};
