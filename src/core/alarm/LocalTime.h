// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/Clock.h"

// The parts of a LocalTime, and when the once-a-second tick is due.

inline constexpr qint64 MsecsPerMinute = 60 * 1000;
inline constexpr qint64 MsecsPerHour = 60 * MsecsPerMinute;
inline constexpr qint64 MsecsPerDay = 24 * MsecsPerHour;

inline qint64 timeOfDay(LocalTime t)
{
    const qint64 r = t % MsecsPerDay;
    return r < 0 ? r + MsecsPerDay : r;
}
inline int hourOf(LocalTime t)
{
    return int(timeOfDay(t) / MsecsPerHour);
}
inline int minuteOf(LocalTime t)
{
    return int(timeOfDay(t) % MsecsPerHour / MsecsPerMinute);
}

// The once-a-second tick comes just after each whole second of the wall
// clock, so that it sees the alarm's minute as soon as the minute begins
// rather than up to a second later.
inline constexpr int TickAfterSecondMs = 5;
// A tick later than this into its second is out of step (the system was
// busy, or the clock was set) and the next one is brought back in step.
inline constexpr int TickLateMs = 50;

inline int msecsIntoSecond(LocalTime t)
{
    return int(timeOfDay(t) % 1000);
}
// How long from t until the next tick is due: TickAfterSecondMs past the
// next whole second, or past this one if that is still to come.
inline int msecsToNextTick(LocalTime t)
{
    const int wait = 1000 - msecsIntoSecond(t) + TickAfterSecondMs;
    return wait > 1000 ? wait - 1000 : wait;
}
inline bool tickInStep(LocalTime t)
{
    return msecsIntoSecond(t) <= TickLateMs;
}
