// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/Clock.h"

class QTimer;

// When the alarm's tick comes: a precise timer of 1000 ms whose ticks fall
// just after each whole second of the wall clock (see LocalTime.h), so that the
// tick sees the alarm's minute as soon as it begins.
class TickSchedule
{
public:
    static constexpr int TickIntervalMs = 1000;

    // Sets the timer up; it is started by start().
    TickSchedule(QTimer &timer, Clock &clock);

    // The first tick comes just after the next whole second.
    void start();
    void stop();
    bool isRunning() const;

    // Called at each tick: a tick that came out of step brings the next one
    // back in step, and from there the timer runs at its 1000 ms again.
    void keepInStep();

private:
    QTimer &m_timer;
    Clock &m_clock;
};
