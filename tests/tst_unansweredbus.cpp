// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself on desktop buses that take the connection and answer
// nothing (a dbus-daemon of the test's own, stopped with SIGSTOP): its window
// shows, and the alarm rings in its second, set for just after the window
// showed. A bus that answers only after the window is up is used from then
// on: the Ringing notice reaches the notification server on the session bus,
// logind on the system bus is asked for the sleep inhibitor.

#include "support/ArmedProgram.h"
#include "support/Files.h"
#include "support/NotificationServer.h"
#include "support/PrivateBus.h"
#include "support/SinkRecorder.h"
#include "support/SoundServer.h"
#include "support/XServer.h"

#include "core/UniqueFd.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QTest>

#include <unistd.h>
#include <vector>

namespace {

// logind's manager (org.freedesktop.login1 on a test's system bus): records
// the kind and mode of each inhibitor asked for, and gives one.
class RecordingLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    bool start(QDBusConnection bus)
    {
        return bus.registerService(QStringLiteral("org.freedesktop.login1"))
            && bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots);
    }

    QStringList inhibited; // "what mode", as "sleep delay"

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &, const QString &, const QString &mode)
    {
        inhibited << what + u' ' + mode;
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        m_held.emplace_back(fds[0]);
        const QDBusUnixFileDescriptor given(fds[1]); // a copy of its own
        ::close(fds[1]);
        return given;
    }

private:
    std::vector<UniqueFd> m_held; // the read ends, open while the test runs
};

const QByteArray Tone = TOVARO_TEST_DATA "/tone.mp3";
const QDateTime Alarm = utc(3, 2, 7, 30, 0);

} // namespace

class TestUnansweredBus : public QObject
{
    Q_OBJECT

    SoundServer sound;
    int m_connections = 0;

    // A connection name of its own for each service of each test: a name
    // used before still stands for the connection to that test's bus.
    QString connectionName(const QString &service) { return service + QString::number(++m_connections); }

    // The program started on `x` with the buses given, the alarm due two
    // seconds after its window showed; the ring heard in its second.
    static void ringsInItsSecond(
        ArmedProgram &program, const XServer &x, const SoundServer &sound, const SinkRecorder &recorder)
    {
        program.setClock(utc(3, 2, 7, 20, 0));
        QVERIFY2(program.start(x, sound), qPrintable(program.error()));
        program.setClock(Alarm.addSecs(-2));
        QString failure;
        QVERIFY2(program.ringHeard(recorder, Alarm, failure), qPrintable(failure + u'\n' + program.log()));
        QVERIFY(program.isRunning());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(sound.start(), qPrintable(sound.error()));
        sound.useInThisProcess();
    }

    void neverAnswers_data()
    {
        QTest::addColumn<bool>("sessionStopped");
        QTest::addColumn<bool>("systemStopped");
        QTest::addColumn<XServer::WindowManager>("windowManager");
        QTest::newRow("session bus") << true << false << XServer::WindowManager::None;
        QTest::newRow("system bus") << false << true << XServer::WindowManager::Openbox;
        QTest::newRow("both buses") << true << true << XServer::WindowManager::None;
    }
    void neverAnswers()
    {
        QFETCH(bool, sessionStopped);
        QFETCH(bool, systemStopped);
        QFETCH(XServer::WindowManager, windowManager);
        PrivateBus session;
        PrivateBus system;
        QVERIFY2(session.start(), qPrintable(session.error()));
        QVERIFY2(system.start(), qPrintable(system.error()));
        if (sessionStopped)
            QVERIFY(session.pause());
        if (systemStopped)
            QVERIFY(system.pause());
        XServer x;
        QVERIFY2(x.start(windowManager), qPrintable(x.error()));
        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());
        ArmedProgram program(alarmSettings(7, 30, 15, Tone), "UTC", ArmedProgram::ClockMode::SetByHand);
        program.setSessionBus(session.address());
        program.setSystemBus(system.address());
        ringsInItsSecond(program, x, sound, recorder);
    }

    // A bus that answers only once the window is up is used from then on:
    // the Ringing notice reaches the notification server on the session
    // bus; logind on the system bus is asked for the sleep inhibitor.
    void answersLate_data()
    {
        QTest::addColumn<bool>("sessionLate");
        QTest::newRow("session bus") << true;
        QTest::newRow("system bus") << false;
    }
    void answersLate()
    {
        QFETCH(bool, sessionLate);
        PrivateBus session;
        PrivateBus system;
        QVERIFY2(session.start(), qPrintable(session.error()));
        QVERIFY2(system.start(), qPrintable(system.error()));
        NotificationServer notifications(session.connect(connectionName(QStringLiteral("notifications"))));
        QVERIFY(notifications.start());
        RecordingLogind logind;
        QVERIFY(logind.start(system.connect(connectionName(QStringLiteral("logind")))));
        PrivateBus &late = sessionLate ? session : system;
        QVERIFY(late.pause());
        XServer x;
        QVERIFY2(x.start(XServer::WindowManager::Openbox), qPrintable(x.error()));
        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());
        ArmedProgram program(alarmSettings(7, 30, 15, Tone), "UTC", ArmedProgram::ClockMode::SetByHand);
        program.setSessionBus(session.address());
        program.setSystemBus(system.address());
        program.setClock(utc(3, 2, 7, 20, 0));
        QVERIFY2(program.start(x, sound), qPrintable(program.error()));
        // The window is up; now the bus answers.
        QVERIFY(late.resume());
        program.setClock(Alarm.addSecs(-2));
        QString failure;
        QVERIFY2(program.ringHeard(recorder, Alarm, failure), qPrintable(failure + u'\n' + program.log()));
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.notified.isEmpty(), 15000);
        QCOMPARE(notifications.notified.constFirst().appName, QStringLiteral("Tovaro"));
        QCOMPARE(notifications.notified.constFirst().body, QStringLiteral("07:30 的鬧鐘正在響"));
        QTRY_VERIFY_WITH_TIMEOUT(logind.inhibited.contains(QStringLiteral("sleep delay")), 15000);
        QVERIFY(program.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestUnansweredBus)
#include "tst_unansweredbus.moc"
