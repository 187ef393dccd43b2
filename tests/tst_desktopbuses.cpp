// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's buses joined off the window's thread: each asked on a socket
// of our own, connected to once it answers, and handed to the services on
// their own thread (the notices here, with a notification server of the
// test's own). A bus that answers late is handed then; one that never
// answers, or none, is never handed, and nothing waits for it.

#include "platform/DesktopBuses.h"
#include "platform/DesktopNotices.h"
#include "support/NotificationServer.h"
#include "support/PrivateBus.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const DesktopNotices::Sender Sender{QStringLiteral("Tovaro"), QStringLiteral("org.tovaro.Tovaro")};
using Kind = Notices::Kind;

// Long enough that a bus handed over too soon, or when it should not be,
// would have been by then.
constexpr int AWhileMs = 300;

// The notices the buses hand their session bus to, and whether it came.
struct Receiver
{
    DesktopNotices notices{Sender};
    int joined = 0;

    void listenTo(DesktopBuses &buses)
    {
        buses.onSession(&notices, [this](const QDBusConnection &bus) {
            ++joined;
            notices.useBus(bus);
        });
    }
};

} // namespace

class TestDesktopBuses : public QObject
{
    Q_OBJECT

    int m_names = 0;
    QString serverName() { return QStringLiteral("server%1").arg(++m_names); }

private slots:
    // Where the buses are looked for: the environment's, else the user's
    // bus at the runtime folder (a bus is never launched for us) and the
    // system bus's socket.
    void addresses_data()
    {
        QTest::addColumn<QByteArray>("sessionVariable");
        QTest::addColumn<bool>("runtimeBus");
        QTest::addColumn<QByteArray>("systemVariable");
        QTest::addColumn<QByteArray>("session"); // "RUNTIME" for the runtime folder's bus
        QTest::addColumn<QByteArray>("system");
        QTest::newRow("both named") << QByteArray("unix:path=/a") << true << QByteArray("unix:path=/b")
                                    << QByteArray("unix:path=/a") << QByteArray("unix:path=/b");
        QTest::newRow("the user's bus") << QByteArray() << true << QByteArray() << QByteArray("RUNTIME")
                                        << QByteArray("unix:path=/run/dbus/system_bus_socket");
        QTest::newRow("no session bus anywhere") << QByteArray() << false << QByteArray() << QByteArray()
                                                 << QByteArray("unix:path=/run/dbus/system_bus_socket");
    }
    void addresses()
    {
        QFETCH(QByteArray, sessionVariable);
        QFETCH(bool, runtimeBus);
        QFETCH(QByteArray, systemVariable);
        QFETCH(QByteArray, session);
        QFETCH(QByteArray, system);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        if (runtimeBus)
            QVERIFY(QFile(runtime.filePath(QStringLiteral("bus"))).open(QIODevice::WriteOnly));
        const QByteArray runtimePath = QFile::encodeName(runtime.path());
        qputenv("XDG_RUNTIME_DIR", runtimePath);
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionVariable);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemVariable);
        const DesktopBuses::Addresses found = DesktopBuses::fromEnvironment();
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(found.session, session == "RUNTIME" ? "unix:path=" + runtimePath + "/bus" : session);
        QCOMPARE(found.system, system);
    }

    // The session bus answers at once, late, never, or nothing listens: a
    // notice shown before it is handed reaches the server once it is.
    void joins_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<bool>("handed");
        QTest::newRow("answers") << "answers" << true;
        QTest::newRow("answers, listed after a missing one") << "second" << true;
        QTest::newRow("answers late") << "late" << true;
        QTest::newRow("never answers") << "never" << false;
        QTest::newRow("nothing listens") << "none" << false;
    }
    void joins()
    {
        QFETCH(QString, bus);
        QFETCH(bool, handed);
        PrivateBus session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        NotificationServer server(session.connect(serverName()));
        QVERIFY(server.start());
        QTemporaryDir nowhere;
        const QByteArray missing = "unix:path=" + QFile::encodeName(nowhere.filePath(QStringLiteral("bus")));
        QByteArray address = session.address().toUtf8();
        if (bus == "second")
            address = missing + ';' + address;
        if (bus == "none")
            address = missing;
        if (bus == "late" || bus == "never")
            QVERIFY(session.pause());

        Receiver receiver;
        receiver.notices.show(Kind::Ringing, QStringLiteral("鬧鐘"), QStringLiteral("07:30"));
        auto buses = std::make_unique<DesktopBuses>(DesktopBuses::Addresses{address, QByteArray()});
        receiver.listenTo(*buses);
        if (bus == "late") {
            QTest::qWait(AWhileMs);
            QCOMPARE(receiver.joined, 0);
            QVERIFY(session.resume());
        }
        if (handed) {
            QTRY_COMPARE(receiver.joined, 1);
            QTRY_COMPARE(server.notified.size(), 1);
            QCOMPARE(server.notified.constFirst().body, QStringLiteral("07:30"));
            // Handed at once to one that asks afterwards.
            Receiver later;
            later.listenTo(*buses);
            QTRY_COMPARE(later.joined, 1);
        } else {
            QTest::qWait(AWhileMs);
            QCOMPARE(receiver.joined, 0);
        }
        QCOMPARE(server.notified.size(), handed ? 1 : 0);
        // The test's server lets go of its name on a bus that answers.
        buses.reset();
        QVERIFY(session.resume());
    }

    // Given up while it waits for a bus that answers later: nothing is
    // handed to anyone once the bus answers.
    void stopped()
    {
        PrivateBus session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        QVERIFY(session.pause());
        Receiver receiver;
        {
            DesktopBuses buses({session.address().toUtf8(), session.address().toUtf8()});
            receiver.listenTo(buses);
            buses.onSystem(&receiver.notices, [&](const QDBusConnection &) { ++receiver.joined; });
        }
        QVERIFY(session.resume());
        QTest::qWait(AWhileMs);
        QCOMPARE(receiver.joined, 0);
    }

    // Qt's own connection to the session bus (the accessibility bridge's, as
    // the window is built) is kept off a bus that has not answered in time:
    // it would wait with it. The program's services still join the bus when
    // it answers.
    void keepsQtOff()
    {
        PrivateBus session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        QVERIFY(session.pause());
        qputenv("DBUS_SESSION_BUS_ADDRESS", session.address().toUtf8());
        Receiver receiver;
        {
            DesktopBuses buses(DesktopBuses::fromEnvironment(), true);
            const QByteArray seen = qgetenv("DBUS_SESSION_BUS_ADDRESS");
            QVERIFY(!seen.isEmpty());
            QVERIFY(seen != session.address().toUtf8());
            receiver.listenTo(buses);
            QVERIFY(session.resume());
            QTRY_COMPARE(receiver.joined, 1);
        }
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
};

QTEST_GUILESS_MAIN(TestDesktopBuses)
#include "tst_desktopbuses.moc"
