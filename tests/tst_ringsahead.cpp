// SPDX-License-Identifier: GPL-3.0-or-later
// Which ring the tick makes next, and when (RingsAhead), as the watch of the
// ticks is told it: a table of mornings worked out by hand, and the rule held
// against the tick itself (AlarmRing::tick, once a second) over many states.
// And a ring the watch made, counted as the tick counts its own.

#include "core/AppError.h"
#include "core/WholeNumber.h"
#include "core/alarm/AlarmRing.h"
#include "core/alarm/RingsAhead.h"
#include "support/LocalTimes.h"

#include <QRandomGenerator>
#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(RingKind)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// The alarm's state as a row gives it.
struct State
{
    bool fired = false;
    LocalTime lastRing = 0;
    qint32 reRings = 0;
    std::optional<LocalTime> stoppedAt;
};

AlarmRing alarmOf(const State &state)
{
    AlarmRing alarm;
    alarm.AlarmFired = state.fired;
    alarm.LastRingTime = state.lastRing;
    alarm.ReRingCount = state.reRings;
    if (state.stoppedAt)
        alarm.stopped(*state.stoppedAt);
    return alarm;
}

std::optional<qint32> intervalOf(const QString &box)
{
    qint32 minutes = 0;
    return tryWholeNumber(box, minutes) ? std::optional(minutes) : std::nullopt;
}

// The tick's own answer: a clock and a song that never plays on (each play
// ends at once), ticked once a second from `from` until something plays.
class Ticker : public Clock, public RingPlayer
{
public:
    LocalTime now() override { return reading; }
    PlayerMode mode() override { return ModeStopped; }
    void play() override { played = true; }

    LocalTime reading = 0;
    bool played = false;
};

struct FirstRing
{
    LocalTime at;
    RingKind kind;
};

std::optional<FirstRing> firstTickThatRings(
    AlarmRing alarm, int hour, int minute, const QString &interval, LocalTime from, LocalTime until)
{
    Ticker ticker;
    const BoxTexts boxes{[hour] { return wholeNumberText(hour); }, [minute] { return wholeNumberText(minute); },
        [interval] { return interval; }};
    for (ticker.reading = from; ticker.reading < until; ticker.reading += 1000) {
        try {
            alarm.tick(ticker, ticker, boxes);
        } catch (const AppError &) {}
        if (ticker.played) {
            const bool inMinute = hourOf(ticker.reading) == hour && minuteOf(ticker.reading) == minute;
            return FirstRing{ticker.reading, inMinute ? RingKind::AlarmMinute : RingKind::ReRing};
        }
    }
    return std::nullopt;
}

} // namespace

Q_DECLARE_METATYPE(State)

