// SPDX-License-Identifier: GPL-3.0-or-later
// The sleep guard's decisions: when the alarm comes next, when the computer
// is kept awake for it, which sleep swallowed it, what the clocks show, and
// when the lid is held.

#include "core/alarm/SleepPlan.h"
#include "support/LocalTimes.h"

#include <QTest>

// Makes the optional known to Qt's meta-type system, so that the tables below can carry it as a
// column and QFETCH can read it back.
Q_DECLARE_METATYPE(std::optional<LocalTime>)
// (LocalTime is qint64: one optional of both.)
Q_DECLARE_METATYPE(SteadyReading)

class TestSleepPlan : public QObject
{
    Q_OBJECT

private slots:
    // The next alarm lies strictly after `now`: once its minute has begun, that day's alarm counts
    // as rung and the answer moves on a day.
    void nextAlarm_data()
    {
        QTest::addColumn<LocalTime>("now");
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<LocalTime>("next");
        QTest::newRow("later today") << at(6, 0) << QTime(7, 5) << at(7, 5);
        QTest::newRow("a second before its minute") << at(7, 4, 59, 999) << QTime(7, 5) << at(7, 5);
        QTest::newRow("the minute begins: it rings now, next is tomorrow")
            << at(7, 5) << QTime(7, 5) << onDay(OrdinaryDay + 1, 7, 5);
        QTest::newRow("within its minute") << at(7, 5, 59) << QTime(7, 5) << onDay(OrdinaryDay + 1, 7, 5);
        QTest::newRow("after it") << at(7, 6) << QTime(7, 5) << onDay(OrdinaryDay + 1, 7, 5);
        // At 23:59:30 the coming midnight already belongs to the next date; 00:00 on the date of
        // `now` would lie almost a day back.
        QTest::newRow("midnight, before it") << at(23, 59, 30) << QTime(0, 0) << onDay(OrdinaryDay + 1, 0, 0);
        QTest::newRow("midnight, in it") << at(0, 0, 30) << QTime(0, 0) << onDay(OrdinaryDay + 1, 0, 0);
        // The result is 07:05:00, not 07:05:30: an alarm stands for the start of its minute.
        QTest::newRow("seconds of the alarm are not counted") << at(6, 0) << QTime(7, 5, 30) << at(7, 5);
    }
    void nextAlarm()
    {
        QFETCH(LocalTime, now);
        QFETCH(QTime, alarm);
        QFETCH(LocalTime, next);
        // The `::` is needed: inside the class the plain name finds the test slot, not the
        // function under test.
        QCOMPARE(::nextAlarm(now, alarm), next);
    }

    // The window includes its start and ends before the alarm: for 07:05 it opens at 21:05 the
    // evening before and still holds at 07:04:59.999.
    void stayAwake_data()
    {
        QTest::addColumn<LocalTime>("now");
        QTest::addColumn<bool>("awake");
        // The alarm at 07:05, held from StayAwakeHours before.
        QTest::newRow("a millisecond too early") << at(7, 5) - StayAwakeMs - 1 << false;
        QTest::newRow("from its first moment") << at(7, 5) - StayAwakeMs << true;
        QTest::newRow("through the night") << at(3, 0) << true;
        QTest::newRow("the last moment") << at(7, 4, 59, 999) << true;
        QTest::newRow("the day before") << at(7, 5) - MsecsPerDay << false;
    }
    void stayAwake()
    {
        QFETCH(LocalTime, now);
        QFETCH(bool, awake);
        QCOMPARE(::stayAwake(now, at(7, 5)), awake);
        // The rows above move with the constant, so its length is pinned here on its own.
        QCOMPARE(StayAwakeMs, 10 * MsecsPerHour);
    }

