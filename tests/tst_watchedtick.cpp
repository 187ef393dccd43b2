// SPDX-License-Identifier: GPL-3.0-or-later
// The window and the watch of its ticks, through a stand-in that records
// (RecordingWatch) and a player that plays nothing: what the window tells the
// watch (the rings ahead at every tick and change, disarmed at the close),
// and how its tick takes over from the watch: nothing over the watch's tone,
// the watch's rings counted as the tick's own, the rules as before from there.

#include "support/WindowFixture.h"

#include "support/Files.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

using namespace std::chrono_literals;
using Ms = RingWatch::Ms;

namespace {

const QString Tone = QStringLiteral(TOVARO_TEST_DATA "/tone.mp3");

// What the user or the clock does before the window's latest beat.
enum class Step { TickBefore, TickThatRings, MinuteTyped, IntervalTyped, Closed };

// A ring the watch made, as the row gives it.
struct Made
{
    RingKind kind;
    LocalTime began;
};
// A tick of the window once it is back, with the watch's tone sounding or not.
struct Back
{
    LocalTime at;
    bool toneSounds;
};

QString timeText(LocalTime t)
{
    return QTime::fromMSecsSinceStartOfDay(int(timeOfDay(t))).toString(u"HH:mm:ss");
}

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(std::optional<RingWatch::Ahead>)
Q_DECLARE_METATYPE(QList<Made>)
Q_DECLARE_METATYPE(QList<Back>)

class TestWatchedTick : public QObject
{
    Q_OBJECT

    WindowFixture fx{[] { return std::make_unique<SilentPlayer>(); }};
    RecordingWatch watch;

    SilentPlayer &player() { return fx.playerAs<SilentPlayer>(); }

    // A window armed with the song at 07:30, 15 minutes between rings. Its
    // timer runs (it is armed only while it does); the test makes the ticks
    // that matter, each at a reading of its own.
    void arm()
    {
        fx.watch = &watch;
        QVERIFY(fx.writeSettings(alarmSettings(7, 30, 15, Tone.toUtf8())));
        fx.start();
    }
    void tick(LocalTime at)
    {
        fx.clock.time = at;
        fx.tick();
    }

private slots:
    void init()
    {
        fx.reset();
        watch = RecordingWatch();
    }
    void cleanup() { fx.reset(); }

    void beatsTellTheRingsAhead_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<std::optional<RingWatch::Ahead>>("told");
        const auto ahead = [](Ms alarmMinute, std::optional<Ms> reRing, std::optional<Ms> every, int left) {
            return std::optional(RingWatch::Ahead{alarmMinute, reRing, every, left});
        };
        QTest::newRow("a tick before the alarm") << Step::TickBefore << ahead(10s, {}, 15min, 4);
        // The song plays: the rest of the minute is the tick's (it waits for
        // the song's end), the re-ring the watch's too.
        QTest::newRow("the tick that rings") << Step::TickThatRings << ahead(24h, 15min, 15min, 4);
        QTest::newRow("the minute typed") << Step::MinuteTyped << ahead(1h + 45min, {}, 15min, 4);
        QTest::newRow("the interval typed") << Step::IntervalTyped << ahead(1h + 30min, {}, 40min, 4);
        QTest::newRow("closed: disarmed") << Step::Closed << std::optional<RingWatch::Ahead>();
    }
    void beatsTellTheRingsAhead()
    {
        QFETCH(Step, step);
        QFETCH(std::optional<RingWatch::Ahead>, told);
        arm();
        QVERIFY(!watch.beats.isEmpty()); // armed at the first activation
        const qsizetype before = watch.beats.size();
        switch (step) {
        case Step::TickBefore:
            tick(at(7, 29, 50));
            break;
        case Step::TickThatRings:
            tick(at(7, 30));
            QCOMPARE(player().plays, 1);
            break;
        case Step::MinuteTyped:
            fx.cmbMIN()->setFocus();
            fx.cmbMIN()->lineEdit()->selectAll();
            QTest::keyClicks(fx.cmbMIN(), "45");
            break;
        case Step::IntervalTyped:
            fx.cmbSleep()->setFocus();
            fx.cmbSleep()->lineEdit()->selectAll();
            QTest::keyClicks(fx.cmbSleep(), "40");
            tick(at(6, 0));
            break;
        case Step::Closed:
            fx.form->close();
            break;
        }
        QVERIFY(watch.beats.size() > before);
        const std::optional<RingWatch::Ahead> last = watch.last();
        QCOMPARE(last.has_value(), told.has_value());
        if (!told)
            return;
        QCOMPARE(last->alarmMinuteIn, told->alarmMinuteIn);
        QCOMPARE(last->reRingIn, told->reRingIn);
        QCOMPARE(last->reRingEvery, told->reRingEvery);
        QCOMPARE(last->reRingsLeft, told->reRingsLeft);
    }