class TestRingsAhead : public QObject
{
    Q_OBJECT

private slots:
    void nextRing_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<LocalTime>("now");
        QTest::addColumn<bool>("songPlaying");
        QTest::addColumn<RingKind>("kind");
        QTest::addColumn<LocalTime>("due");
        // The alarm is 07:30 in every row.
        const State none;
        const State rangAt730{true, at(7, 30, 2), 0, {}};
        const auto A = RingKind::AlarmMinute;
        const auto R = RingKind::ReRing;
        QTest::newRow("before the alarm: its minute's start") << none << "15" << at(6, 0) << false << A << at(7, 30);
        QTest::newRow("inside the minute: now") << none << "15" << at(7, 30, 40) << false << A << at(7, 30, 40);
        QTest::newRow("after the minute: tomorrow's")
            << none << "15" << at(7, 31) << false << A << at(7, 30) + MsecsPerDay;
        QTest::newRow("the song plays in the minute: tomorrow's")
            << none << "15" << at(7, 30, 40) << true << A << at(7, 30) + MsecsPerDay;
        QTest::newRow("stopped in the minute: tomorrow's") << State{true, at(7, 30), 4, at(7, 30, 10)} << "15"
                                                           << at(7, 30, 20) << false << A << at(7, 30) + MsecsPerDay;
        QTest::newRow("rang: the re-ring an interval after it")
            << rangAt730 << "15" << at(7, 31) << false << R << at(7, 45, 2);
        QTest::newRow("rang: the re-ring while the song plays")
            << rangAt730 << "15" << at(7, 31) << true << R << at(7, 45, 2);
        QTest::newRow("re-ring overdue: now") << rangAt730 << "15" << at(8, 10) << false << R << at(8, 10);
        QTest::newRow("re-ring overdue while the song plays: waits for the tick")
            << rangAt730 << "15" << at(8, 10) << true << A << at(7, 30) + MsecsPerDay;
        QTest::newRow("four re-rings made: the next alarm minute")
            << State{true, at(8, 30), 4, {}} << "15" << at(8, 31) << false << A << at(7, 30) + MsecsPerDay;
        QTest::newRow("interval no number: no re-ring")
            << rangAt730 << "abc" << at(7, 31) << false << A << at(7, 30) + MsecsPerDay;
        QTest::newRow("interval a day or more: never reached")
            << rangAt730 << "1440" << at(7, 31) << false << A << at(7, 30) + MsecsPerDay;
        QTest::newRow("the re-ring after the alarm minute of tomorrow comes first")
            << State{true, at(7, 0), 0, {}} << "45" << at(7, 10) << false << A << at(7, 30);
        QTest::newRow("clock set back before the ring: an interval after the ring")
            << State{true, at(7, 50), 0, {}} << "15" << at(7, 45) << false << R << at(8, 5);
        QTest::newRow("clock set back far: the distance already passed")
            << State{true, at(7, 50), 0, {}} << "15" << at(7, 0) << false << R << at(7, 0);
    }
    void nextRing()
    {
        QFETCH(State, state);
        QFETCH(QString, interval);
        QFETCH(LocalTime, now);
        QFETCH(bool, songPlaying);
        QFETCH(RingKind, kind);
        QFETCH(LocalTime, due);
        const RingsAhead ahead = ringsAhead(alarmOf(state), 7, 30, intervalOf(interval), now, songPlaying);
        QCOMPARE(ahead.nextKind(), kind);
        QCOMPARE(ahead.next(), due);
    }

    // What the watch follows on its own after a ring: the interval and the re-rings left.
    void schedule_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<std::optional<qint64>>("every");
        QTest::addColumn<int>("left");
        QTest::newRow("none made") << State{} << "15" << std::optional<qint64>(15 * MsecsPerMinute) << 4;
        QTest::newRow("three made") << State{true, at(8, 15), 3, {}} << "20"
                                    << std::optional<qint64>(20 * MsecsPerMinute) << 1;
        QTest::newRow("all made") << State{true, at(8, 30), 4, {}} << "15" << std::optional<qint64>(15 * MsecsPerMinute)
                                  << 0;
        QTest::newRow("interval no number") << State{} << "x" << std::optional<qint64>() << 4;
        QTest::newRow("interval below zero: at once") << State{} << "-5" << std::optional<qint64>(0) << 4;
    }
    void schedule()
    {
        QFETCH(State, state);
        QFETCH(QString, interval);
        QFETCH(std::optional<qint64>, every);
        QFETCH(int, left);
        const RingsAhead ahead = ringsAhead(alarmOf(state), 7, 30, intervalOf(interval), at(6, 0), false);
        QCOMPARE(ahead.reRingEvery, every);
        QCOMPARE(ahead.reRingsLeft, left);
    }

    // The rule against the tick itself: from each state, the first tick that
    // rings is the first at or after the ring found due, and of its kind.
    void agreesWithTheTick()
    {
        QRandomGenerator random(33); // the same states every run
        const QStringList intervals{"10", "15", "90", "0", "-5", "1439", "abc"};
        const LocalTime times[]
            = {at(6, 0), at(7, 29, 59), at(7, 30, 20), at(7, 31), at(7, 44, 59), at(8, 10), at(23, 59, 59), at(0, 0)};
        for (int i = 0; i < 200; ++i) {
            State state;
            state.fired = random.bounded(2) == 1;
            state.reRings = int(random.bounded(6));
            const LocalTime now = times[random.bounded(int(std::size(times)))] + 5;
            const LocalTime lastRings[] = {0, at(7, 30) + 5, at(7, 30) + 5 - MsecsPerDay, now + 10 * MsecsPerMinute,
                now - 3 * MsecsPerMinute, now + 20 * MsecsPerHour};
            state.lastRing = state.fired ? lastRings[random.bounded(int(std::size(lastRings)))] : 0;
            if (random.bounded(4) == 0)
                state.stoppedAt = at(7, 30, 10);
            const QString interval = intervals[random.bounded(int(intervals.size()))];
            const int hour = random.bounded(3) == 0 ? int(random.bounded(24)) : 7;
            const int minute = hour == 7 ? 30 : int(random.bounded(60));

            const RingsAhead ahead = ringsAhead(alarmOf(state), hour, minute, intervalOf(interval), now, false);
            const auto tick
                = firstTickThatRings(alarmOf(state), hour, minute, interval, now, now + 2 * MsecsPerDay + MsecsPerHour);
            const QString row
                = QString("state %1: fired %2, last %3, re-rings %4, stopped %5, alarm %6:%7 every %8, now %9")
                      .arg(i)
                      .arg(state.fired)
                      .arg(state.lastRing - now)
                      .arg(state.reRings)
                      .arg(state.stoppedAt.has_value())
                      .arg(hour)
                      .arg(minute)
                      .arg(interval)
                      .arg(timeOfDay(now));
            QVERIFY2(tick, qPrintable(row + ": the tick never rang"));
            const LocalTime expected = now + (ahead.next() - now + 999) / 1000 * 1000;
            QVERIFY2(tick->at == expected,
                qPrintable(row
                    + QString(": the tick rang %1 ms from now, the rule said %2")
                          .arg(tick->at - now)
                          .arg(ahead.next() - now)));
            QVERIFY2(tick->kind == ahead.nextKind(), qPrintable(row + ": another kind of ring"));
        }
    }

    // A ring the watch made counts as the tick's own: the tick from there on
    // rings what it would have rung after its own ring at that moment.
    void countedRing_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<RingKind>("kind");
        QTest::addColumn<LocalTime>("began");
        QTest::newRow("the alarm minute's") << State{} << RingKind::AlarmMinute << at(7, 30, 4);
        QTest::newRow("a re-ring") << State{true, at(7, 30, 4), 1, {}} << RingKind::ReRing << at(8, 0, 4);
    }
    void countedRing()
    {
        QFETCH(State, state);
        QFETCH(RingKind, kind);
        QFETCH(LocalTime, began);
        AlarmRing counted = alarmOf(state);
        countRing(counted, kind, began);
        // The tick's own ring at that moment, with a song that plays on.
        AlarmRing ticked = alarmOf(state);
        Ticker ticker;
        ticker.reading = began;
        const BoxTexts boxes{[] { return QString("7"); }, [] { return QString("30"); }, [] { return QString("15"); }};
        if (kind == RingKind::ReRing)
            ticked.LastRingTime = began - 30 * MsecsPerMinute; // due now
        ticked.tick(ticker, ticker, boxes);
        QCOMPARE(counted.AlarmFired, ticked.AlarmFired);
        QCOMPARE(counted.LastRingTime, ticked.LastRingTime);
        QCOMPARE(counted.ReRingCount, ticked.ReRingCount);
    }
};

QTEST_GUILESS_MAIN(TestRingsAhead)
#include "tst_ringsahead.moc"
