// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's notifications as a notification server gets them: on a
// private D-Bus bus, a server of the test's own records every call and
// presses the actions. What the notices carry, one notice per kind, a
// withdraw before the server's id came back, the 停止 action, and no
// server or one that never answers: nothing waits.

#include "platform/DesktopNotices.h"
#include "support/NotificationServer.h"
#include "support/PrivateBus.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

namespace {

using Kind = Notices::Kind;
const DesktopNotices::Sender Sender{QStringLiteral("Tovaro"), QStringLiteral("org.tovaro.Tovaro")};

// How long a call may take for it to count as not waiting.
constexpr qint64 NoWaitMs = 100;
// How long the notices wait for a Notify's answer here.
constexpr int ReplyTimeoutMs = 300;

} // namespace

Q_DECLARE_METATYPE(Notices::Kind)

class TestDesktopNotices : public QObject
{
    Q_OBJECT

    PrivateBus bus;
    int m_connections = 0;
    QStringList m_names;

    // A new connection to the private bus.
    QDBusConnection connect()
    {
        const QString name = QStringLiteral("c%1").arg(++m_connections);
        m_names << name;
        return bus.connect(name);
    }

    std::unique_ptr<NotificationServer> server;
    std::unique_ptr<DesktopNotices> notices;
    QDBusConnection serverBus{QString()};
    QDBusConnection noticesBus{QString()};

    // A server on the bus and notices of a connection of their own.
    void startBoth()
    {
        serverBus = connect();
        server = std::make_unique<NotificationServer>(serverBus);
        QVERIFY(server->start());
        noticesBus = connect();
        notices = std::make_unique<DesktopNotices>(Sender, noticesBus);
    }

