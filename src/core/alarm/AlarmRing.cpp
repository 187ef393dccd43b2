#include "core/alarm/AlarmRing.h"

#include "core/WholeNumber.h"

#include <cstdlib>

int elapsedWholeMinutes(LocalTime from, LocalTime to)
{
    const qint64 elapsed = std::llabs(to - from);
    return int(elapsed % MsecsPerDay / MsecsPerMinute);
}

void AlarmRing::tick(Clock &clock, RingPlayer &player, const BoxTexts &boxes)
{
    const LocalTime reading = clock.now();
    const int hour = hourOf(reading);
    const int minute = minuteOf(reading);

    // While the song plays nothing is read and nothing is written.
    if (player.mode() == ModePlaying)
        return;

    if (toWholeNumber(boxes.hour()) == hour && toWholeNumber(boxes.minute()) == minute) {
        player.play();
        LastRingTime = clock.now();
        AlarmFired = true;
    }

    if (!AlarmFired)
        return;
    const int elapsed = elapsedWholeMinutes(LastRingTime, clock.now());
    const qint32 interval = toWholeNumber(boxes.interval());
    if (elapsed >= interval && ReRingCount < ReRingLimit) {
        player.play();
        LastRingTime = clock.now();
        ++ReRingCount;
    }
}