    // An alarm is missed when the sleep began before its minute and ended only after that minute
    // was over. Waking at 07:05:59.999 still lets it ring; waking at 07:06:00.000 does not.
    void missedAlarm_data()
    {
        QTest::addColumn<LocalTime>("slept");
        QTest::addColumn<LocalTime>("woke");
        QTest::addColumn<std::optional<LocalTime>>("missed");
        const LocalTime yesterday = at(7, 5) - MsecsPerDay;
        QTest::newRow("woke before it") << at(1, 0) << at(7, 4, 59) << std::optional<LocalTime>();
        QTest::newRow("woke in its minute: it rings") << at(1, 0) << at(7, 5, 59, 999) << std::optional<LocalTime>();
        QTest::newRow("woke as its minute ended") << at(1, 0) << at(7, 6) << std::optional(at(7, 5));
        QTest::newRow("woke hours later") << at(1, 0) << at(12, 0) << std::optional(at(7, 5));
        QTest::newRow("slept after it") << at(7, 6) << at(23, 0) << std::optional<LocalTime>();
        QTest::newRow("slept in its minute, after it rang") << at(7, 5, 30) << at(8, 0) << std::optional<LocalTime>();
        QTest::newRow("slept the minute before") << at(7, 4, 59) << at(7, 6, 1) << std::optional(at(7, 5));
        // The sleep starts at 07:05 two days back, as that alarm rings, and runs over the next
        // three; only the latest of them is reported.
        QTest::newRow("three nights: the last is told")
            << yesterday - MsecsPerDay << at(9, 0) + MsecsPerDay << std::optional(at(7, 5) + MsecsPerDay);
        // Today's 07:05 is still ahead at 07:00, so the answer is the one slept through the day
        // before.
        QTest::newRow("a night and a day") << at(1, 0) - MsecsPerDay << at(7, 0) << std::optional(yesterday);
    }
    void missedAlarm()
    {
        QFETCH(LocalTime, slept);
        QFETCH(LocalTime, woke);
        QFETCH(std::optional<LocalTime>, missed);
        QCOMPARE(::missedAlarm(QTime(7, 5), slept, woke), missed);
    }

    // The time slept is how much more the boot clock grew than the monotonic one, which stands
    // still during sleep. A difference below 3000 ms is taken as drift.
    void sleptBetween_data()
    {
        QTest::addColumn<SteadyReading>("after");
        QTest::addColumn<std::optional<qint64>>("slept");
        // Before: monotonic 1000 s, boot 1500 s (it slept before).
        QTest::newRow("a tick") << SteadyReading{1001000, 1501000} << std::optional<qint64>();
        // Boot grew by 3999 ms and monotonic by 1000 ms: 2999 ms apart, one short of counting as
        // sleep.
        QTest::newRow("a busy system's drift") << SteadyReading{1001000, 1503999} << std::optional<qint64>();
        QTest::newRow("a short sleep") << SteadyReading{1001000, 1504000} << std::optional<qint64>(3000);
        QTest::newRow("a night") << SteadyReading{1002000, 1502000 + 8 * MsecsPerHour}
                                 << std::optional<qint64>(8 * MsecsPerHour);
        // Both clocks grew by 600 s, so however long the gap between readings, nothing was slept.
        QTest::newRow("a long stall awake") << SteadyReading{1600000, 2100000} << std::optional<qint64>();
    }
    void sleptBetween()
    {
        QFETCH(SteadyReading, after);
        QFETCH(std::optional<qint64>, slept);
        // Boot is already 500 s ahead in the first reading. Only growth since then counts, so an
        // earlier sleep is not reported again.
        QCOMPARE(::sleptBetween({1000000, 1500000}, after), slept);
    }

    void clockSetBetween_data()
    {
        QTest::addColumn<LocalTime>("wallAfter");
        QTest::addColumn<SteadyReading>("after");
        QTest::addColumn<bool>("set");
        // Before: 06:00:00, monotonic 1000 s, boot 1500 s.
        QTest::newRow("a tick") << at(6, 0, 1) << SteadyReading{1001000, 1501000} << false;
        QTest::newRow("a busy system's drift") << at(6, 0, 3, 999) << SteadyReading{1001000, 1501000} << false;
        QTest::newRow("a night asleep") << at(6, 0) + 8 * MsecsPerHour
                                        << SteadyReading{1001000, 1500000 + 8 * MsecsPerHour} << false;
        QTest::newRow("set forward") << at(7, 0, 1) << SteadyReading{1001000, 1501000} << true;
        QTest::newRow("set back") << at(5, 59, 57) << SteadyReading{1001000, 1501000} << true;
        QTest::newRow("asleep, and set on waking")
            << at(6, 0) + MsecsPerHour << SteadyReading{1001000, 1500000 + 2 * MsecsPerHour} << true;
    }
    void clockSetBetween()
    {
        QFETCH(LocalTime, wallAfter);
        QFETCH(SteadyReading, after);
        QFETCH(bool, set);
        QCOMPARE(::clockSetBetween(at(6, 0), wallAfter, {1000000, 1500000}, after), set);
    }

