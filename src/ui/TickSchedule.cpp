// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TickSchedule.h"

#include "core/alarm/LocalTime.h"

#include <QTimer>

// Steers a repeating QTimer by the wall clock, re-reading the clock at each tick to correct drift.
TickSchedule::TickSchedule(QTimer &timer, Clock &clock) : m_timer(timer), m_clock(clock)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(TickIntervalMs);
}

void TickSchedule::start()
{
    m_timer.start(msecsToNextTick(m_clock.now()));
}

void TickSchedule::stop()
{
    m_timer.stop();
}

bool TickSchedule::isRunning() const
{
    return m_timer.isActive();
}

void TickSchedule::keepInStep()
{
    if (!m_timer.isActive())
        return;
    const LocalTime now = m_clock.now();
    // start() also replaces the interval, so this one-off delay would repeat if the next in-step
    // tick did not restore 1000 ms.
    if (!tickInStep(now))
        m_timer.start(msecsToNextTick(now));
    else if (m_timer.interval() != TickIntervalMs)
        m_timer.start(TickIntervalMs);
}
