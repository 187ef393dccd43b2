// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/AlarmRing.h"
#include "core/services/RingKind.h"
#include "core/services/RingWatch.h"

#include <optional>

// Which ring the window's tick makes next, and when, worked out from the
// alarm's state without ticking: what the watch of the window's ticks
// (RingWatch) is told, so that it can ring in the tick's place.

// The rings ahead as the tick would make them at readings from `now` on, were
// the song not playing then.
struct RingsAhead
{
    // The next tick that rings for the alarm minute: `now` inside that minute,
    // otherwise the minute's next start.
    LocalTime alarmMinute = 0;
    // The next re-ring, if one is to come: `now` when it is due already.
    std::optional<LocalTime> reRing;
    // The interval, in milliseconds, when the interval box holds a number:
    // each later re-ring comes that long after the ring before began.
    std::optional<qint64> reRingEvery;
    // The re-rings still to come in this run (AlarmRing::ReRingLimit in all).
    int reRingsLeft = 0;

    // The earlier of the two (the alarm minute's when they fall together, as
    // the tick checks it first).
    RingKind nextKind() const { return reRing && *reRing < alarmMinute ? RingKind::ReRing : RingKind::AlarmMinute; }
    LocalTime next() const { return nextKind() == RingKind::ReRing ? *reRing : alarmMinute; }
};

// The rings ahead of `alarm` at reading `now`, armed for hour:minute (a time
// of day) with the interval box reading `intervalMinutes` (nothing when it
// holds no number). While the song plays (`songPlaying`) a ring that is due
// at once waits for the song's end, which only the tick sees: the rest of the
// current alarm minute and a re-ring already due are left out.
RingsAhead ringsAhead(const AlarmRing &alarm, int hour, int minute, std::optional<qint32> intervalMinutes,
    LocalTime now, bool songPlaying);

// Counts a ring made elsewhere (by the watch, while the ticks stood still) as
// the tick counts its own: the alarm minute's ring sets AlarmFired, a re-ring
// counts one more (never past the limit), and either is the latest ring,
// begun at `began`.
void countRing(AlarmRing &alarm, RingKind kind, LocalTime began);

// The rings ahead at reading `now`, as the watch is told them.
inline RingWatch::Ahead aheadFrom(const RingsAhead &ahead, LocalTime now)
{
    using Ms = RingWatch::Ms;
    RingWatch::Ahead told;
    told.alarmMinuteIn = Ms(ahead.alarmMinute - now);
    if (ahead.reRing)
        told.reRingIn = Ms(*ahead.reRing - now);
    if (ahead.reRingEvery)
        told.reRingEvery = Ms(*ahead.reRingEvery);
    told.reRingsLeft = ahead.reRingsLeft;
    return told;
}
