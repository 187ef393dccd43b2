#pragma once

#include <QtGlobal>

// Local date and time as the alarm sees it: milliseconds of local wall-clock
// time counted from 1970-01-01 00:00 local time. Differences of two readings
// are wall-clock differences, so a clock set back gives a negative one.
using LocalTime = qint64;

inline constexpr qint64 MsecsPerMinute = 60 * 1000;
inline constexpr qint64 MsecsPerHour = 60 * MsecsPerMinute;
inline constexpr qint64 MsecsPerDay = 24 * MsecsPerHour;

inline qint64 timeOfDay(LocalTime t)
{
    const qint64 r = t % MsecsPerDay;
    return r < 0 ? r + MsecsPerDay : r;
}
inline int hourOf(LocalTime t) { return int(timeOfDay(t) / MsecsPerHour); }
inline int minuteOf(LocalTime t) { return int(timeOfDay(t) % MsecsPerHour / MsecsPerMinute); }

// The source of the current local time: the system clock in the program,
// a hand-set one in tests.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual LocalTime now() = 0;
};