    // The lid held around the alarm at 07:05: from the minute before it, or
    // from a resume within five minutes of it, until two minutes after its
    // minute.
    void lidHeldFor_data()
    {
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<LocalTime>("now");
        QTest::addColumn<std::optional<LocalTime>>("resumed");
        QTest::addColumn<std::optional<LocalTime>>("held");
        const QTime alarm(7, 5);
        const std::optional<LocalTime> none;
        const std::optional<LocalTime> today = at(7, 5);
        QTest::newRow("awake, two minutes before") << alarm << at(7, 3) << none << none;
        QTest::newRow("awake, the minute before") << alarm << at(7, 4) << none << today;
        QTest::newRow("in its minute") << alarm << at(7, 5, 30) << none << today;
        QTest::newRow("the last moment") << alarm << at(7, 7, 59, 999) << none << today;
        QTest::newRow("two minutes after its minute") << alarm << at(7, 8) << none << none;
        QTest::newRow("resumed five minutes before") << alarm << at(7, 0) << std::optional(at(7, 0)) << today;
        QTest::newRow("a while after that resume") << alarm << at(7, 2) << std::optional(at(7, 0)) << today;
        QTest::newRow("resumed six minutes before") << alarm << at(6, 59) << std::optional(at(6, 59)) << none;
        QTest::newRow("resumed yesterday") << alarm << at(7, 2) << std::optional(at(7, 3) - MsecsPerDay) << none;
        QTest::newRow("midnight's alarm, the minute before")
            << QTime(0, 0) << at(23, 59) << none << std::optional(at(0, 0) + MsecsPerDay);
        QTest::newRow("midnight's alarm, just after it") << QTime(0, 0) << at(0, 1) << none << std::optional(at(0, 0));
    }
    void lidHeldFor()
    {
        QFETCH(QTime, alarm);
        QFETCH(LocalTime, now);
        QFETCH(std::optional<LocalTime>, resumed);
        QFETCH(std::optional<LocalTime>, held);
        QCOMPARE(::lidHeldFor(now, alarm, resumed), held);
    }

    void notices()
    {
        const NoticeText sleeping = sleepingNotice(QTime(7, 5));
        QCOMPARE(sleeping.summary, QStringLiteral("電腦即將睡眠"));
        QCOMPARE(sleeping.body, QStringLiteral("電腦睡眠時，07:05 的鬧鐘不會響。"));
        const NoticeText missed = missedNotice(QTime(0, 9), at(23, 58) - MsecsPerDay, at(8, 30, 59));
        QCOMPARE(missed.summary, QStringLiteral("鬧鐘沒有響"));
        QCOMPARE(missed.body, QStringLiteral("00:09 的鬧鐘沒有響：電腦在 23:58 睡眠，08:30 才醒來。"));
        QCOMPARE(stayAwakeReason(QTime(21, 0)), QStringLiteral("21:00 的鬧鐘響之前，不讓電腦自動睡眠"));
        const NoticeText waking = wakingNotice(at(7, 29, 30));
        QCOMPARE(waking.summary, QStringLiteral("電腦即將睡眠"));
        QCOMPARE(waking.body, QStringLiteral("電腦會在 07:29 醒來，鬧鐘照常響"));
    }
};

// The functions work only on the values passed in and need no event loop, so the tests run without
// an application object.
QTEST_APPLESS_MAIN(TestSleepPlan)
#include "tst_sleepplan.moc"
