// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/LocalTime.h"

// The local times tests set a hand clock to.

// `day` days after the clock's day 0, at the time of day given.
constexpr LocalTime onDay(qint64 day, int hour, int minute, int second = 0, int msec = 0)
{
    return day * MsecsPerDay + hour * MsecsPerHour + minute * MsecsPerMinute + second * 1000 + msec;
}

// A day far from the clock's start, whose times are no special values (the
// window takes LocalTime 0 for "never rang").
inline constexpr qint64 OrdinaryDay = 20000;

// A local time on the ordinary day.
constexpr LocalTime at(int hour, int minute, int second = 0, int msec = 0)
{
    return onDay(OrdinaryDay, hour, minute, second, msec);
}
