// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/alarm/RingsAhead.h"

#include <algorithm>

namespace {

// The next re-ring at or after `now`: the first reading at which
// elapsedWholeMinutes(last, reading) reaches `interval`.
std::optional<LocalTime> nextReRing(LocalTime last, qint32 interval, LocalTime now)
{
    if (elapsedWholeMinutes(last, now) >= interval)
        return now;
    const qint64 wait = qint64(interval) * MsecsPerMinute;
    if (wait >= MsecsPerDay)
        return std::nullopt; // whole days are dropped: never reached
    if (now >= last)
        return last + (now - last) / MsecsPerDay * MsecsPerDay + wait;
    // The clock was set back past the latest ring: the distance shrinks
    // until the reading passes a whole day's distance from the ring (where
    // it wraps round to 23:59) or reaches the ring itself.
    const qint64 behind = last - now;
    if (behind >= MsecsPerDay)
        return now + behind % MsecsPerDay + 1;
    return last + wait;
}

} // namespace

RingsAhead ringsAhead(const AlarmRing &alarm, int hour, int minute, std::optional<qint32> intervalMinutes,
    LocalTime now, bool songPlaying)
{
    RingsAhead ahead;
    const qint64 nowMinute = minuteCount(now);
    const auto skipped = [&](LocalTime reading) {
        const qint64 inMinute = minuteCount(reading);
        return alarm.stoppedMinute() == inMinute || (songPlaying && inMinute == nowMinute);
    };
    const LocalTime start = now - timeOfDay(now) + hour * MsecsPerHour + minute * MsecsPerMinute;
    LocalTime at = start;
    if (start <= now && now < start + MsecsPerMinute)
        at = now;
    else if (start < now)
        at = start + MsecsPerDay;
    if (skipped(at))
        at = (at == now ? start : at) + MsecsPerDay;
    ahead.alarmMinute = at;

    ahead.reRingsLeft = std::max(0, AlarmRing::ReRingLimit - alarm.ReRingCount);
    if (intervalMinutes)
        ahead.reRingEvery = std::max<qint64>(0, qint64(*intervalMinutes) * MsecsPerMinute);
    if (alarm.AlarmFired && intervalMinutes && ahead.reRingsLeft > 0) {
        ahead.reRing = nextReRing(alarm.LastRingTime, *intervalMinutes, now);
        // A stopped alarm minute rings nothing at all, re-rings included: the
        // re-ring waits for the minute's end.
        if (ahead.reRing && alarm.stoppedMinute() == minuteCount(*ahead.reRing) && hourOf(*ahead.reRing) == hour
            && minuteOf(*ahead.reRing) == minute)
            ahead.reRing
                = nextReRing(alarm.LastRingTime, *intervalMinutes, (*alarm.stoppedMinute() + 1) * MsecsPerMinute);
        if (songPlaying && ahead.reRing == now)
            ahead.reRing.reset();
    }
    return ahead;
}

void countRing(AlarmRing &alarm, RingKind kind, LocalTime began)
{
    if (kind == RingKind::AlarmMinute)
        alarm.AlarmFired = true;
    else if (alarm.ReRingCount < AlarmRing::ReRingLimit)
        ++alarm.ReRingCount;
    alarm.LastRingTime = began;
}