    // Lets what `from` sent to the notices before reach them (the server's
    // answers and signals, or another connection's signals).
    void letReachNotices(const QDBusConnection &from)
    {
        QVERIFY(PrivateBus::reached(from, noticesBus.baseService()));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Lets what the notices sent to `to` reach it (a CloseNotification).
    void letReach(const QDBusConnection &to)
    {
        QVERIFY(PrivateBus::reached(noticesBus, to.baseService()));
        QCoreApplication::processEvents();
    }
    // Lets the server's answers reach the notices, and what the notices
    // sent on them reach the server: a call that should not come would
    // have come by then.
    void settle()
    {
        for (int round = 0; round < 2; ++round) {
            letReachNotices(serverBus);
            letReach(serverBus);
        }
    }

    // The Ringing notice up, its id back; stops counted in `stops`.
    uint ringingUp(int &stops)
    {
        notices->stopPressed = [&stops] { ++stops; };
        notices->show(Kind::Ringing, QStringLiteral("鬧鐘"), QStringLiteral("07:30"));
        [&] { QTRY_COMPARE(server->notified.size(), 1); }();
        letReachNotices(serverBus);
        return server->notified.constLast().id;
    }

    // What a desktop's server sends, sent by any connection.
    static void sendSignal(const QDBusConnection &from, const QString &member, uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"), member);
        signal << id;
        if (member == QLatin1String("ActionInvoked"))
            signal << QStringLiteral("stop");
        else
            signal << uint(2); // closed by the user
        from.send(signal);
    }

private slots:
    void initTestCase() { QVERIFY2(bus.start(), qPrintable(bus.error())); }

    void cleanup()
    {
        notices.reset();
        server.reset();
        for (const QString &name : std::exchange(m_names, {}))
            QDBusConnection::disconnectFromBus(name);
    }

    void noticesCarryTheirKind_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("urgency");
        QTest::addColumn<int>("expireTimeout");
        QTest::addColumn<bool>("resident");
        QTest::addColumn<QStringList>("actions");

        // Critical ones show over do-not-disturb and stay until withdrawn.
        QTest::newRow("ringing") << Kind::Ringing << 2 << 0 << true << QStringList{"stop", "停止"};
        QTest::newRow("unheard") << Kind::Unheard << 1 << -1 << false << QStringList{};
        QTest::newRow("sleeping") << Kind::Sleeping << 2 << 0 << true << QStringList{};
        QTest::newRow("missed") << Kind::Missed << 2 << 0 << true << QStringList{};
    }
    void noticesCarryTheirKind()
    {
        QFETCH(Kind, kind);
        QFETCH(int, urgency);
        QFETCH(int, expireTimeout);
        QFETCH(bool, resident);
        QFETCH(QStringList, actions);

        startBoth();
        notices->show(kind, QStringLiteral("鬧鐘"), QStringLiteral("07:30 的鬧鐘 <b>&</b>"));
        QTRY_COMPARE(server->notified.size(), 1);
        const NotificationServer::Notice &got = server->notified.first();
        QCOMPARE(got.appName, QStringLiteral("Tovaro"));
        QCOMPARE(got.appIcon, QStringLiteral("org.tovaro.Tovaro"));
        QCOMPARE(got.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.tovaro.Tovaro"));
        QCOMPARE(got.replacesId, 0u);
        QCOMPARE(got.summary, QStringLiteral("鬧鐘"));
        QCOMPARE(got.body, QStringLiteral("07:30 的鬧鐘 <b>&</b>"));
        QCOMPARE(NotificationServer::urgencyOf(got), urgency);
        QCOMPARE(got.expireTimeout, expireTimeout);
        QCOMPARE(got.hints.value(QStringLiteral("resident")).toBool(), resident);
        QCOMPARE(got.actions, actions);
    }

    // Each kind has one notice: a show replaces it, another kind's is a notice of its own.
    void oneNoticePerKind()
    {
        startBoth();
        notices->show(Kind::Unheard, QStringLiteral("a"), QStringLiteral("muted"));
        notices->show(Kind::Ringing, QStringLiteral("鬧鐘"), QStringLiteral("07:30"));
        QTRY_COMPARE(server->notified.size(), 2);
        letReachNotices(serverBus); // the ids come back
        // Shown again twice at once: the first replaces the notice, the
        // second is sent as its replacement once the first's answer is back.
        notices->show(Kind::Unheard, QStringLiteral("a"), QStringLiteral("too quiet"));
        notices->show(Kind::Unheard, QStringLiteral("a"), QStringLiteral("unplugged"));
        QTRY_COMPARE(server->notified.size(), 4);
        settle();
        QCOMPARE(server->notified.size(), 4);
        QCOMPARE(server->notified[2].body, QStringLiteral("too quiet"));
        QCOMPARE(server->notified[3].body, QStringLiteral("unplugged"));
        QCOMPARE(server->notified[2].replacesId, server->notified[0].id);
        QCOMPARE(server->notified[3].replacesId, server->notified[0].id);
        QVERIFY(server->notified[0].id != server->notified[1].id);
        QVERIFY(server->closed.isEmpty());

        notices->withdraw(Kind::Unheard);
        QTRY_COMPARE(server->closed, QList<uint>{server->notified[0].id});
        // Withdrawn once more: nothing is up, nothing to close.
        notices->withdraw(Kind::Unheard);
        notices->withdraw(Kind::Missed);
        notices->withdraw(Kind::Ringing);
        QTRY_COMPARE(server->closed.size(), 2);
        settle();
        QCOMPARE(server->closed, (QList<uint>{server->notified[0].id, server->notified[1].id}));
    }

    // The server's id comes back only after the window withdrew the notice:
    // it is closed then; shown again meanwhile, it is replaced instead.
    void withdrawnBeforeTheIdCame_data()
    {
        QTest::addColumn<bool>("shownAgain");
        QTest::newRow("withdrawn") << false;
        QTest::newRow("withdrawn and shown again") << true;
    }
    void withdrawnBeforeTheIdCame()
    {
        QFETCH(bool, shownAgain);
        startBoth();
        server->answers = NotificationServer::Answers::Held;
        notices->show(Kind::Ringing, QStringLiteral("鬧鐘"), QStringLiteral("07:30"));
        QTRY_COMPARE(server->notified.size(), 1);
        notices->withdraw(Kind::Ringing);
        if (shownAgain)
            notices->show(Kind::Ringing, QStringLiteral("鬧鐘"), QStringLiteral("07:45"));
        settle();
        QCOMPARE(server->notified.size(), 1);
        QVERIFY(server->closed.isEmpty());

        server->answers = NotificationServer::Answers::AtOnce;
        server->releaseAnswers();
        const uint id = server->notified[0].id;
        if (shownAgain) {
            QTRY_COMPARE(server->notified.size(), 2);
            QCOMPARE(server->notified[1].replacesId, id);
            QCOMPARE(server->notified[1].body, QStringLiteral("07:45"));
        } else {
            QTRY_COMPARE(server->closed, QList<uint>{id});
        }
        settle();
        QCOMPARE(server->notified.size(), shownAgain ? 2 : 1);
        QCOMPARE(server->closed.size(), shownAgain ? 0 : 1);
    }

    // 停止 counts only on the Ringing notice up now.
    void stopPressedOnTheRingingNoticeOnly()
    {
        startBoth();
        int stops = 0;
        notices->stopPressed = [&] { ++stops; };
        notices->show(Kind::Ringing, QStringLiteral("鬧鐘"), QStringLiteral("07:30"));
        notices->show(Kind::Unheard, QStringLiteral("a"), QStringLiteral("muted"));
        QTRY_COMPARE(server->notified.size(), 2);
        const uint ringing = server->notified[0].id;
        const uint unheard = server->notified[1].id;
        // Let the ids come back.
        notices->show(Kind::Missed, QStringLiteral("m"), QStringLiteral("m"));
        QTRY_COMPARE(server->notified.size(), 3);
        letReachNotices(serverBus);

        server->pressAction(unheard, QStringLiteral("stop"));       // not the ringing notice
        server->pressAction(ringing + 100, QStringLiteral("stop")); // another program's
        server->pressAction(ringing, QStringLiteral("default"));    // the notice's body clicked
        server->pressAction(ringing, QStringLiteral("stop"));
        QTRY_COMPARE(stops, 1);
        letReachNotices(serverBus);
        QCOMPARE(stops, 1);

        // Closed by the user: its id is no longer ours; shown again, it is a new notice.
        server->closeByUser(ringing);
        server->pressAction(ringing, QStringLiteral("stop"));
        letReachNotices(serverBus);
        QCOMPARE(stops, 1);
        notices->withdraw(Kind::Ringing);
        notices->show(Kind::Ringing, QStringLiteral("鬧鐘"), QStringLiteral("07:45"));
        QTRY_COMPARE(server->notified.size(), 4);
        QCOMPARE(server->notified[3].replacesId, 0u);
        QVERIFY(server->closed.isEmpty());
    }

    // The server's signals count from the server only: the same signal from
    // another connection on the bus (any program there) changes nothing.
    void onlyTheServerIsHeard_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<bool>("fromServer");
        QTest::newRow("停止 from another connection") << "ActionInvoked" << false;
        QTest::newRow("停止 from the server") << "ActionInvoked" << true;
        QTest::newRow("closed by another connection") << "NotificationClosed" << false;
        QTest::newRow("closed by the server") << "NotificationClosed" << true;
    }
    void onlyTheServerIsHeard()
    {
        QFETCH(QString, member);
        QFETCH(bool, fromServer);
        startBoth();
        int stops = 0;
        const uint ringing = ringingUp(stops);
        const QDBusConnection sender = fromServer ? serverBus : connect();
        sendSignal(sender, member, ringing);
        letReachNotices(sender);
        if (member == QLatin1String("ActionInvoked")) {
            QCOMPARE(stops, fromServer ? 1 : 0);
        } else {
            // Closed for the notices, it is not closed again when withdrawn.
            notices->withdraw(Kind::Ringing);
            letReach(serverBus);
            QCOMPARE(server->closed, fromServer ? QList<uint>{} : QList<uint>{ringing});
            QCOMPARE(stops, 0);
        }
    }

