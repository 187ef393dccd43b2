// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/RingWatch.h"
#include "media/PlayerTimeouts.h"
#include "media/RingLoudness.h"
#include "media/ToneEngine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The program's RingWatch: a thread of its own ("tovaro-watch") with a tone
// player of its own (ToneEngine), so that it never touches the window's
// player.
//
// It sleeps until the next ring is due plus the grace; the window's beats
// only move that moment under a mutex, and wake the thread only when they
// bring it forward. Woken, it rings when the ring is due, the latest beat or
// check-in is more than `grace` old and its own tone does not sound (a ring
// due while it sounds waits for its end, as the tick waits for the song's).
// After a ring it follows the schedule on its own: a re-ring each interval
// after the latest ring began while re-rings are left, the next alarm minute
// a day after this one, until the window's ticks come back and tell it the
// rings ahead again. Its tone makes the output loud enough (RingLoudness)
// while it sounds, as the player's does. With no sound server its rings are
// silent, as the player's are; nothing waits for the server.
class ToneWatch : public RingWatch
{
public:
    using Steady = std::chrono::steady_clock;
    // How long the ticks may stand still before the watch rings in their place:
    // a busy machine holds the window's thread up for a second or two, never
    // for this long.
    static constexpr Ms Grace{4000};

    explicit ToneWatch(Ms grace = Grace, RingLoudness *loudness = nullptr, PlayerTimeouts timeouts = {});
    // Stops the thread and the tone (waiting for the tone's thread at most
    // the exit timeout).
    ~ToneWatch() override;
    ToneWatch(const ToneWatch &) = delete;
    ToneWatch &operator=(const ToneWatch &) = delete;

    Report checkIn() override;
    void beat(std::optional<Ahead> ahead) override;

private:
    // The rings ahead, in the steady clock's terms.
    struct Plan
    {
        Steady::time_point alarmMinute;
        std::optional<Steady::time_point> reRing;
        std::optional<Ms> reRingEvery;
        int reRingsLeft = 0;
    };
    struct Ring
    {
        RingKind kind;
        Steady::time_point began;
    };

    void run();
    // Under the lock, on the watch's thread.
    void ring(RingKind kind, Steady::time_point now);
    void toneEnded();

    const Ms m_grace;
    const Ms m_exitWait;
    RingLoudness *const m_loudness;
    ToneEngine m_tone;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    Steady::time_point m_lastBeat;
    std::optional<Plan> m_plan;
    std::vector<Ring> m_rang;       // since the last check-in
    bool m_toneOn = false;          // the tone was started and has not been found ended
    Steady::time_point m_toneCheck; // when to look whether it has ended
    bool m_stopTone = false;        // asked to stop the tone
    bool m_quit = false;
    Steady::time_point m_sleepsUntil = Steady::time_point::max();
    std::thread m_thread; // last: started once the rest is in place
};
