// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself, armed, while its wall clock is changed under it: set
// back an hour, moved on a day, and daylight saving time beginning and ending
// in Europe/Berlin. It rings (heard on the sound server's sink) exactly when
// the alarm's rules say, never otherwise, and keeps running without an error
// report. The clock is faked with libfaketime: the wall clock jumps as when a
// user sets the system clock, while the program's timer runs on steadily.
//
// The rules at work: the alarm rings at the first tick inside the alarm
// minute; it re-rings once E, the whole minutes between now and the latest
// ring counted backwards as well as forwards with whole days dropped, reaches
// the interval; the song here lasts 1.5 s, and a tick comes every second.

#include "support/ArmedProgram.h"
#include "support/Files.h"
#include "support/SinkRecorder.h"
#include "support/SoundServer.h"
#include "support/XServer.h"

#include <QTest>

#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Steady = ArmedProgram::Steady;

namespace {

// Built twice: with an MP3 (the small engine plays it) and with an AAC song
// (libmpv plays it).
#ifndef TOVARO_TEST_SONG
#define TOVARO_TEST_SONG "/tone.mp3"
#endif
const QByteArray Tone = TOVARO_TEST_DATA TOVARO_TEST_SONG;

QByteArray settings(int hour, int minute, int interval)
{
    return alarmSettings(hour, minute, interval, Tone);
}

// Moments are given in UTC (utc()); in Berlin, CET is UTC+1 and CEST is UTC+2.

// The first tick inside a minute comes within a second; the song starts some
// tens of milliseconds after the play request and is recorded a little later.
constexpr auto RingLatency = 1500ms;
// The song, and a margin for its end to be played out.
constexpr auto SongLength = 1500ms;
constexpr auto SongTail = 700ms;

// One step of a night whose clock changes: the program's clock set to `at`;
// the ring due at `at` heard; or nothing heard from the end of the latest
// ring's song (from now, before any) until `afterMs` past `at`.
struct NightStep
{
    enum Kind { Set, Ring, Silence };
    Kind kind;
    QDateTime at;
    int afterMs = 0;
    QString what;

    static NightStep set(const QDateTime &at) { return {Set, at, 0, QString()}; }
    static NightStep ring(const QDateTime &at, const char *what) { return {Ring, at, 0, QString::fromUtf8(what)}; }
    static NightStep silence(const QDateTime &until, int afterMs, const char *what)
    {
        return {Silence, until, afterMs, QString::fromUtf8(what)};
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<NightStep>)

class TestClockChanges : public QObject
{
    Q_OBJECT

    SoundServer sound;
    XServer x;
    std::unique_ptr<SinkRecorder> recorder;
    std::unique_ptr<ArmedProgram> program;

    // Starts the program with these settings, its clock at an uneventful time.
    void arm(const QByteArray &ini, const QByteArray &timeZone, const QDateTime &quiet)
    {
        program = std::make_unique<ArmedProgram>(ini, timeZone, ArmedProgram::ClockMode::SetByHand);
        program->setClock(quiet);
        QVERIFY2(program->start(x, sound), qPrintable(program->error()));
    }

    // The ring that must start at `due` (a real moment): heard within the
    // latency, and not before `early` ahead of it. Returns as soon as it is
    // heard, with the moment it began, so that the test can act while it plays.
    Steady::time_point expectRing(Steady::time_point due, const char *what, std::chrono::milliseconds early = 100ms)
    {
        // Listened to well past the latency, so that a late ring is told from none.
        const auto heard = recorder->waitForSound(due - 500ms, due + RingLatency + 8s);
        if (!heard || *heard < due - early || *heard > due + RingLatency) {
            const double at = heard ? std::chrono::duration<double>(*heard - due).count() : 0;
            QTest::qFail(
                qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(what),
                    heard ? QStringLiteral("heard %1 s after it was due").arg(at) : QStringLiteral("not heard"))),
                __FILE__, __LINE__);
            return due;
        }
        return *heard;
    }

