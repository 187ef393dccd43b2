// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AppError.h"
#include "core/alarm/AlarmRing.h"
#include "core/alarm/PlayRefused.h"
#include "support/LocalTimes.h"

#include <QTest>
#include <optional>
#include <vector>

namespace {

// What the player says when the device refuses the song.
const QString RefusalText = "Cannot play /m/wake.wav: the file no longer holds sound that can be played (it was "
                            "changed after it was opened)";

QString clockText(LocalTime t)
{
    const qint64 day = t / MsecsPerDay;
    const qint64 ms = timeOfDay(t);
    return QString("d%1 %2:%3:%4.%5")
        .arg(day)
        .arg(ms / MsecsPerHour, 2, 10, QChar('0'))
        .arg(ms / MsecsPerMinute % 60, 2, 10, QChar('0'))
        .arg(ms / 1000 % 60, 2, 10, QChar('0'))
        .arg(ms % 1000, 3, 10, QChar('0'));
}

// A morning in a box: a wall clock that can be set, and a song that plays for
// its length in real time, whatever the wall clock does.
class Bench : public Clock, public RingPlayer
{
public:
    Bench(LocalTime start, qint64 songMsecs) : m_wall(start), m_songMsecs(songMsecs) {}

    LocalTime now() override { return m_wall; }

    PlayerMode mode() override
    {
        ++modeQueries;
        if (!songOpen)
            return ModeNotReady;
        return isPlaying() ? ModePlaying : ModeStopped;
    }

    void play() override
    {
        if (!songOpen)
            throw AppError("No MCI device open");
        ++playRequests;
        if (refusing) {
            // The device refuses; the player says so once.
            if (refusals++ == 0)
                throw PlayRefused(RefusalText);
            return;
        }
        if (isPlaying())
            return; // a second request leaves the song playing
        m_startedAt = m_real;
        rings.push_back(m_wall);
    }

    // One tick a second until the wall clock reaches `until`.
    void runUntil(AlarmRing &alarm, LocalTime until)
    {
        while (m_wall < until)
            tickOnce(alarm);
    }

    void tickOnce(AlarmRing &alarm)
    {
        try {
            alarm.tick(*this, *this, boxes);
        } catch (const AppError &error) {
            failures.push_back(error.text());
        }
        advance(1000);
    }

    void advance(qint64 msecs)
    {
        m_wall += msecs;
        m_real += msecs;
    }
    void setWall(LocalTime wall) { m_wall = wall; }
    // The user stops the song (if it plays) and the alarm is told.
    void stopBy(AlarmRing &alarm)
    {
        m_startedAt.reset();
        alarm.stopped(m_wall);
    }

    QStringList ringTimes() const
    {
        QStringList out;
        for (LocalTime t : rings)
            out << clockText(t);
        return out;
    }

    QString hour = "7", minute = "30", interval = "15";
    int hourReads = 0, minuteReads = 0, intervalReads = 0, modeQueries = 0, playRequests = 0;
    bool songOpen = true;
    bool refusing = false; // the device refuses every play request
    int refusals = 0;
    std::vector<LocalTime> rings; // where a play request started the song
    QStringList failures;
    BoxTexts boxes{
        [this] {
            ++hourReads;
            return hour;
        },
        [this] {
            ++minuteReads;
            return minute;
        },
        [this] {
            ++intervalReads;
            return interval;
        },
    };

private:
    bool isPlaying() const { return m_startedAt && m_real - *m_startedAt < m_songMsecs; }

    LocalTime m_wall;
    qint64 m_real = 0;
    qint64 m_songMsecs;
    std::optional<qint64> m_startedAt;
};

QStringList times(std::initializer_list<LocalTime> list)
{
    QStringList out;
    for (LocalTime t : list)
        out << clockText(t);
    return out;
}

constexpr qint64 Minutes = MsecsPerMinute;

// One step of a clock change: the wall clock set to `setTo` (0: left as it
// is), the ticks run until `runTo`, then every ring so far, and the re-rings
// counted (-1: not checked).
struct ClockStep
{
    LocalTime setTo;
    LocalTime runTo;
    QStringList rings;
    int reRings;
};

} // namespace

Q_DECLARE_METATYPE(QList<ClockStep>)

