// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself at its alarm minute, on a session bus of the test's own
// (its own X and sound servers, its clock faked): the desktop's notification
// server gets the critical Ringing notice, the test presses 停止 on it, and
// the sink goes silent for the rest of the minute. With no notification
// server on the bus, or one that never answers, the alarm rings as ever.

#include "support/ArmedProgram.h"
#include "support/Files.h"
#include "support/NotificationServer.h"
#include "support/PrivateBus.h"
#include "support/SinkRecorder.h"
#include "support/SoundServer.h"
#include "support/XServer.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// 1.5 s long: in the alarm minute the program starts it again each time it ends.
const QByteArray Tone = TOVARO_TEST_DATA "/tone.mp3";

} // namespace

class TestNotifiedRing : public QObject
{
    Q_OBJECT

    SoundServer sound;
    int m_servers = 0;

    // A connection of its own for each test's server: a name used before
    // still stands for the connection to that test's bus.
    QString serverName() { return QStringLiteral("server%1").arg(++m_servers); }

private slots:
    void initTestCase()
    {
        QVERIFY2(sound.start(), qPrintable(sound.error()));
        sound.useInThisProcess();
    }

    // The notification server on the bus: one that answers (the test
    // presses 停止 on its notice), none, or one that never answers.
    void ringOnTheDesktop_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("stopped on the notice") << "answers";
        QTest::newRow("no notification server") << "none";
        QTest::newRow("a server that never answers") << "silent";
    }
    void ringOnTheDesktop()
    {
        QFETCH(QString, server);
        PrivateBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.error()));
        NotificationServer notifications(bus.connect(serverName()));
        if (server == "silent")
            notifications.answers = NotificationServer::Answers::Never;
        if (server != "none")
            QVERIFY(notifications.start());
        XServer x;
        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());
        ArmedProgram program(alarmSettings(7, 30, 15, Tone), "UTC", ArmedProgram::ClockMode::SetByHand);
        program.setClock(utc(3, 2, 7, 29, 50));
        program.setSessionBus(bus.address());
        QVERIFY2(program.startWithoutWindowManager(x, sound), qPrintable(program.error()));

        // Whatever the server does, the ring comes in its second.
        QString failure;
        const auto heard = program.ringHeard(recorder, utc(3, 2, 7, 30, 0), failure);
        QVERIFY2(heard, qPrintable(failure));

        if (server != "answers") {
            if (server == "silent")
                QTRY_COMPARE_WITH_TIMEOUT(notifications.notified.size(), 1, 5000);
            // The song goes on through its minute, the window with it.
            QVERIFY(recorder.waitRecorded(*heard + 6s));
            QVERIFY(recorder.loudFraction(*heard, *heard + 6s) > 0.5);
            QVERIFY(program.isRunning());
            QVERIFY(x.visibleWindows().contains(QStringLiteral("Tovaro")));
            return;
        }

        QTRY_VERIFY_WITH_TIMEOUT(!notifications.notified.isEmpty(), 10000);
        const NotificationServer::Notice notice = notifications.notified.first();
        QCOMPARE(notice.appName, QStringLiteral("Tovaro"));
        QCOMPARE(notice.appIcon, QStringLiteral("org.tovaro.Tovaro"));
        QCOMPARE(notice.summary, QStringLiteral("鬧鐘"));
        QCOMPARE(notice.body, QStringLiteral("07:30 的鬧鐘正在響"));
        QCOMPARE(NotificationServer::urgencyOf(notice), 2);
        QCOMPARE(notice.actions, (QStringList{"stop", "停止"}));
        // The id's answer reaches the program, and the song has started again at least once.
        QTest::qWait(2000);
        QCOMPARE(notifications.notified.size(), 1);
        QVERIFY(notifications.closed.isEmpty());

        const auto pressed = ArmedProgram::Steady::now();
        notifications.pressAction(notice.id, QStringLiteral("stop"));
        QTRY_COMPARE_WITH_TIMEOUT(notifications.closed, QList<uint>{notice.id}, 5000);
        // Silent from a moment after the press through several of the
        // song's lengths: stopped, and not started again in its minute.
        QVERIFY(recorder.waitRecorded(pressed + 8s));
        QVERIFY2(!recorder.soundBetween(pressed + 700ms, pressed + 8s), "the song sounds on after 停止");
        QVERIFY(program.fakeNow() < utc(3, 2, 7, 31, 0));
        QCOMPARE(notifications.notified.size(), 1);
        QVERIFY(program.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestNotifiedRing)
#include "tst_notifiedring.moc"
