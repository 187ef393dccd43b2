// SPDX-License-Identifier: GPL-3.0-or-later
// A service's signals heard only from the owner of its name: on a private
// bus, the test's own service (a bell) rings from one connection, a second
// connection sends the same signal, the service is restarted on a third, and
// the match rules the bus holds for the listener are read back from it.

#include "platform/OwnerSignals.h"
#include "support/PrivateBus.h"

#include <QDBusMessage>
#include <QTest>

#include <memory>

namespace {

const QString Name = QStringLiteral("org.tovaro.Test.Bell");
const QString Path = QStringLiteral("/org/tovaro/Test/Bell");
const QString Interface = QStringLiteral("org.tovaro.Test.Bell");

// What the listener hears: the words rung.
class Ear : public QObject
{
    Q_OBJECT

public:
    QStringList heard;

public slots:
    void rang(const QString &word) { heard << word; }
};

void ring(const QDBusConnection &from, const QString &word)
{
    QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("Rang"));
    signal << word;
    from.send(signal);
}

// A call to the bus itself: once it is answered, the bus has taken every
// match rule the connection asked for before it.
bool settled(const QDBusConnection &connection)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    return connection.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

// The value of `key` in a match rule as the bus daemon keeps it.
QString valueIn(const QString &rule, const QString &key)
{
    const QString start = key + QStringLiteral("='");
    const qsizetype at = rule.indexOf(start);
    if (at < 0)
        return {};
    const qsizetype from = at + start.size();
    return rule.mid(from, rule.indexOf(QLatin1Char('\''), from) - from);
}

} // namespace

class TestOwnerSignals : public QObject
{
    Q_OBJECT

    PrivateBus bus;
    int m_count = 0;
    QStringList m_names;

    QDBusConnection connect()
    {
        m_names << QStringLiteral("c%1").arg(++m_count);
        return bus.connect(m_names.constLast());
    }
    QDBusConnection connectionOf(const QString &who, QDBusConnection &a, QDBusConnection &b, QDBusConnection &spoofer)
    {
        return who == QLatin1String("a") ? a : who == QLatin1String("b") ? b : spoofer;
    }

private slots:
    void initTestCase() { QVERIFY2(bus.start(), qPrintable(bus.error())); }

    void cleanup()
    {
        for (const QString &name : std::exchange(m_names, {}))
            QDBusConnection::disconnectFromBus(name);
    }

    // Who owns the name at the start (a or none), who owns it after a
    // change (a, b or none), who rings, and whether it is heard.
    void onlyTheOwnerIsHeard_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("ringer");
        QTest::addColumn<bool>("heard");
        QTest::newRow("the owner") << "a"
                                   << "a"
                                   << "a" << true;
        QTest::newRow("another connection") << "a"
                                            << "a"
                                            << "spoofer" << false;
        QTest::newRow("the new owner, after a restart") << "a"
                                                        << "b"
                                                        << "b" << true;
        QTest::newRow("the owner before the restart") << "a"
                                                      << "b"
                                                      << "a" << false;
        QTest::newRow("another connection, after a restart") << "a"
                                                             << "b"
                                                             << "spoofer" << false;
        QTest::newRow("the owner that let the name go") << "a"
                                                        << ""
                                                        << "a" << false;
        QTest::newRow("an owner that came later") << ""
                                                  << "b"
                                                  << "b" << true;
        QTest::newRow("nobody owns it") << ""
                                        << ""
                                        << "spoofer" << false;
    }
    void onlyTheOwnerIsHeard()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, ringer);
        QFETCH(bool, heard);
        QDBusConnection a = connect(), b = connect(), spoofer = connect(), listener = connect();
        if (!before.isEmpty())
            QVERIFY(a.registerService(Name));
        Ear ear;
        OwnerSignals heardFrom(listener, Name, 5000);
        QStringList owners;
        QObject::connect(&heardFrom, &OwnerSignals::ownerChanged, [&](const QString &owner) { owners << owner; });
        heardFrom.connect(Path, Interface, QStringLiteral("Rang"), &ear, SLOT(rang(QString)));
        QTRY_VERIFY(heardFrom.known());
        QCOMPARE(heardFrom.owner(), before.isEmpty() ? QString() : a.baseService());

        const QString ownerAfter = after.isEmpty() ? QString() : connectionOf(after, a, b, spoofer).baseService();
        if (after != before) {
            if (!before.isEmpty())
                QVERIFY(a.unregisterService(Name));
            if (!after.isEmpty())
                QVERIFY(connectionOf(after, a, b, spoofer).registerService(Name));
            QTRY_COMPARE(heardFrom.owner(), ownerAfter);
        }
        QCOMPARE(owners.constLast(), ownerAfter);
        QVERIFY(settled(listener));

        ring(connectionOf(ringer, a, b, spoofer), ringer);
        QVERIFY(PrivateBus::reached(connectionOf(ringer, a, b, spoofer), listener.baseService()));
        QCoreApplication::processEvents();
        QCOMPARE(ear.heard, heard ? QStringList{ringer} : QStringList{});
    }

    // The bus drops the others' signals: the listener's match rules name
    // the owner as the sender, a flood from another connection never
    // reaches it, and after a restart the rules name the new owner alone.
    void theBusDropsTheRest()
    {
        QDBusConnection a = connect(), b = connect(), spoofer = connect(), listener = connect();
        QVERIFY(a.registerService(Name));
        Ear ear;
        OwnerSignals heardFrom(listener, Name, 5000);
        heardFrom.connect(Path, Interface, QStringLiteral("Rang"), &ear, SLOT(rang(QString)));
        QTRY_COMPARE(heardFrom.owner(), a.baseService());
        QVERIFY(settled(listener));

        for (QDBusConnection owner : {a, b}) {
            if (owner.baseService() == b.baseService()) {
                QVERIFY(a.unregisterService(Name));
                QVERIFY(b.registerService(Name));
                QTRY_COMPARE(heardFrom.owner(), b.baseService());
                QVERIFY(settled(listener));
            }
            const QStringList rules = PrivateBus::matchRules(spoofer, listener.baseService());
            QStringList bells;
            for (const QString &rule : rules) {
                // Every rule names who sends: the bus's own, or the owner.
                QVERIFY2(!valueIn(rule, QStringLiteral("sender")).isEmpty(), qPrintable(rule));
                if (valueIn(rule, QStringLiteral("member")) == QLatin1String("Rang"))
                    bells << rule;
            }
            QCOMPARE(bells.size(), 1);
            QCOMPARE(valueIn(bells[0], QStringLiteral("sender")), owner.baseService());
            QCOMPARE(valueIn(bells[0], QStringLiteral("path")), Path);
            QCOMPARE(valueIn(bells[0], QStringLiteral("interface")), Interface);

            for (int i = 0; i < 5000; ++i)
                ring(spoofer, QStringLiteral("spoofer"));
            QVERIFY(PrivateBus::reached(spoofer, listener.baseService()));
            ring(owner, QStringLiteral("owner"));
            QVERIFY(PrivateBus::reached(owner, listener.baseService()));
            QCoreApplication::processEvents();
            QCOMPARE(ear.heard, QStringList{QStringLiteral("owner")});
            ear.heard.clear();
        }
    }
};

QTEST_GUILESS_MAIN(TestOwnerSignals)
#include "tst_ownersignals.moc"