class TestAlarmTick : public QObject
{
    Q_OBJECT

private slots:
    void simulatedMornings()
    {
        // Ticks fall 300 ms into each second, as a timer started at a random moment would.
        Bench bench(onDay(0, 7, 0, 0, 300), 3 * Minutes);
        AlarmRing alarm;
        bench.runUntil(alarm, onDay(1, 0, 0));
        QCOMPARE(bench.ringTimes(),
            times({onDay(0, 7, 30, 0, 300), onDay(0, 7, 45, 0, 300), onDay(0, 8, 0, 0, 300), onDay(0, 8, 15, 0, 300),
                onDay(0, 8, 30, 0, 300)}));
        QCOMPARE(alarm.ReRingCount, 4);
        QVERIFY(alarm.AlarmFired);

        // The next day: the first ring still comes, the re-rings are spent.
        bench.rings.clear();
        bench.runUntil(alarm, onDay(2, 0, 0));
        QCOMPARE(bench.ringTimes(), times({onDay(1, 7, 30, 0, 300)}));
        QCOMPARE(alarm.LastRingTime, onDay(1, 7, 30, 0, 300));
        QCOMPARE(alarm.ReRingCount, 4);
        QVERIFY(bench.failures.isEmpty());
    }

    void intervalAndSongLength_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<qint64>("songMsecs");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("playRequests");

