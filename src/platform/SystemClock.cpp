#include "platform/SystemClock.h"

#include <QDateTime>

LocalTime localTimeOf(const QDateTime &dateTime)
{
    static const QDate epoch(1970, 1, 1);
    return epoch.daysTo(dateTime.date()) * MsecsPerDay + dateTime.time().msecsSinceStartOfDay();
}

LocalTime SystemClock::now()
{
    return localTimeOf(QDateTime::currentDateTime());
}
