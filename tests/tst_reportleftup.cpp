// SPDX-License-Identifier: GPL-3.0-or-later
// The window's alarm while a tick's error report is left up, as a box is
// while the person sleeps: the report's own event loop runs (as a box's
// does), the window's real timer ticks on, and the hand clock is moved on
// over the night. The alarm minute replays a song that has ended, the
// re-rings come, and the next morning rings.

#include "support/WindowFixture.h"

#include <QComboBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <utility>

namespace {

const QString Tone = QStringLiteral(TOVARO_TEST_DATA "/tone.mp3");
const QString Refusal = QStringLiteral("Cannot play tone.mp3: the file holds no sound any more");

// One moment of the night under the box: the song (or the tone in its
// place) has ended, or not, when the clock reads `time`; `plays` is how
// many plays the player was asked for once the next tick has run.
struct Moment
{
    LocalTime time;
    bool songEnded;
    int plays;
};

} // namespace

Q_DECLARE_METATYPE(QList<Moment>)

class TestReportLeftUp : public QObject
{
    Q_OBJECT

    WindowFixture fx{[] { return std::make_unique<SilentPlayer>(); }};

private slots:
    void init() { fx.reset(); }
    void cleanup() { fx.reset(); }

    void theAlarmRingsOnUnderTheBox_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QList<Moment>>("night");
        const qint64 nextDay = OrdinaryDay + 1;
        // A 20-second song at Sleep=5: replayed at :21 and :42 of the alarm
        // minute, re-rung five minutes after the latest ring began, and
        // rung again the next morning.
        QTest::newRow("play refused, Sleep=5, 20-second song")
            << "5" << true << Refusal
            << QList<Moment>{{at(7, 30, 10), false, 1}, {at(7, 30, 21), true, 2}, {at(7, 30, 42), true, 3},
                   {at(7, 35, 42), true, 4}, {onDay(nextDay, 7, 30), true, 5}};
        QTest::newRow("play refused, re-rings at 07:45 and 08:00")
            << "15" << true << Refusal
            << QList<Moment>{{at(7, 30, 40), false, 1}, {at(7, 45), true, 2}, {at(8, 0), true, 3},
                   {onDay(nextDay, 7, 30), true, 4}};
        // The interval box holds no number: its rule fails at every tick,
        // the hour's and the minute's still ring.
        QTest::newRow("interval no number") << "abc" << false << "'abc' is not a valid integer value"
                                            << QList<Moment>{{at(7, 30, 40), true, 2}, {at(7, 45), true, 2},
                                                   {onDay(nextDay, 7, 29), true, 2}, {onDay(nextDay, 7, 30), true, 3}};
    }
    void theAlarmRingsOnUnderTheBox()
    {
        QFETCH(QString, interval);
        QFETCH(bool, refused);
        QFETCH(QString, failure);
        QFETCH(QList<Moment>, night);
        fx.desktop = true;
        fx.start();
        fx.chooser.answers = {Tone};
        fx.clickChoose();
        auto &player = fx.playerAs<SilentPlayer>();
        if (refused)
            player.playRefusal = Refusal;
        fx.cmbHR()->setEditText("7");
        fx.cmbMIN()->setEditText("30");
        fx.cmbSleep()->setEditText(interval);
        QVERIFY(fx.timerRing()->isActive());

        // The box stays up over the night: inside it, each moment is one
        // tick of the window's own timer.
        bool boxCameUp = false;
        bool nightOver = false;
        bool ringShownUnderTheBox = false;
        QList<int> plays;
        fx.reporter.whileShown = [&] {
            if (std::exchange(boxCameUp, true))
                return; // a later box is dismissed at once
            const auto over = qScopeGuard([&] { nightOver = true; });
            // The failed tick had settled before its report showed.
            ringShownUnderTheBox = fx.notices.shown(Notices::Kind::Ringing).has_value();
            for (const Moment &moment : night) {
                if (moment.songEnded)
                    player.finish();
                fx.clock.time = moment.time;
                QSignalSpy ticks(fx.timerRing(), &QTimer::timeout);
                if (!ticks.wait(10000))
                    return; // the ticks stopped under the box
                plays << player.plays;
            }
        };
        // A tick before the alarm: from there the timer runs at its 1000 ms
        // (the first tick restarts it, and a timer restarted inside its own
        // handler would tick on under any box).
        QSignalSpy firstTick(fx.timerRing(), &QTimer::timeout);
        QVERIFY(firstTick.wait(10000));
        fx.clock.time = at(7, 30);
        QSignalSpy alarmTick(fx.timerRing(), &QTimer::timeout);
        QVERIFY(alarmTick.wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(nightOver, 10000);

        QList<int> expected;
        for (const Moment &moment : night)
            expected << moment.plays;
        QCOMPARE(plays, expected);
        QVERIFY(ringShownUnderTheBox);
        // Shown once, and logged once, all night.
        QCOMPARE(fx.reporter.reports, QStringList{failure});
        QCOMPARE(fx.reporter.logged, QStringList{failure});
    }
};

QTEST_MAIN(TestReportLeftUp)
#include "tst_reportleftup.moc"
