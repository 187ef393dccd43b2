// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself, armed, for days on end: alarm 7:30, interval 15, on an
// X server with a window manager and a sound server of the test's own, its
// clock sped up 600 times by libfaketime (the steady clock too, so that its
// one-second timer ticks every 1.7 ms). Every morning the alarm
// must ring, re-rings must come only on the first morning (four of them: the
// limit holds for the whole run), nothing else may sound, no error may be
// reported, and the program's resident memory after the last day must be
// within 10% of what it was after the first.
//
// The song (1.5 s of real time) lasts 15 minutes of the sped-up clock, as
// long as the interval, so each re-ring comes at the first tick after the
// song before it ended: the first morning sounds as five songs in a row, each
// later morning as one. That the timer follows the sped-up clock shows in the
// rings themselves: with a tick every real second (600 s of the fake clock)
// most mornings' alarm minute would pass unseen. The alarm minute lasts
// 100 ms of real time: the test needs a machine that is not swamped.
//
// TOVARO_SOAK_DAYS sets the number of days (2 by default: `make soak` runs 7).

#include "support/ArmedProgram.h"
#include "support/Files.h"

// Built twice: with an MP3 (the small engine plays it) and with an AAC song
// of the same length (libmpv plays it).
#ifndef TOVARO_TEST_SONG
#define TOVARO_TEST_SONG "/tone.mp3"
#endif
#include "support/SinkRecorder.h"
#include "support/SoundServer.h"
#include "support/XServer.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Steady = ArmedProgram::Steady;

namespace {

constexpr int Speed = 600;
constexpr double SongSeconds = 1.5;

double seconds(Steady::duration d)
{
    return std::chrono::duration<double>(d).count();
}

Steady::duration realSpan(double fakeSeconds)
{
    return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(fakeSeconds / Speed));
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

public:
    TestSoak()
    {
        // A week takes over ten minutes, longer than QtTest lets a test function run.
        if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
            qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    }

private slots:
    void ringsEveryMorningForDaysInSteadyMemory();
};

void TestSoak::ringsEveryMorningForDaysInSteadyMemory()
{
    const int days
        = qEnvironmentVariableIsSet("TOVARO_SOAK_DAYS") ? qEnvironmentVariableIntValue("TOVARO_SOAK_DAYS") : 2;
    QVERIFY(days >= 2);

    SoundServer sound;
    QVERIFY2(sound.start(), qPrintable(sound.error()));
    sound.useInThisProcess();
    XServer x;
    QVERIFY2(x.start(), qPrintable(x.error()));
    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());

    ArmedProgram program(
        alarmSettings(7, 30, 15, TOVARO_TEST_DATA TOVARO_TEST_SONG), "UTC", ArmedProgram::ClockMode::Accelerated);
    // Monday 5 January 2026, 06:00. The program starts at the real pace: it
    // opens the song then, which must not look to it like minutes of waiting.
    const QDateTime monday = utc(1, 5, 6, 0);
    program.setClock(monday);
    QVERIFY2(program.start(x, sound), qPrintable(program.error()));
    std::this_thread::sleep_for(1s);
    const QDateTime from = program.fakeNow();
    program.setClock(from, Speed);
    const Steady::time_point switched = Steady::now(); // the change is seen within a second
    const auto realAt = [&](const QDateTime &fake) { return switched + realSpan(double(from.secsTo(fake))); };
    const auto morning = [&](int day) { return monday.addDays(day).addSecs(90 * 60); }; // 07:30

    // Memory once a second, until four hours after the last morning's alarm.
    struct Sample
    {
        Steady::time_point at;
        qint64 kib;
    };
    std::vector<Sample> memory;
    const Steady::time_point end = realAt(morning(days - 1).addSecs(4 * 3600));
    while (Steady::now() < end && program.isRunning()) {
        memory.push_back({Steady::now(), program.residentKiB()});
        std::this_thread::sleep_for(1s);
    }
    QVERIFY2(program.isRunning(), program.log().constData());
    const QStringList windows = x.visibleWindows();
    QVERIFY2(
        !windows.contains(ReportTitle), qPrintable("an error was reported:\n" + QString::fromLocal8Bit(program.log())));
    QVERIFY2(windows.contains(QStringLiteral("Tovaro")), "the window is gone");
    recorder.stop();

    // Each morning: heard from 7:30 (give or take the second that the change
    // of pace may take, and the tick), for one song, or five on the first
    // morning; nothing in between.
    const auto loudSeconds = [&](Steady::time_point from, Steady::time_point to) {
        double loud = 0;
        for (Steady::time_point t = from; t < to; t += 100ms)
            loud += recorder.loudFraction(t, t + 100ms) * 0.1;
        return loud;
    };
    Steady::time_point quietFrom = switched;
    for (int day = 0; day < days; ++day) {
        const Steady::time_point due = realAt(morning(day));
        const auto heard = recorder.firstSoundAfter(quietFrom);
        QVERIFY2(heard, qPrintable(QStringLiteral("day %1: no ring").arg(day + 1)));
        const double late = seconds(*heard - due);
        QVERIFY2(late > -1.0 && late < 2.0,
            qPrintable(QStringLiteral("day %1: rang %2 s (real) from 7:30").arg(day + 1).arg(late)));
        const Steady::time_point over = due + 10s;
        const double songs = loudSeconds(*heard, over) / SongSeconds;
        qInfo("day %d: rang %+.2f s (real) from 7:30, %.1f songs long", day + 1, late, songs);
        if (day == 0)
            QVERIFY2(
                songs > 4.5 && songs < 5.5, qPrintable(QStringLiteral("first morning: %1 songs, not 5").arg(songs)));
        else
            QVERIFY2(songs > 0.6 && songs < 1.4,
                qPrintable(QStringLiteral("day %1: %2 songs, not 1").arg(day + 1).arg(songs)));
        quietFrom = over;
    }
    QVERIFY2(!recorder.soundBetween(quietFrom, end - 100ms), "a sound after the last morning");

    // Memory after the first day (its last ten samples), and at the end.
    const Steady::time_point dayOneEnds = realAt(monday.addDays(1));
    qint64 afterDayOne = 0;
    for (const Sample &s : memory) {
        if (s.at <= dayOneEnds && s.at > dayOneEnds - 10s)
            afterDayOne = std::max(afterDayOne, s.kib);
    }
    const qint64 atEnd = memory.back().kib;
    qint64 peak = 0;
    for (const Sample &s : memory)
        peak = std::max(peak, s.kib);
    qInfo("resident memory: %lld KiB at the start, %lld KiB after day 1, %lld KiB after day %d (%+.1f%%), "
          "peak %lld KiB",
        memory.front().kib, afterDayOne, atEnd, days, 100.0 * double(atEnd - afterDayOne) / double(afterDayOne), peak);
    QVERIFY(afterDayOne > 0);
    QVERIFY2(std::abs(double(atEnd - afterDayOne)) <= 0.10 * double(afterDayOne),
        "resident memory moved by more than 10% after the first day");
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
