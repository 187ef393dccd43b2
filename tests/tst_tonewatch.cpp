// SPDX-License-Identifier: GPL-3.0-or-later
// The watch of the ticks (ToneWatch, with the real alarm tone) given to the
// window with the real player, on the test's sound server: the window's
// thread held up across the alarm's second, by a handler that blocks or by
// the song dialog whose work never returns, and the tone is heard while it
// is held; when the thread comes back, the window's ticks start nothing over
// the tone. While the ticks go on the watch stays quiet.
//
// The clock is a hand clock set just before the alarm; the watch's grace is
// short, and the window's thread is held only until the recorder has heard
// the tone (at most HoldAtMost).

#include "media/MediaPlayer.h"
#include "media/ToneWatch.h"
#include "support/Files.h"
#include "support/SinkRecorder.h"
#include "support/WindowFixture.h"

#include <QDir>
#include <QScopeGuard>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using Steady = SinkRecorder::Clock;
using Ms = RingWatch::Ms;

namespace {

const QString Song = QStringLiteral(TOVARO_TEST_DATA "/tone.mp3"); // 1.5 s of a steady 440 Hz
constexpr auto WatchGrace = 1500ms;
constexpr auto HoldAtMost = 30s;

enum class Hold {
    None,          // the ticks go on
    QueuedHandler, // a handler queued on the window's thread blocks it
    SongDialog,    // the song dialog's work blocks it (as a lookup on a stalled disk does)
};

// The real watch, with what it answers the window's check-ins kept.
class TappedWatch : public RingWatch
{
public:
    explicit TappedWatch(RingWatch &watch) : m_watch(watch) {}
    Report checkIn() override
    {
        const Report report = m_watch.checkIn();
        rang += report.rang.size();
        sounded = sounded || report.sounds;
        return report;
    }
    void beat(std::optional<Ahead> ahead) override { m_watch.beat(ahead); }

    qsizetype rang = 0;
    bool sounded = false;

private:
    RingWatch &m_watch;
};

} // namespace

Q_DECLARE_METATYPE(Hold)

class TestToneWatch : public QObject
{
    Q_OBJECT

    WindowFixture fx{[] { return std::make_unique<MediaPlayer>(); }};

    // Whether what sounds from `heard` on is the alarm tone: beeps four to a
    // second, loud about 40 % of the time, still sounding 2 s on. The song
    // is one steady sound of 1.5 s; the song over the tone would fill the
    // tone's pauses.
    static bool isTheTone(const SinkRecorder &recorder, Steady::time_point heard)
    {
        const auto from = heard + 2s;
        const auto to = from + 2s;
        if (!recorder.waitRecorded(to))
            return false;
        const double loud = recorder.loudFraction(from, to, -20);
        qInfo("loud (above -20 dBFS) %.0f %% of the time", loud * 100);
        return loud > 0.25 && loud < 0.6;
    }