    // The window's thread was held up while the watch rang; its ticks come
    // back. Each row: the rings the watch made, the window's ticks from then
    // on, and when the window's own song starts.
    void tickTakesOverFromTheWatch_data()
    {
        QTest::addColumn<QList<Made>>("made");
        QTest::addColumn<QList<Back>>("ticks");
        QTest::addColumn<QStringList>("songStarts");
        QTest::addColumn<int>("reRings");
        const auto A = RingKind::AlarmMinute;
        const auto R = RingKind::ReRing;
        QTest::newRow("back while the tone sounds: nothing over it, then the minute's rule")
            << QList<Made>{{A, at(7, 30, 4)}}
            << QList<Back>{{at(7, 30, 20), true}, {at(7, 30, 33), true}, {at(7, 30, 35), false}}
            << QStringList{"07:30:35"} << 0;
        QTest::newRow("back after the minute: the re-ring an interval after the watch's ring")
            << QList<Made>{{A, at(7, 30, 4)}}
            << QList<Back>{{at(7, 31), false}, {at(7, 45, 3), false}, {at(7, 45, 4), false}} << QStringList{"07:45:04"}
            << 1;
        QTest::newRow("the watch's re-rings count")
            << QList<Made>{{A, at(7, 30, 4)}, {R, at(7, 45, 4)}, {R, at(8, 0, 4)}}
            << QList<Back>{{at(8, 10), false}, {at(8, 15, 3), false}, {at(8, 15, 4), false}} << QStringList{"08:15:04"}
            << 3;
        QTest::newRow("four re-rings made by the watch: no more")
            << QList<Made>{{A, at(7, 30, 4)}, {R, at(7, 45, 4)}, {R, at(8, 0, 4)}, {R, at(8, 15, 4)}, {R, at(8, 30, 4)}}
            << QList<Back>{{at(8, 40), false}, {at(8, 45, 4), false}, {at(9, 0, 4), false}} << QStringList{} << 4;
    }
    void tickTakesOverFromTheWatch()
    {
        QFETCH(QList<Made>, made);
        QFETCH(QList<Back>, ticks);
        QFETCH(QStringList, songStarts);
        QFETCH(int, reRings);
        arm();
        for (const Made &ring : made)
            watch.rang.append({ring.kind, Ms(ticks.first().at - ring.began)});
        QStringList started;
        const int checkIns = watch.checkIns;
        for (const Back &back : ticks) {
            watch.sounds = back.toneSounds;
            const int plays = player().plays;
            tick(back.at);
            if (player().plays > plays)
                started << timeText(back.at);
            player().finish(); // the song is short
        }
        QCOMPARE(started, songStarts);
        QCOMPARE(fx.form->alarm().ReRingCount, reRings);
        QVERIFY(fx.form->alarm().AlarmFired);
        QCOMPARE(watch.checkIns - checkIns, ticks.size());
    }
};

QTEST_MAIN(TestWatchedTick)
#include "tst_watchedtick.moc"
