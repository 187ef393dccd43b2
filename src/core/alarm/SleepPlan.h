// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/LocalTime.h"
#include "core/services/SteadyClocks.h"

#include <QString>
#include <QTime>
#include <optional>

// What the sleep guard decides, apart from the desktop's services: when the
// alarm comes next, whether to keep the computer awake now, whether a sleep
// passed the alarm's minute, and whether the clocks show a sleep at all.

// The wake-up is set this long before the alarm's minute, so that the
// computer is up and the window ticking when the minute begins.
inline constexpr qint64 WakeAheadMs = MsecsPerMinute;
// Where the computer cannot be woken, automatic suspend is held off from
// this long before the alarm until it rings: a night's length, so that a
// computer left on in the evening is still awake in the morning.
inline constexpr qint64 StayAwakeHours = 10;
inline constexpr qint64 StayAwakeMs = StayAwakeHours * MsecsPerHour;
// The boot clock running this much further than the monotonic clock
// between two readings a second apart is a sleep: less is the noise of a
// busy system.
inline constexpr qint64 SleepSeenMs = 3000;

// The start of the alarm's next minute after the minute `now` is in: today's
// when it is still to come, otherwise tomorrow's. Within the alarm's own
// minute (it rings then) that is tomorrow's.
LocalTime nextAlarm(LocalTime now, QTime alarm);

// Whether automatic suspend is held off at `now` for the alarm at `next`.
bool stayAwake(LocalTime now, LocalTime next);

// The alarm's minute that began while the computer slept from `slept` to
// `woke` and was over before it woke, if one did. A sleep that ends within
// the alarm's minute missed nothing: the alarm rings in that minute.
std::optional<LocalTime> missedAlarm(QTime alarm, LocalTime slept, LocalTime woke);

// How long the computer slept between two readings, when it did.
std::optional<qint64> sleptBetween(SteadyReading before, SteadyReading after);

// Whether the wall clock was set (or the time zone changed) between two
// readings: it moved at least SleepSeenMs more or less than the boot clock,
// which runs on through a sleep as the wall clock does.
bool clockSetBetween(LocalTime wallBefore, LocalTime wallAfter, SteadyReading before, SteadyReading after);

// A laptop woken with its lid closed goes back to sleep once logind's
// hold-off after the resume has passed. The lid's switch (and the idle
// action) is held from LidAheadMs before the alarm's minute, or from a
// resume within LidResumeAheadMs before it, until the ring has ended, and
// LidAfterMs after the alarm's minute at the latest.
inline constexpr qint64 LidAheadMs = MsecsPerMinute;
inline constexpr qint64 LidResumeAheadMs = 5 * MsecsPerMinute;
inline constexpr qint64 LidAfterMs = 2 * MsecsPerMinute;

// The start of the alarm's minute the lid is held for at `now`, if it is
// held at all; `resumed` is when the computer last came back from a sleep.
std::optional<LocalTime> lidHeldFor(LocalTime now, QTime alarm, std::optional<LocalTime> resumed);

// The notices' texts, as the user reads them (HH:MM).
struct NoticeText
{
    QString summary;
    QString body;
};
NoticeText sleepingNotice(QTime alarm);
// Before a sleep the computer is woken from at `wake` for its alarm.
NoticeText wakingNotice(LocalTime wake);
NoticeText missedNotice(QTime alarm, LocalTime slept, LocalTime woke);
// Why the computer is kept from suspending, as the desktop lists it.
QString stayAwakeReason(QTime alarm);
