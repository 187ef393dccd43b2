// SPDX-License-Identifier: GPL-3.0-or-later
// The system clock the alarm reads: local wall-clock time, in any time zone,
// the same as the local time Qt itself gives for the same moment.

#include "platform/SystemClock.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <cstdlib>

class TestSystemClock : public QObject
{
    Q_OBJECT

    QByteArray m_tz;
    bool m_hadTz = false;

private slots:
    void initTestCase()
    {
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        m_tz = qgetenv("TZ");
    }
    void cleanupTestCase()
    {
        if (m_hadTz)
            qputenv("TZ", m_tz);
        else
            qunsetenv("TZ");
        tzset();
    }

    // Whole-hour, half-hour and quarter-hour zones on either side of UTC, and
    // zones in their summer and winter time at the moment of the test.
    void agreesWithQtsLocalTime_data()
    {
        QTest::addColumn<QByteArray>("zone");
        for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "America/St_Johns",
                 "Asia/Kathmandu", "Pacific/Chatham", "Australia/Lord_Howe", "Pacific/Kiritimati", "Etc/GMT+12"})
            QTest::newRow(zone) << QByteArray(zone);
    }
    void agreesWithQtsLocalTime()
    {
        QFETCH(QByteArray, zone);
        if (!QTimeZone(zone).isValid())
            QSKIP("the zone is not installed (tzdata)");
        qputenv("TZ", zone);
        tzset();
        SystemClock clock; // a new clock loads the zone at its first reading
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QDateTime before = QDateTime::currentDateTime();
            const LocalTime reading = clock.now();
            const QDateTime after = QDateTime::currentDateTime();
            // A reading across a change of the local offset is tried again.
            if (before.offsetFromUtc() != after.offsetFromUtc())
                continue;
            QVERIFY2(reading >= localTimeOf(before) && reading <= localTimeOf(after),
                qPrintable(QStringLiteral("%1 is not between %2 and %3")
                               .arg(reading)
                               .arg(localTimeOf(before))
                               .arg(localTimeOf(after))));
            return;
        }
        QFAIL("the local offset changed at every reading");
    }

    // The moment's parts: the offset is added to the wall clock, and the
    // milliseconds are kept.
    void localTimeOfParts_data()
    {
        QTest::addColumn<qint64>("utcSeconds");
        QTest::addColumn<int>("msecs");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QDateTime>("local");
        const QDateTime utc(QDate(2026, 3, 29), QTime(0, 59, 59, 999), QTimeZone::utc());
        QTest::newRow("UTC") << utc.toSecsSinceEpoch() << 999 << qint64(0)
                             << QDateTime(QDate(2026, 3, 29), QTime(0, 59, 59, 999));
        QTest::newRow("CET") << utc.toSecsSinceEpoch() << 999 << qint64(3600)
                             << QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59, 999));
        QTest::newRow("west of UTC, the day before") << utc.toSecsSinceEpoch() << 999 << qint64(-5 * 3600)
                                                     << QDateTime(QDate(2026, 3, 28), QTime(19, 59, 59, 999));
        QTest::newRow("before 1970") << qint64(-86400) << 5 << qint64(1800)
                                     << QDateTime(QDate(1969, 12, 31), QTime(0, 30, 0, 5));
    }
    void localTimeOfParts()
    {
        QFETCH(qint64, utcSeconds);
        QFETCH(int, msecs);
        QFETCH(qint64, offset);
        QFETCH(QDateTime, local);
        QCOMPARE(localTimeOf(time_t(utcSeconds), msecs, long(offset)), localTimeOf(local));
    }
};

QTEST_GUILESS_MAIN(TestSystemClock)
#include "tst_systemclock.moc"