    // The program's wall clock at a real moment in the past (at the current setting).
    QDateTime fakeAt(Steady::time_point when) const
    {
        return program->fakeNow().addMSecs(
            -std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - when).count());
    }

    void expectSilence(Steady::time_point from, Steady::time_point to, const char *what)
    {
        std::this_thread::sleep_until(to);
        QVERIFY2(recorder->waitRecorded(to), "the recording stopped");
        QVERIFY2(!recorder->soundBetween(from, to), what);
    }

    void expectStillRunning()
    {
        QVERIFY2(program->isRunning(), program->log().constData());
        QVERIFY2(!x.visibleWindows().contains(ReportTitle),
            qPrintable("an error was reported:\n" + QString::fromLocal8Bit(program->log())));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(sound.start(), qPrintable(sound.error()));
        sound.useInThisProcess();
        QVERIFY2(x.start(), qPrintable(x.error()));
    }
    void init()
    {
        recorder = std::make_unique<SinkRecorder>();
        QVERIFY2(recorder->start(), recorder->error());
    }
    void cleanup()
    {
        program.reset();
        recorder.reset();
    }

    // Alarm 7:30, interval 15. After the ring the clock is moved past the
    // alarm minute, then set back an hour: E counts that hour backwards, which
    // is more than the interval, so the next tick re-rings.
    void clockSetBackAnHourAfterARing()
    {
        arm(settings(7, 30, 15), "UTC", utc(3, 2, 6, 0, 0));
        program->setClock(utc(3, 2, 7, 29, 58));
        const auto rang = expectRing(program->realTimeOf(utc(3, 2, 7, 30, 0)), "the alarm");
        program->setClock(utc(3, 2, 7, 31, 0));
        expectSilence(rang + SongLength + SongTail, rang + 5s, "a ring one minute after the alarm");

        program->setClock(program->fakeNow().addSecs(-3600));
        const auto setBack = Steady::now();
        const auto reRang = expectRing(setBack, "the re-ring after the clock went back an hour");
        expectSilence(reRang + SongLength + SongTail, reRang + 5s, "a ring after the re-ring");
        expectStillRunning();
    }

    // Alarm 7:30, interval 15. Right after the ring the clock moves on a day
    // and five minutes: E drops whole days, so it is 5, and nothing rings; the
    // re-ring comes when 15 minutes have passed on the new day.
    void clockForwardADayAfterARing()
    {
        arm(settings(7, 30, 15), "UTC", utc(3, 2, 6, 0, 0));
        program->setClock(utc(3, 2, 7, 29, 58));
        const auto rang = expectRing(program->realTimeOf(utc(3, 2, 7, 30, 0)), "the alarm");
        const QDateTime rangAt = fakeAt(rang);
        program->setClock(utc(3, 3, 7, 35, 0));
        expectSilence(rang + SongLength + SongTail, rang + 5s, "a re-ring right after the clock moved a day on");

        // The ring time was read just before the song was heard: the re-ring
        // may come a little before a day and 15 minutes from what was heard.
        program->setClock(utc(3, 3, 7, 44, 57));
        const auto before = Steady::now();
        const auto due = program->realTimeOf(rangAt.addDays(1).addSecs(15 * 60));
        const auto reRang = expectRing(due, "the re-ring 15 minutes later", 300ms);
        QVERIFY(!recorder->soundBetween(before, reRang - 100ms));
        expectStillRunning();
    }

    // Alarm 7:30. Just before the alarm the clock goes back an hour: no ring
    // at what would have been 7:30. Then, just before 7:30 again, it moves
    // on a day: the alarm rings at 7:30 of the new day.
    void clockChangedBeforeTheAlarm()
    {
        arm(settings(7, 30, 15), "UTC", utc(3, 2, 6, 0, 0));
        program->setClock(utc(3, 2, 7, 29, 57));
        program->waitUntil(utc(3, 2, 7, 29, 59));
        program->setClock(utc(3, 2, 6, 29, 59));
        const auto setBack = Steady::now();
        expectSilence(setBack, setBack + 3s, "a ring after the clock went back from 7:29:59");

        program->setClock(utc(3, 3, 7, 29, 58));
        expectRing(program->realTimeOf(utc(3, 3, 7, 30, 0)), "the alarm on the next day");
        expectStillRunning();
    }

    // Nights of daylight saving time in Berlin, each a list of steps (see
    // NightStep): the clock set, a ring heard when due, or silence until a
    // moment.
    void berlinNights_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QDateTime>("quiet");
        QTest::addColumn<QList<NightStep>>("steps");
        using S = NightStep;
        // Daylight saving time ends on 25 October 2026: at 03:00 CEST the
        // clock goes back to 02:00 CET. Alarm 02:30, interval 60: the alarm
        // minute comes twice that night and rings both times; the change
        // itself (E = 29 minutes) rings nothing.
        QTest::newRow("autumn repeats the alarm hour")
            << 2 << 30 << 60 << utc(10, 24, 20, 0, 0)
            << QList<NightStep>{S::set(utc(10, 25, 0, 29, 58)), // 02:29:58 CEST
                   S::ring(utc(10, 25, 0, 30, 0), "02:30 CEST"),
                   S::set(utc(10, 25, 0, 59, 58)), // 02:59:58 CEST; 02:00:00 CET comes 2 s later
                   S::silence(utc(10, 25, 1, 0, 0), 3000, "a ring around the change to CET"),
                   S::set(utc(10, 25, 1, 29, 58)), // 02:29:58 CET
                   S::ring(utc(10, 25, 1, 30, 0), "02:30 CET")};
        // The same night, alarm 02:50, interval 10: nine minutes after the
        // ring the clock falls back an hour, to 02:00 CET, which is 50 minutes
        // before the ring; E is 50, so the first tick of CET re-rings.
        QTest::newRow("autumn fall-back counts backwards")
            << 2 << 50 << 10 << utc(10, 24, 20, 0, 0)
            << QList<NightStep>{S::set(utc(10, 25, 0, 49, 58)),                                  // 02:49:58 CEST
                   S::ring(utc(10, 25, 0, 50, 0), "02:50 CEST"), S::set(utc(10, 25, 0, 59, 55)), // 02:59:55 CEST, E = 9
                   S::silence(utc(10, 25, 1, 0, 0), -200, "a ring before the change to CET"),
                   S::ring(utc(10, 25, 1, 0, 0), "the re-ring at 02:00 CET")};
        // Daylight saving time begins on 29 March 2026: at 02:00 CET the clock
        // moves on to 03:00 CEST. An alarm at 02:30 has no minute that night,
        // not even an hour later (as it would on a clock left on standard
        // time).
        QTest::newRow("spring skips the alarm hour")
            << 2 << 30 << 15 << utc(3, 28, 20, 0, 0)
            << QList<NightStep>{S::set(utc(3, 29, 0, 59, 57)), // 01:59:57 CET; 03:00:00 CEST 3 s later
                   S::silence(utc(3, 29, 1, 0, 0), 3000, "a ring when the hour was skipped"),
                   S::set(utc(3, 29, 1, 29, 58)), // 03:29:58 CEST
                   S::silence(utc(3, 29, 1, 30, 0), 3000, "a ring at 03:30 CEST")};
    }
    void berlinNights()
    {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, interval);
        QFETCH(QDateTime, quiet);
        QFETCH(QList<NightStep>, steps);
        arm(settings(hour, minute, interval), "Europe/Berlin", quiet);
        std::optional<Steady::time_point> rang;
        for (const NightStep &step : steps) {
            const QByteArray what = step.what.toUtf8();
            switch (step.kind) {
            case NightStep::Set:
                program->setClock(step.at);
                break;
            case NightStep::Ring:
                rang = expectRing(program->realTimeOf(step.at), what.constData());
                break;
            case NightStep::Silence:
                // From the end of the latest ring's song, or from now.
                expectSilence(rang ? *rang + SongLength + SongTail : Steady::now(),
                    program->realTimeOf(step.at) + std::chrono::milliseconds(step.afterMs), what.constData());
                break;
            }
            if (QTest::currentTestFailed())
                return;
        }
        expectStillRunning();
    }

    // The system's time zone changes while the program waits, from UTC to
    // Berlin (UTC+1 in March): 06:29:53 becomes 07:29:53, and the alarm
    // rings at 07:30 Berlin time, within the minute; an alarm clock that kept
    // the zone it started in would ring an hour late.
    void systemZoneChangedWhileWaiting()
    {
        program = std::make_unique<ArmedProgram>(settings(7, 30, 15), "UTC", ArmedProgram::ClockMode::SetByHand);
        if (!program->setSystemZone("UTC"))
            QSKIP(qPrintable(program->error()));
        program->setClock(utc(3, 2, 6, 29, 50));
        QVERIFY2(program->start(x, sound), qPrintable(program->error()));
        program->waitUntil(utc(3, 2, 6, 29, 53));
        QVERIFY2(program->setSystemZone("Europe/Berlin"), qPrintable(program->error()));
        expectRing(program->realTimeOf(utc(3, 2, 6, 30, 0)), "07:30 in the new zone");
        expectStillRunning();
    }
};

QTEST_GUILESS_MAIN(TestClockChanges)
#include "tst_clockchanges.moc"
