// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/alarm/SleepPlan.h"

namespace {

qint64 alarmOfDay(QTime alarm)
{
    return alarm.hour() * MsecsPerHour + alarm.minute() * MsecsPerMinute;
}

QString hhmm(LocalTime t)
{
    return QStringLiteral("%1:%2").arg(hourOf(t), 2, 10, QLatin1Char('0')).arg(minuteOf(t), 2, 10, QLatin1Char('0'));
}

QString hhmm(QTime alarm)
{
    return alarm.toString(QStringLiteral("HH:mm"));
}

} // namespace

LocalTime nextAlarm(LocalTime now, QTime alarm)
{
    // Both values are starts of a minute: at 07:00:30 with the alarm at 07:00 they are equal, and
    // tomorrow's is taken.
    const LocalTime minute = now - timeOfDay(now) % MsecsPerMinute;
    const LocalTime today = now - timeOfDay(now) + alarmOfDay(alarm);
    return today > minute ? today : today + MsecsPerDay;
}

bool stayAwake(LocalTime now, LocalTime next)
{
    return next - now <= StayAwakeMs;
}

// Asleep from Monday 23:00 to Wednesday 08:00 with the alarm at 07:00, the first alarm is
// Tuesday's; one whole day fits between it and Wednesday 07:59, so Wednesday's is returned.
std::optional<LocalTime> missedAlarm(QTime alarm, LocalTime slept, LocalTime woke)
{
    const LocalTime next = nextAlarm(slept, alarm);
    // The alarm's minute must be over: waking at 07:00:59 misses nothing, waking at 07:01:00
    // misses the 07:00 alarm.
    if (next + MsecsPerMinute > woke)
        return std::nullopt;
    // Of several nights asleep, the latest alarm is the one to tell of.
    return next + (woke - MsecsPerMinute - next) / MsecsPerDay * MsecsPerDay;
}

std::optional<qint64> sleptBetween(SteadyReading before, SteadyReading after)
{
    // Time awake advances both clocks and cancels out: 10000 on the boot clock against 1000 on the
    // monotonic one leaves 9000 asleep.
    const qint64 slept = (after.boot - before.boot) - (after.monotonic - before.monotonic);
    if (slept < SleepSeenMs)
        return std::nullopt;
    return slept;
}

bool clockSetBetween(LocalTime wallBefore, LocalTime wallAfter, SteadyReading before, SteadyReading after)
{
    const qint64 apart = (wallAfter - wallBefore) - (after.boot - before.boot);
    return apart >= SleepSeenMs || apart <= -SleepSeenMs;
}

std::optional<LocalTime> lidHeldFor(LocalTime now, QTime alarm, std::optional<LocalTime> resumed)
{
    const LocalTime today = now - timeOfDay(now) + alarmOfDay(alarm);
    for (const LocalTime minute : {today - MsecsPerDay, today, today + MsecsPerDay}) {
        if (now >= minute + MsecsPerMinute + LidAfterMs)
            continue;
        if (now >= minute - LidAheadMs)
            return minute;
        if (resumed && *resumed >= minute - LidResumeAheadMs && *resumed <= now)
            return minute;
    }
    return std::nullopt;
}

NoticeText sleepingNotice(QTime alarm)
{
    return {QStringLiteral("電腦即將睡眠"), QStringLiteral("電腦睡眠時，%1 的鬧鐘不會響。").arg(hhmm(alarm))};
}

NoticeText wakingNotice(LocalTime wake)
{
    return {QStringLiteral("電腦即將睡眠"), QStringLiteral("電腦會在 %1 醒來，鬧鐘照常響").arg(hhmm(wake))};
}

NoticeText missedNotice(QTime alarm, LocalTime slept, LocalTime woke)
{
    return {QStringLiteral("鬧鐘沒有響"),
        QStringLiteral("%1 的鬧鐘沒有響：電腦在 %2 睡眠，%3 才醒來。").arg(hhmm(alarm), hhmm(slept), hhmm(woke))};
}

QString stayAwakeReason(QTime alarm)
{
    return QStringLiteral("%1 的鬧鐘響之前，不讓電腦自動睡眠").arg(hhmm(alarm));
}
