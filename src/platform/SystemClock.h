// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/Clock.h"

#include <ctime>

class QDateTime;

// The system's local date and time, to the millisecond.
//
// Read once a second, so it is read cheaply: the wall clock from the kernel,
// turned into local time with the C library's zone rules. Those rules are
// loaded again each time the minute changes, so that a new time zone of the
// system is seen within a minute; a change of summer time needs no reload,
// the rules already hold it.
class SystemClock : public Clock
{
public:
    LocalTime now() override;

private:
    time_t m_zoneMinute = -1;
};

// A local date-time as the alarm counts it.
LocalTime localTimeOf(const QDateTime &dateTime);
// The same for a moment of the system's clock: its seconds since the epoch
// and milliseconds, and its local offset from UTC in seconds.
LocalTime localTimeOf(time_t utcSeconds, int milliseconds, long offsetSeconds);