    // A flood of the server's signals from another connection: the bus
    // drops it, as the notices' match rules name the server as the sender.
    void aFloodIsDroppedByTheBus()
    {
        startBoth();
        int stops = 0;
        const uint ringing = ringingUp(stops);
        const QDBusConnection flooder = connect();
        const QStringList rules = PrivateBus::matchRules(flooder, noticesBus.baseService());
        QVERIFY(!rules.isEmpty());
        int serverRules = 0;
        for (const QString &rule : rules) {
            QVERIFY2(rule.contains(QLatin1String("sender='")), qPrintable(rule));
            if (rule.contains(QLatin1String("member='ActionInvoked'"))
                || rule.contains(QLatin1String("member='NotificationClosed'"))) {
                QVERIFY2(rule.contains(QStringLiteral("sender='%1'").arg(serverBus.baseService())), qPrintable(rule));
                QVERIFY2(rule.contains(QLatin1String("path='/org/freedesktop/Notifications'")), qPrintable(rule));
                QVERIFY2(rule.contains(QLatin1String("interface='org.freedesktop.Notifications'")), qPrintable(rule));
                ++serverRules;
            }
        }
        QCOMPARE(serverRules, 2);

        for (int i = 0; i < 3000; ++i) {
            sendSignal(flooder, QStringLiteral("ActionInvoked"), ringing);
            sendSignal(flooder, QStringLiteral("NotificationClosed"), ringing);
        }
        letReachNotices(flooder);
        QCOMPARE(stops, 0);
        notices->withdraw(Kind::Ringing);
        letReach(serverBus);
        QCOMPARE(server->closed, QList<uint>{ringing});
    }