    // The hand clock follows the real time from `real` at `reading` on.
    static LocalTime readingAt(LocalTime reading, Steady::time_point real)
    {
        return reading + std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - real).count();
    }

    // The watch's thread (named "tovaro-watch"), and how often it has woken
    // from a wait: its voluntary context switches.
    static QString watchThread()
    {
        for (const QString &task :
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (readFile(QStringLiteral("/proc/self/task/%1/comm").arg(task)).trimmed() == "tovaro-watch")
                return task;
        }
        return {};
    }
    static qint64 wakeups(const QString &task)
    {
        const QByteArray status = readFile(QStringLiteral("/proc/self/task/%1/status").arg(task));
        for (const QByteArray &line : status.split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        return -1;
    }

private slots:
    void init() { fx.reset(); }
    void cleanup() { fx.reset(); }

    // While the ticks come, many a second here, the watch sleeps: through the
    // beats, and past a ring the ticks made, it wakes once for that ring's
    // due moment and its grace, and rings nothing.
    void sleepsWhileTheTicksCome_data()
    {
        QTest::addColumn<int>("dueInMs");
        QTest::addColumn<int>("mostWakeups");
        // One more than it needs: a wait may end for nothing now and then.
        QTest::newRow("no ring near") << 3600 * 1000 << 1;
        QTest::newRow("a ring the ticks make") << 300 << 3;
    }
    void sleepsWhileTheTicksCome()
    {
        QFETCH(int, dueInMs);
        QFETCH(int, mostWakeups);
        ToneWatch watch(WatchGrace);
        QString thread;
        QTRY_VERIFY_WITH_TIMEOUT(!(thread = watchThread()).isEmpty(), 5000); // named once it runs
        QVERIFY(wakeups(thread) >= 0);
        const auto due = Steady::now() + std::chrono::milliseconds(dueInMs);
        RingWatch::Ahead ahead;
        ahead.reRingEvery = 15min;
        ahead.reRingsLeft = 4;
        ahead.alarmMinuteIn = std::chrono::milliseconds(dueInMs);
        watch.beat(ahead);
        QTest::qWait(100); // the first beat may wake it, to sleep until then
        const qint64 before = wakeups(thread);
        const auto end = Steady::now() + WatchGrace + 2s;
        while (Steady::now() < end) {
            const RingWatch::Report report = watch.checkIn();
            QVERIFY2(report.rang.isEmpty(), "the watch rang while the ticks came");
            // The ticks' beat: the ring is due so long from now, or, once the
            // ticks have made it, tomorrow.
            const auto now = Steady::now();
            ahead.alarmMinuteIn
                = now < due ? std::chrono::duration_cast<std::chrono::milliseconds>(due - now) : Ms(24h);
            watch.beat(ahead);
            QTest::qWait(50);
        }
        const qint64 woke = wakeups(thread) - before;
        QVERIFY2(woke <= mostWakeups, qPrintable(QStringLiteral("the watch woke %1 times").arg(woke)));
    }

    void toneWhileTheWindowIsHeld_data()
    {
        QTest::addColumn<Hold>("hold");
        QTest::newRow("a handler that blocks") << Hold::QueuedHandler;
        QTest::newRow("the song dialog that blocks") << Hold::SongDialog;
        QTest::newRow("the ticks go on: the window's song alone") << Hold::None;
    }
    void toneWhileTheWindowIsHeld()
    {
        QFETCH(Hold, hold);
        ToneWatch real(WatchGrace);
        TappedWatch watch(real);
        fx.watch = &watch;
        const auto windowFirst = qScopeGuard([this] { fx.form.reset(); }); // the window goes before its watch
        QVERIFY(fx.writeSettings(alarmSettings(7, 30, 15, Song.toUtf8())));
        TForm1 &f = fx.start(); // its timer runs, on the hand clock: armed
        QVERIFY(fx.player->isOpen());
        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());

        // The last tick before the alarm: its ring is half a second away.
        const LocalTime lastTick = at(7, 29, 59, 500);
        fx.clock.time = lastTick;
        fx.tick();
        const auto held = Steady::now();

        std::optional<Steady::time_point> heard;
        bool ran = false;
        const auto holdUntilHeard = [&] {
            ran = true;
            heard = recorder.waitForSound(held, held + HoldAtMost);
            // The wall clock went on meanwhile: what the window reads once
            // its thread is back (a tick may run before the test's own).
            fx.clock.time = readingAt(lastTick, held);
        };
        switch (hold) {
        case Hold::None: {
            // Ticks a few a second, the clock following the real time, past the grace.
            while (Steady::now() < held + WatchGrace + 3s) {
                fx.clock.time = readingAt(lastTick, held);
                fx.tick();
                QTest::qWait(250);
            }
            QVERIFY2(recorder.firstSoundAfter(held), "the window's song was not heard");
            QVERIFY2(watch.rang == 0 && !watch.sounded, "the watch rang while the ticks went on");
            QCOMPARE(f.alarm().ReRingCount, 0);
            return;
        }
        case Hold::QueuedHandler:
            QMetaObject::invokeMethod(&f, holdUntilHeard, Qt::QueuedConnection);
            QTRY_VERIFY_WITH_TIMEOUT(ran, 5000);
            break;
        case Hold::SongDialog:
            fx.chooser.answers << Song; // the same song, confirmed once the dialog's work returns
            fx.chooser.whileShown = holdUntilHeard;
            fx.clickChoose();
            QVERIFY(ran);
            break;
        }
        QVERIFY2(heard, "nothing was heard while the window's thread was held");
        QVERIFY2(isTheTone(recorder, *heard), "what was heard is not the alarm tone");
        const LocalTime heardAt
            = lastTick + std::chrono::duration_cast<std::chrono::milliseconds>(*heard - held).count();
        QVERIFY2(heardAt >= at(7, 30) && heardAt < at(7, 31), "the tone was not heard in the alarm minute");

        // The thread is back while the tone sounds: its ticks count the
        // watch's ring as their own and start nothing over it.
        const auto back = Steady::now();
        for (int i = 0; i < 4; ++i) {
            fx.clock.time = readingAt(lastTick, held);
            fx.tick();
            QVERIFY2(fx.player->mode() != ModePlaying, "the window started its song over the watch's tone");
            QTest::qWait(250);
        }
        QCOMPARE(watch.rang, 1);
        QVERIFY(watch.sounded);
        QVERIFY(f.alarm().AlarmFired);
        QCOMPARE(hourOf(f.alarm().LastRingTime), 7);
        QCOMPARE(minuteOf(f.alarm().LastRingTime), 30);
        QCOMPARE(f.alarm().ReRingCount, 0);
        QVERIFY2(isTheTone(recorder, back - 2s), "the tone did not sound on alone");
    }
};

QTEST_MAIN(TestToneWatch)
#include "tst_tonewatch.moc"
