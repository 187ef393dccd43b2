// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/alarm/AlarmRing.h"

#include "core/WholeNumber.h"
#include "core/alarm/PlayRefused.h"

#include <cstdlib>
#include <exception>

int elapsedWholeMinutes(LocalTime from, LocalTime to)
{
    const qint64 elapsed = std::llabs(to - from);
    return int(elapsed % MsecsPerDay / MsecsPerMinute);
}

qint64 minuteCount(LocalTime t)
{
    return t >= 0 ? t / MsecsPerMinute : -((-t + MsecsPerMinute - 1) / MsecsPerMinute);
}

void AlarmRing::stopped(LocalTime reading)
{
    m_stoppedMinute = minuteCount(reading);
}

void AlarmRing::tick(Clock &clock, RingPlayer &player, const BoxTexts &boxes)
{
    std::exception_ptr refused;
    // A refused play is a ring all the same: the schedule is that of a ring
    // nobody heard. Its reason is reported at the tick's end.
    const auto play = [&] {
        try {
            player.play();
        } catch (const PlayRefused &) {
            if (!refused)
                refused = std::current_exception();
        }
    };
    try {
        const LocalTime reading = clock.now();
        const int hour = hourOf(reading);
        const int minute = minuteOf(reading);

        // While the song plays nothing is read and nothing is written.
        if (player.mode() == ModePlaying)
            return;

        if (toWholeNumber(boxes.hour()) == hour && toWholeNumber(boxes.minute()) == minute) {
            // Stopped in this very minute: nothing rings until it is over.
            if (m_stoppedMinute == minuteCount(reading))
                return;
            play();
            LastRingTime = clock.now();
            AlarmFired = true;
        }

        if (AlarmFired) {
            const int elapsed = elapsedWholeMinutes(LastRingTime, clock.now());
            const qint32 interval = toWholeNumber(boxes.interval());
            if (elapsed >= interval && ReRingCount < ReRingLimit) {
                play();
                LastRingTime = clock.now();
                ++ReRingCount;
            }
        }
    } catch (const AppError &) {
        // A box that cannot be read fails at every tick and is reported at
        // the next; the refusal is told only once.
        if (refused)
            std::rethrow_exception(refused);
        throw;
    }
    if (refused)
        std::rethrow_exception(refused);
}
