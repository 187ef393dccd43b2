// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// Local date and time as the alarm sees it: milliseconds of local wall-clock
// time counted from 1970-01-01 00:00 local time. Differences of two readings
// are wall-clock differences, so a clock set back gives a negative one.
using LocalTime = qint64;

// The current local time.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual LocalTime now() = 0;
};