        // A song longer than the interval re-rings at the first tick after it ends.
        QTest::newRow("12-minute song, interval 10") << "10" << 12 * Minutes
                                                     << times({onDay(0, 7, 30), onDay(0, 7, 42), onDay(0, 7, 54),
                                                            onDay(0, 8, 6), onDay(0, 8, 18), onDay(1, 7, 30)})
                                                     << 6;
        // A short song starts again each time it ends while the clock reads the alarm minute.
        QTest::newRow("20-second song") << "15" << 20 * 1000ll
                                        << times({onDay(0, 7, 30, 0), onDay(0, 7, 30, 20), onDay(0, 7, 30, 40),
                                               onDay(0, 7, 45, 40), onDay(0, 8, 0, 40), onDay(0, 8, 15, 40),
                                               onDay(0, 8, 30, 40), onDay(1, 7, 30, 0), onDay(1, 7, 30, 20),
                                               onDay(1, 7, 30, 40)})
                                        << 10;
        // Interval 0: a second request in the very tick of the first ring, then a
        // re-ring at each tick the song is not playing, four in all.
        QTest::newRow("interval 0") << "0" << 3 * Minutes
                                    << times({onDay(0, 7, 30), onDay(0, 7, 33), onDay(0, 7, 36), onDay(0, 7, 39),
                                           onDay(1, 7, 30)})
                                    << 6;
        QTest::newRow("interval negative")
            << "-5" << 3 * Minutes
            << times({onDay(0, 7, 30), onDay(0, 7, 33), onDay(0, 7, 36), onDay(0, 7, 39), onDay(1, 7, 30)}) << 6;
        QTest::newRow("interval 1") << "1" << 20 * 1000ll
                                    << times({onDay(0, 7, 30, 0), onDay(0, 7, 30, 20), onDay(0, 7, 30, 40),
                                           onDay(0, 7, 31, 40), onDay(0, 7, 32, 40), onDay(0, 7, 33, 40),
                                           onDay(0, 7, 34, 40), onDay(1, 7, 30, 0), onDay(1, 7, 30, 20),
                                           onDay(1, 7, 30, 40)})
                                    << 10;
        QTest::newRow("interval 1439") << "1439" << 3 * Minutes << times({onDay(0, 7, 30), onDay(1, 7, 29)}) << 2;
        QTest::newRow("interval 1440 never re-rings")
            << "1440" << 3 * Minutes << times({onDay(0, 7, 30), onDay(1, 7, 30)}) << 2;
        QTest::newRow("interval in hex") << "$F" << 3 * Minutes
                                         << times({onDay(0, 7, 30), onDay(0, 7, 45), onDay(0, 8, 0), onDay(0, 8, 15),
                                                onDay(0, 8, 30), onDay(1, 7, 30)})
                                         << 6;
    }
    void intervalAndSongLength()
    {
        QFETCH(QString, interval);
        QFETCH(qint64, songMsecs);
        QFETCH(QStringList, expected);
        QFETCH(int, playRequests);

        Bench bench(onDay(0, 7, 0), songMsecs);
        bench.interval = interval;
        AlarmRing alarm;
        bench.runUntil(alarm, onDay(1, 7, 31));
        QCOMPARE(bench.ringTimes(), expected);
        QCOMPARE(bench.playRequests, playRequests);
        QVERIFY(alarm.ReRingCount <= AlarmRing::ReRingLimit);
        QVERIFY(bench.failures.isEmpty());
    }

    void stopHoldsTheAlarmMinuteOnly_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<qint64>("songMsecs");
        QTest::addColumn<LocalTime>("stopAt");
        QTest::addColumn<LocalTime>("setBackTo"); // the clock set back after the stop; 0 for not
        QTest::addColumn<QStringList>("expected");

        // Stopped in the alarm minute, the song stays off until it ends; the
        // re-rings come at their times, and the next morning rings again.
        QTest::newRow("3-minute song, interval 15") << "15" << 3 * Minutes << onDay(0, 7, 30, 10) << LocalTime(0)
                                                    << times({onDay(0, 7, 30), onDay(0, 7, 45), onDay(0, 8, 0),
                                                           onDay(0, 8, 15), onDay(0, 8, 30), onDay(1, 7, 30)});
        // A short song would start again at each end within the minute.
        QTest::newRow("20-second song") << "15" << 20 * 1000ll << onDay(0, 7, 30, 10) << LocalTime(0)
                                        << times({onDay(0, 7, 30), onDay(0, 7, 45), onDay(0, 8, 0), onDay(0, 8, 15),
                                               onDay(0, 8, 30), onDay(1, 7, 30), onDay(1, 7, 30, 20),
                                               onDay(1, 7, 30, 40)});
        // Interval 0 re-rings at each tick the song is silent (the first
        // ring's own tick spends one): held in the alarm minute, the next
        // re-ring comes with the next minute.
        QTest::newRow("interval 0") << "0" << 3 * Minutes << onDay(0, 7, 30, 10) << LocalTime(0)
                                    << times({onDay(0, 7, 30), onDay(0, 7, 31), onDay(0, 7, 34), onDay(0, 7, 37),
                                           onDay(1, 7, 30)});
        // A stop in a re-ring holds nothing: the next re-ring due comes at once.
        QTest::newRow("interval 0, stopped in a re-ring")
            << "0" << 3 * Minutes << onDay(0, 7, 33, 10) << LocalTime(0)
            << times({onDay(0, 7, 30), onDay(0, 7, 33), onDay(0, 7, 33, 10), onDay(0, 7, 36, 10), onDay(1, 7, 30)});
        // The clock set back into the minute of the stop (the song had
        // started again at 07:30:20): still held.
        QTest::newRow("clock set back into the held minute")
            << "15" << 20 * 1000ll << onDay(0, 7, 30, 30) << onDay(0, 7, 30, 5)
            << times(
                   {onDay(0, 7, 30), onDay(0, 7, 30, 20), onDay(0, 7, 45, 20), onDay(0, 8, 0, 20), onDay(0, 8, 15, 20),
                       onDay(0, 8, 30, 20), onDay(1, 7, 30), onDay(1, 7, 30, 20), onDay(1, 7, 30, 40)});
    }
    void stopHoldsTheAlarmMinuteOnly()
    {
        QFETCH(QString, interval);
        QFETCH(qint64, songMsecs);
        QFETCH(LocalTime, stopAt);
        QFETCH(LocalTime, setBackTo);
        QFETCH(QStringList, expected);

        Bench bench(onDay(0, 7, 0), songMsecs);
        bench.interval = interval;
        AlarmRing alarm;
        bench.runUntil(alarm, stopAt);
        bench.stopBy(alarm);
        if (setBackTo)
            bench.setWall(setBackTo);
        bench.runUntil(alarm, onDay(1, 7, 31));
        QCOMPARE(bench.ringTimes(), expected);
        QVERIFY(bench.failures.isEmpty());
    }

    void boxesAreReadOnlyWhenNeeded()
    {
        Bench bench(onDay(0, 6, 0), 3 * Minutes);
        AlarmRing alarm;
        bench.runUntil(alarm, onDay(0, 7, 0));
        // Before the alarm hour only the hour box is read.
        QCOMPARE(bench.hourReads, 3600);
        QCOMPARE(bench.minuteReads, 0);
        QCOMPARE(bench.intervalReads, 0);

        bench.runUntil(alarm, onDay(0, 7, 30));
        QCOMPARE(bench.minuteReads, 1800);
        QCOMPARE(bench.intervalReads, 0);

        // The ring's tick reads the interval; while the song plays nothing is read.
        bench.tickOnce(alarm);
        const int hourReads = bench.hourReads, minuteReads = bench.minuteReads;
        QCOMPARE(bench.intervalReads, 1);
        bench.runUntil(alarm, onDay(0, 7, 33));
        QCOMPARE(bench.hourReads, hourReads);
        QCOMPARE(bench.minuteReads, minuteReads);
        QCOMPARE(bench.intervalReads, 1);
        QCOMPARE(bench.modeQueries, 3600 + 1800 + 1 + 179);
    }

    void boxTextFails_data()
    {
        // clang-format off
        QTest::addColumn<QString>("hour");
        QTest::addColumn<QString>("minute");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<LocalTime>("firstFailure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("rings");

        QTest::newRow("hour with trailing blank") << "7 " << "30" << "15" << onDay(0, 7, 0)
                                                  << "'7 ' is not a valid integer value" << 0;
        QTest::newRow("hour cleared") << "" << "30" << "15" << onDay(0, 7, 0) << "'' is not a valid integer value"
                                      << 0;
        QTest::newRow("minute letters, read only in the alarm hour")
            << "8" << "abc" << "15" << onDay(0, 8, 0) << "'abc' is not a valid integer value" << 0;
        // The interval is read only once the alarm has rung: the first ring itself is made.
        QTest::newRow("interval cleared") << "7" << "30" << "" << onDay(0, 7, 30)
                                          << "'' is not a valid integer value" << 1;
        // clang-format on
    }
    void boxTextFails()
    {
        QFETCH(QString, hour);
        QFETCH(QString, minute);
        QFETCH(QString, interval);
        QFETCH(LocalTime, firstFailure);
        QFETCH(QString, message);
        QFETCH(int, rings);

        Bench bench(onDay(0, 7, 0), 20 * 1000);
        bench.hour = hour;
        bench.minute = minute;
        bench.interval = interval;
        AlarmRing alarm;
        LocalTime failedAt = -1;
        while (bench.now() < onDay(0, 9, 0) && failedAt < 0) {
            const LocalTime t = bench.now();
            bench.tickOnce(alarm);
            if (!bench.failures.isEmpty())
                failedAt = t;
        }
        QCOMPARE(clockText(failedAt), clockText(firstFailure));
        QCOMPARE(bench.failures.constFirst(), message);
        QCOMPARE(int(bench.rings.size()), rings);
        QCOMPARE(alarm.AlarmFired, rings > 0);
        QCOMPARE(alarm.ReRingCount, 0);
        if (rings)
            QCOMPARE(alarm.LastRingTime, firstFailure);
    }

    void boxTextMatches_data()
    {
        QTest::addColumn<QString>("hour");
        QTest::addColumn<bool>("rings");
        QTest::newRow("plain") << "7" << true;
        QTest::newRow("leading zero") << "07" << true;
        QTest::newRow("leading blank") << " 7" << true;
        QTest::newRow("hex") << "$7" << true;
        QTest::newRow("other hour") << "8" << false;
    }
    void boxTextMatches()
    {
        QFETCH(QString, hour);
        QFETCH(bool, rings);
        Bench bench(onDay(0, 7, 29, 59), 3 * Minutes);
        bench.hour = hour;
        AlarmRing alarm;
        bench.runUntil(alarm, onDay(0, 7, 31));
        QCOMPARE(bench.rings.size(), rings ? size_t(1) : size_t(0));
        QVERIFY(bench.failures.isEmpty());
    }

    void changedMinuteTakesEffectAtNextTick()
    {
        Bench bench(onDay(0, 7, 29), 3 * Minutes);
        AlarmRing alarm;
        bench.minute = "45";
        bench.runUntil(alarm, onDay(0, 7, 40));
        QVERIFY(bench.rings.empty());
        bench.minute = "40";
        bench.tickOnce(alarm);
        QCOMPARE(bench.ringTimes(), times({onDay(0, 7, 40)}));
    }

    // The wall clock set by hand while the alarm is armed (interval 15, a
    // three-minute song): each step sets the clock (or leaves it), runs the
    // ticks to a moment, and checks every ring made so far.
    void clockChanged_data()
    {
        QTest::addColumn<QList<ClockStep>>("steps");
        // Set back 30 minutes while the song plays: when it ends the wall
        // clock reads 7:03, 27 minutes from the ring, so the 15-minute re-ring
        // is due; when the clock reaches 7:30 again the alarm rings again.
        QTest::newRow("set back while the song plays: counted backwards") << QList<ClockStep>{
            {0, onDay(0, 7, 30, 5), times({onDay(0, 7, 30)}), -1},
            {onDay(0, 7, 0, 5), onDay(0, 7, 4), times({onDay(0, 7, 30), onDay(0, 7, 3)}), 1},
            {0, onDay(0, 7, 31), times({onDay(0, 7, 30), onDay(0, 7, 3), onDay(0, 7, 18), onDay(0, 7, 30)}), -1}};
        // A day and ten minutes later counts as ten minutes.
        QTest::newRow("set forward a day: whole days dropped")
            << QList<ClockStep>{{0, onDay(0, 7, 34), times({onDay(0, 7, 30)}), -1},
                   {onDay(1, 7, 40), onDay(1, 7, 45, 1), times({onDay(0, 7, 30), onDay(1, 7, 45)}), 1}};
    }
    void clockChanged()
    {
        QFETCH(QList<ClockStep>, steps);
        Bench bench(onDay(0, 7, 29), 3 * Minutes);
        AlarmRing alarm;
        for (const ClockStep &step : steps) {
            if (step.setTo)
                bench.setWall(step.setTo);
            bench.runUntil(alarm, step.runTo);
            QCOMPARE(bench.ringTimes(), step.rings);
            if (step.reRings >= 0)
                QCOMPARE(alarm.ReRingCount, step.reRings);
        }
        QVERIFY(bench.failures.isEmpty());
    }

    void elapsedMinutes_data()
    {
        QTest::addColumn<LocalTime>("from");
        QTest::addColumn<LocalTime>("to");
        QTest::addColumn<int>("minutes");
        QTest::newRow("same moment") << onDay(0, 7, 30) << onDay(0, 7, 30) << 0;
        QTest::newRow("just under a minute") << onDay(0, 7, 30) << onDay(0, 7, 30, 59, 999) << 0;
        QTest::newRow("fifteen") << onDay(0, 7, 30) << onDay(0, 7, 45) << 15;
        QTest::newRow("backwards") << onDay(0, 7, 30) << onDay(0, 7, 0) << 30;
        QTest::newRow("a day later") << onDay(0, 7, 30) << onDay(1, 7, 30) << 0;
        QTest::newRow("last minute of a day") << onDay(0, 0, 0) << onDay(0, 23, 59, 59) << 1439;
        QTest::newRow("across midnight") << onDay(0, 23, 50) << onDay(1, 0, 5) << 15;
    }
    void elapsedMinutes()
    {
        QFETCH(LocalTime, from);
        QFETCH(LocalTime, to);
        QFETCH(int, minutes);
        QCOMPARE(elapsedWholeMinutes(from, to), minutes);
    }

    // The tick's timing: it is due just after each whole second, and one
    // that came later than that into its second brings the next back in step.
    void tickPhase_data()
    {
        QTest::addColumn<LocalTime>("now");
        QTest::addColumn<int>("wait");
        QTest::addColumn<bool>("inStep");
        QTest::newRow("on the second") << onDay(0, 7, 29, 59) << TickAfterSecondMs << true;
        QTest::newRow("when due") << onDay(0, 7, 29, 59, TickAfterSecondMs) << 1000 << true;
        QTest::newRow("a little late") << onDay(0, 7, 29, 59, 20) << 985 << true;
        QTest::newRow("last in step") << onDay(0, 7, 29, 59, TickLateMs) << 1000 + TickAfterSecondMs - TickLateMs
                                      << true;
        QTest::newRow("too late") << onDay(0, 7, 29, 59, TickLateMs + 1) << 1000 + TickAfterSecondMs - TickLateMs - 1
                                  << false;
        QTest::newRow("half a second out") << onDay(0, 7, 29, 59, 500) << 505 << false;
        QTest::newRow("just before the minute") << onDay(0, 7, 29, 59, 999) << 6 << false;
        QTest::newRow("before midnight") << onDay(0, 23, 59, 59, 998) << 7 << false;
        QTest::newRow("before 1970") << LocalTime(-1) << 6 << false;
    }
    void tickPhase()
    {
        QFETCH(LocalTime, now);
        QFETCH(int, wait);
        QFETCH(bool, inStep);
        QCOMPARE(msecsToNextTick(now), wait);
        QCOMPARE(tickInStep(now), inStep);
        // The tick that wait brings is in step, and its own wait is a full second.
        QVERIFY(tickInStep(now + wait));
        QCOMPARE(msecsToNextTick(now + wait), 1000);
    }

    // A play the device refuses is reported once, yet counts as a ring made
    // at the tick that tried it, so the re-rings keep the schedule of a ring
    // nobody heard.
    void refusedPlayCountsAsRing_data()
    {
        // clang-format off
        QTest::addColumn<QString>("interval");
        QTest::addColumn<LocalTime>("refusedFrom");
        QTest::addColumn<LocalTime>("until");
        QTest::addColumn<QStringList>("failures");
        QTest::addColumn<LocalTime>("lastRing");
        QTest::addColumn<int>("reRings");

        QTest::newRow("first ring") << "15" << onDay(0, 7, 0) << onDay(0, 7, 30, 1) << QStringList{RefusalText}
                                    << onDay(0, 7, 30) << 0;
        QTest::newRow("re-ring") << "15" << onDay(0, 7, 31) << onDay(0, 7, 45, 1) << QStringList{RefusalText}
                                 << onDay(0, 7, 45) << 1;
        // The re-ring of the same tick follows the refused first ring.
        QTest::newRow("first ring, interval 0") << "0" << onDay(0, 7, 0) << onDay(0, 7, 30, 1)
                                                << QStringList{RefusalText} << onDay(0, 7, 30) << 1;
        // The refusal is told first; the box that cannot be read fails again
        // at the next tick.
        QTest::newRow("first ring, interval cleared")
            << "" << onDay(0, 7, 0) << onDay(0, 7, 30, 2)
            << QStringList{RefusalText, "'' is not a valid integer value"} << onDay(0, 7, 30, 1) << 0;
        // clang-format on
    }
    void refusedPlayCountsAsRing()
    {
        QFETCH(QString, interval);
        QFETCH(LocalTime, refusedFrom);
        QFETCH(LocalTime, until);
        QFETCH(QStringList, failures);
        QFETCH(LocalTime, lastRing);
        QFETCH(int, reRings);

        Bench bench(onDay(0, 7, 29, 59), 3 * Minutes);
        bench.interval = interval;
        AlarmRing alarm;
        while (bench.now() < until) {
            bench.refusing = bench.now() >= refusedFrom;
            bench.tickOnce(alarm);
        }
        QCOMPARE(bench.failures, failures);
        QVERIFY(alarm.AlarmFired);
        QCOMPARE(clockText(alarm.LastRingTime), clockText(lastRing));
        QCOMPARE(alarm.ReRingCount, reRings);
    }

    void noSongOpenFailsBeforeAnythingIsWritten()
    {
        Bench bench(onDay(0, 7, 30), 3 * Minutes);
        bench.songOpen = false;
        AlarmRing alarm;
        bench.tickOnce(alarm);
        QCOMPARE(bench.failures, QStringList{"No MCI device open"});
        QVERIFY(!alarm.AlarmFired);
        QCOMPARE(alarm.LastRingTime, LocalTime(0));

        // The song comes back (the user chose it again): the alarm minute still rings.
        bench.songOpen = true;
        bench.tickOnce(alarm);
        QCOMPARE(bench.ringTimes(), times({onDay(0, 7, 30, 1)}));
        QVERIFY(alarm.AlarmFired);
    }
};

QTEST_APPLESS_MAIN(TestAlarmTick)
#include "tst_alarmtick.moc"