    // The server restarted (another connection takes its name): the notices
    // still wanted are shown on it anew, its signals count and the old
    // one's no longer do.
    void aRestartedServerIsFollowed()
    {
        startBoth();
        int stops = 0;
        const uint before = ringingUp(stops);
        notices->show(Kind::Missed, QStringLiteral("鬧鐘沒有響"), QStringLiteral("07:05"));
        QTRY_COMPARE(server->notified.size(), 2);
        letReachNotices(serverBus);
        QVERIFY(serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications")));

        const QDBusConnection restartedBus = connect();
        NotificationServer restarted(restartedBus);
        QVERIFY(restarted.start());
        QTRY_COMPARE(restarted.notified.size(), 2);
        letReachNotices(restartedBus);
        QCOMPARE(restarted.notified[0].body, QStringLiteral("07:30"));
        QCOMPARE(restarted.notified[0].replacesId, 0u);
        QCOMPARE(restarted.notified[0].actions, (QStringList{"stop", "停止"}));
        QCOMPARE(restarted.notified[1].body, QStringLiteral("07:05"));
        QCOMPARE(restarted.notified[1].replacesId, 0u);
        const uint now = restarted.notified[0].id;

        server->pressAction(before, QStringLiteral("stop"));
        letReachNotices(serverBus);
        QCOMPARE(stops, 0);
        restarted.pressAction(now, QStringLiteral("stop"));
        letReachNotices(restartedBus);
        QCOMPARE(stops, 1);
        notices->withdraw(Kind::Ringing);
        letReach(restartedBus);
        QCOMPARE(restarted.closed, QList<uint>{now});
        QVERIFY(server->closed.isEmpty());
        notices.reset();
    }

    // No server on the bus, one that never answers, or no bus at all: each
    // call returns at once and nothing fails; a server that comes later gets
    // the notices shown from then on.
    void nothingWaits_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("no server") << "none";
        QTest::newRow("never answers") << "silent";
        QTest::newRow("no bus") << "no bus";
    }
    void nothingWaits()
    {
        QFETCH(QString, server);
        if (server == "silent") {
            serverBus = connect();
            this->server = std::make_unique<NotificationServer>(serverBus);
            QVERIFY(this->server->start());
            this->server->answers = NotificationServer::Answers::Never;
        }
        noticesBus = server == "no bus" ? QDBusConnection(QStringLiteral("nowhere")) : connect();
        notices = std::make_unique<DesktopNotices>(Sender, noticesBus);
        notices->setReplyTimeout(ReplyTimeoutMs);
        QElapsedTimer timer;
        for (int i = 0; i < 3; ++i) {
            for (Kind kind : {Kind::Ringing, Kind::Unheard, Kind::Sleeping, Kind::Missed}) {
                timer.start();
                notices->show(kind, QStringLiteral("鬧鐘"), QStringLiteral("07:30"));
                notices->withdraw(kind);
                notices->show(kind, QStringLiteral("鬧鐘"), QStringLiteral("07:31"));
                QVERIFY2(timer.elapsed() < NoWaitMs, qPrintable(QString::number(timer.elapsed())));
            }
        }
        if (server == "silent") {
            // One Notify a kind, awaited; nothing more is sent meanwhile.
            QTRY_COMPARE(this->server->notified.size(), 4);
            letReach(serverBus);
            QCOMPARE(this->server->notified.size(), 4);
            QVERIFY(this->server->closed.isEmpty());
            // Its answers given up, a later show is sent afresh.
            QTest::qWait(ReplyTimeoutMs + 200);
            this->server->answers = NotificationServer::Answers::AtOnce;
            notices->show(Kind::Ringing, QStringLiteral("鬧鐘"), QStringLiteral("07:32"));
            QTRY_COMPARE(this->server->notified.size(), 5);
            QCOMPARE(this->server->notified[4].replacesId, 0u);
        } else if (server == "none") {
            // A server that comes later is used.
            QTest::qWait(200);
            this->server = std::make_unique<NotificationServer>(connect());
            QVERIFY(this->server->start());
            notices->show(Kind::Ringing, QStringLiteral("鬧鐘"), QStringLiteral("07:32"));
            QTRY_COMPARE(this->server->notified.size(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotices)
#include "tst_desktopnotices.moc"
