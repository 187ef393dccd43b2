#pragma once

#include "core/alarm/Clock.h"

class QDateTime;

// The system's local date and time, to the millisecond.
class SystemClock : public Clock
{
public:
    LocalTime now() override;
};

// A local date-time as the alarm counts it.
LocalTime localTimeOf(const QDateTime &dateTime);
