// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemClock.h"

#include "core/alarm/LocalTime.h"

#include <QDateTime>

LocalTime localTimeOf(const QDateTime &dateTime)
{
    static const QDate epoch(1970, 1, 1);
    return epoch.daysTo(dateTime.date()) * MsecsPerDay + dateTime.time().msecsSinceStartOfDay();
}

LocalTime localTimeOf(time_t utcSeconds, int milliseconds, long offsetSeconds)
{
    return (qint64(utcSeconds) + offsetSeconds) * 1000 + milliseconds;
}

LocalTime SystemClock::now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // localtime_r keeps the zone it loaded first; tzset() looks at the
    // system's zone file again (and reads it only when it has changed).
    const time_t minute = ts.tv_sec / 60;
    if (minute != m_zoneMinute) {
        tzset();
        m_zoneMinute = minute;
    }
    tm local{};
    if (!localtime_r(&ts.tv_sec, &local))
        return localTimeOf(QDateTime::currentDateTime());
    return localTimeOf(ts.tv_sec, int(ts.tv_nsec / 1000000), local.tm_gmtoff);
}
