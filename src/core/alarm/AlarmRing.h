// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/LocalTime.h"
#include "core/services/RingPlayer.h"

#include <QString>
#include <functional>
#include <optional>

// The texts of the hour, minute and interval boxes. Each is read only when
// the tick needs it, so exactly the box that is read can fail.
struct BoxTexts
{
    std::function<QString()> hour;
    std::function<QString()> minute;
    std::function<QString()> interval;
};

// The alarm's state and its once-a-second decision: ring at the alarm
// minute, then re-ring each time the interval has passed since the latest
// ring began, at most ReRingLimit times in a run.
class AlarmRing
{
public:
    static constexpr int ReRingLimit = 4;

    // Runs one tick. A box text that is not a whole number, or a play with
    // no song open, throws AppError; what the tick set before that stays set.
    // A play the device refused (PlayRefused) counts as a ring made: the tick
    // runs to its end and then throws that refusal.
    void tick(Clock &clock, RingPlayer &player, const BoxTexts &boxes);

    // The user stopped the song at `reading`. Stopped in the alarm's minute,
    // the song is held off for the rest of that minute (the next tick would
    // start it again otherwise); re-rings keep their times.
    void stopped(LocalTime reading);
    // The minute of the last stop, if there was one (whole minutes since the clock's epoch).
    std::optional<qint64> stoppedMinute() const { return m_stoppedMinute; }

    LocalTime LastRingTime = 0;
    bool AlarmFired = false;
    qint32 ReRingCount = 0;

private:
    // The minute of the last stop (whole minutes since the clock's epoch).
    std::optional<qint64> m_stoppedMinute;
};

// The whole minute a reading falls in, counted from the clock's epoch.
qint64 minuteCount(LocalTime t);

// Whole minutes between two readings, backwards as well as forwards, whole
// days dropped: 0 to 1439.
int elapsedWholeMinutes(LocalTime from, LocalTime to);
