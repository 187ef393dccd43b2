// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include <sched.h>

// A sound played on a thread of its own, as the small engine plays its songs
// and the alarm tone its beeps: started at once, asked to stop, waited for a
// bounded time. A thread that does not stop in time finishes on its own,
// holding what its body holds until then.
//
// The thread asks for realtime priority, as desktop audio does, at the
// lowest level: above every other program's threads, below the sound
// server's own (PulseAudio's 5, PipeWire's 88). It is given where the user
// may have it (root, or a realtime limit such as the audio group's) and
// asked of nobody else, so it never waits; elsewhere it plays at the normal
// priority, and the stream's queue is all its margin. What it starts goes
// back to the normal priority (SCHED_RESET_ON_FORK).
class PlayThread
{
public:
    // What the body is told, and tells.
    struct Run
    {
        std::atomic<bool> stop{false};   // stop as soon as you can
        std::atomic<bool> playing{true}; // until the body has returned
    };

    PlayThread() = default;
    ~PlayThread() = default;
    PlayThread(const PlayThread &) = delete;
    PlayThread &operator=(const PlayThread &) = delete;

    // Runs `body(Run &)` on a new thread and returns at once; waits first
    // for the end of the previous one, which must have returned (see running()).
    template<class Body> void start(Body body)
    {
        if (m_run)
            m_finished.wait(); // it has returned: nothing is left to wait for
        m_run = std::make_shared<Run>();
        std::promise<void> finished;
        m_finished = finished.get_future().share();
        std::thread([run = m_run, body = std::move(body), finished = std::move(finished)]() mutable {
            raisePriority();
            body(*run);
            run->playing = false;
            finished.set_value();
        }).detach();
    }
    // Whether a body has been started and has not returned.
    bool running() const { return m_run && m_run->playing.load(); }
    // Asks the body to stop and waits at most `wait` for it.
    void stop(std::chrono::milliseconds wait)
    {
        if (!m_run)
            return;
        m_run->stop = true;
        m_finished.wait_for(wait);
        m_run.reset();
        m_finished = {};
    }

    // Whether the calling thread was given realtime priority.
    static bool raisePriority()
    {
        sched_param lowest{};
        lowest.sched_priority = sched_get_priority_min(SCHED_RR);
        return sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &lowest) == 0;
    }

private:
    std::shared_ptr<Run> m_run;
    std::shared_future<void> m_finished;
};
