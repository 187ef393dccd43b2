// SPDX-License-Identifier: GPL-3.0-or-later
// The sleep guard against the desktop's services, each played by the test
// on a bus of its own (one for the session, one for the system): KDE
// Plasma's power management, the portal, GNOME's session manager, the
// freedesktop power management inhibitor and logind. They record every
// call, answer as each case says and send logind's signals. The clocks are
// set by hand; nobody sleeps.

#include "platform/DesktopBuses.h"
#include "support/BusServices.h"
#include "support/FakeServices.h"
#include "support/PrivateBus.h"
#include "support/SleepGuardRig.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <ctime>
#include <memory>

namespace {

// The guard's calls are given up after this in the tests.
constexpr int CallTimeoutMs = 300;
// A watch() that waits for a service would take at least that long.
constexpr qint64 PromptMs = 100;

const QString GuardPath = QStringLiteral("/org/tovaro/Tovaro/SleepGuard");
const QString Reason = QStringLiteral("07:05 的鬧鐘響之前，不讓電腦自動睡眠");
const QTime Alarm(7, 5);
const LocalTime Tomorrow = MsecsPerDay;

// The tests' time zone: eight hours ahead of UTC all year.
constexpr qint64 ZoneOffsetSeconds = 8 * 3600;
qint64 utcSeconds(LocalTime t)
{
    return t / 1000 - ZoneOffsetSeconds;
}

// Cookies counted from 100 in each service.
std::function<QVariantList(const QDBusMessage &)> cookies()
{
    auto next = std::make_shared<uint>(100);
    return [next](const QDBusMessage &message) {
        if (message.member().startsWith(QLatin1String("Un")) || message.member() == QLatin1String("clearWakeup"))
            return QVariantList();
        return QVariantList{QVariant::fromValue((*next)++)};
    };
}

// The services each case has.
enum Service { PowerDevil = 1, Portal = 2, Gnome = 4, KdeInhibit = 8, Logind = 16 };

class Rig : public SleepGuardRig
{
public:
    Rig(const GuardBuses &buses, int services) : SleepGuardRig(buses, CallTimeoutMs)
    {
        clock.time = at(20, 0);
        if (services & PowerDevil)
            powerDevil = std::make_unique<FakeService>(buses.session, QStringLiteral("org.kde.Solid.PowerManagement"),
                QStringLiteral("/org/kde/Solid/PowerManagement"));
        if (services & Portal)
            portal = std::make_unique<FakeService>(buses.session, QStringLiteral("org.freedesktop.portal.Desktop"),
                QStringLiteral("/org/freedesktop/portal/desktop"));
        if (services & Gnome)
            gnome = std::make_unique<FakeService>(
                buses.session, QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"));
        if (services & KdeInhibit)
            kdeInhibit = std::make_unique<FakeService>(buses.session, QStringLiteral("org.freedesktop.PowerManagement"),
                QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"));
        if (services & Logind) {
            logind = std::make_unique<FakeService>(
                buses.system, QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"));
            logind->reply = [this](const QDBusMessage &) {
                pipes.push_back(std::make_unique<InhibitorPipe>());
                return QVariantList{QVariant::fromValue(pipes.back()->giveWriteEnd())};
            };
        }
        for (FakeService *service : {powerDevil.get(), gnome.get(), kdeInhibit.get()})
            if (service)
                service->reply = cookies();
        if (portal)
            portal->reply = [this](const QDBusMessage &message) {
                if (message.member() != QLatin1String("Inhibit"))
                    return QVariantList();
                return QVariantList{QVariant::fromValue(
                    QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t%1").arg(++handles)))};
            };
    }
    ~Rig() { guard.reset(); }

    void sendPrepareForSleep(bool start)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << start;
        QVERIFY(logind->connection().send(signal));
    }

    std::unique_ptr<FakeService> powerDevil, portal, gnome, kdeInhibit, logind;
    std::vector<std::unique_ptr<InhibitorPipe>> pipes;
    int handles = 0;
};

} // namespace

class TestSleepGuard : public QObject
{
    Q_OBJECT

    GuardBuses m_buses;

private slots:
    void initTestCase()
    {
        if (!QTimeZone(QByteArrayLiteral("Asia/Taipei")).isValid())
            QSKIP("the zone is not installed (tzdata)");
        qputenv("TZ", "Asia/Taipei");
        tzset();
        QVERIFY2(m_buses.session.start(), qPrintable(m_buses.session.error()));
        QVERIFY2(m_buses.system.start(), qPrintable(m_buses.system.error()));
    }

    // KDE Plasma: a wake-up a minute before the alarm, set once; set again
    // for the new time after a change and for the next day after the ring;
    // cleared when disarmed. Automatic suspend is never held.
    void kdeWakesTheComputer()
    {
        Rig rig(m_buses, PowerDevil | Portal | Logind);
        rig.clock.time = at(22, 0);
        rig.start();
        const auto schedules = [&] { return rig.powerDevil->callsOf("scheduleWakeup"); };
        QVERIFY(rig.watchUntil(Alarm, [&] { return schedules().size() == 1; }));
        const Call first = schedules().constFirst();
        QCOMPARE(first.interface, QStringLiteral("org.kde.Solid.PowerManagement"));
        // PowerDevil's scheduleWakeup(QString, QDBusObjectPath, qint64).
        QCOMPARE(first.signature, QStringLiteral("sox"));
        QCOMPARE(first.args[0].toString(), rig.session.baseService());
        QCOMPARE(qvariant_cast<QDBusObjectPath>(first.args[1]).path(), GuardPath);
        QCOMPARE(first.args[2].toLongLong(), utcSeconds(at(7, 4) + Tomorrow));
        for (int second = 0; second < 5; ++second) {
            rig.pass(1000);
            rig.watch(Alarm);
        }
        rig.watchAWhile(Alarm);
        QCOMPARE(rig.powerDevil->members(), QStringList{"scheduleWakeup"});

        // A change of the alarm: the old wake-up cleared, the new one set.
        QVERIFY(rig.watchUntil(QTime(6, 30), [&] { return schedules().size() == 2; }));
        QCOMPARE(rig.powerDevil->members(), (QStringList{"scheduleWakeup", "clearWakeup", "scheduleWakeup"}));
        QCOMPARE(rig.powerDevil->callsOf("clearWakeup").constFirst().args, QVariantList{100});
        QCOMPARE(rig.powerDevil->callsOf("clearWakeup").constFirst().signature, QStringLiteral("i"));
        QCOMPARE(schedules().constLast().args[2].toULongLong(), qulonglong(utcSeconds(at(6, 29) + Tomorrow)));

        // It rang: the next morning's.
        rig.clock.time = at(6, 30) + Tomorrow;
        QVERIFY(rig.watchUntil(QTime(6, 30), [&] { return schedules().size() == 3; }));
        QCOMPARE(rig.powerDevil->callsOf("clearWakeup").constLast().args, QVariantList{101});
        QCOMPARE(schedules().constLast().args[2].toULongLong(), qulonglong(utcSeconds(at(6, 29) + 2 * Tomorrow)));

        // Disarmed: cleared, nothing set.
        QVERIFY(rig.watchUntil(std::nullopt, [&] { return rig.powerDevil->callsOf("clearWakeup").size() == 3; }));
        QCOMPARE(rig.powerDevil->callsOf("clearWakeup").constLast().args, QVariantList{102});
        rig.watchAWhile(std::nullopt);
        QCOMPARE(schedules().size(), 3);
        QVERIFY(rig.portal->calls.isEmpty());
        QVERIFY(rig.longestWatchMs < PromptMs);
    }

    // A bus that answers only after the guard is made (DesktopBuses hands
    // it over then): nothing is asked before, and what is due by then is
    // asked on it, once.
    void busJoinsLate_data()
    {
        QTest::addColumn<int>("services");
        QTest::addColumn<bool>("lateSession");
        QTest::addColumn<QString>("member");
        QTest::newRow("session bus: PowerDevil's wake-up") << (PowerDevil | Logind) << true << "scheduleWakeup";
        QTest::newRow("session bus: the portal's hold") << (Portal | Logind) << true << "Inhibit";
        QTest::newRow("system bus: logind's inhibitor") << (PowerDevil | Logind) << false << "Inhibit";
    }
    void busJoinsLate()
    {
        QFETCH(int, services);
        QFETCH(bool, lateSession);
        QFETCH(QString, member);
        Rig rig(m_buses, services);
        rig.clock.time = at(22, 0); // within the hours suspend is held off
        rig.start(lateSession ? noBus() : rig.session, lateSession ? rig.system : noBus());
        FakeService *late = !lateSession ? rig.logind.get() : rig.powerDevil ? rig.powerDevil.get() : rig.portal.get();
        rig.watchAWhile(Alarm);
        QVERIFY(late->calls.isEmpty());

        if (lateSession)
            rig.guard->useSessionBus(rig.session);
        else
            rig.guard->useSystemBus(rig.system);
        QVERIFY(rig.watchUntil(Alarm, [&] { return !late->callsOf(member).isEmpty(); }));
        rig.watchAWhile(Alarm);
        QCOMPARE(late->callsOf(member).size(), 1);
        // The other bus was there from the start, and was used.
        if (lateSession)
            QCOMPARE(rig.logind->callsOf("Inhibit").size(), 1);
        else
            QCOMPARE(rig.powerDevil->callsOf("scheduleWakeup").size(), 1);
    }

    void kdeWakeClearedAtClose()
    {
        Rig rig(m_buses, PowerDevil);
        rig.start();
        QVERIFY(rig.watchUntil(Alarm, [&] { return !rig.powerDevil->calls.isEmpty(); }));
        rig.answersBack();
        rig.guard.reset();
        QTRY_COMPARE(rig.powerDevil->members(), (QStringList{"scheduleWakeup", "clearWakeup"}));
        QCOMPARE(rig.powerDevil->calls.constLast().args, QVariantList{100});
    }

    // The wake-up it used to wake the computer is not cleared afterwards.
    void usedWakeNotCleared()
    {
        Rig rig(m_buses, PowerDevil);
        rig.start();
        QVERIFY(rig.watchUntil(Alarm, [&] { return !rig.powerDevil->calls.isEmpty(); }));
        rig.answersBack();
        QDBusMessage callback = QDBusMessage::createMethodCall(rig.session.baseService(), GuardPath,
            QStringLiteral("org.kde.PowerManagement"), QStringLiteral("wakeupCallback"));
        callback << 100;
        const QDBusMessage answer = rig.powerDevil->connection().call(callback, QDBus::BlockWithGui, 5000);
        QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        rig.watch(std::nullopt);
        rig.watchAWhile(std::nullopt);
        QCOMPARE(rig.powerDevil->members(), QStringList{"scheduleWakeup"});
    }

    // The wake-up's callback is answered for the power management that set
    // it only: another connection on the session bus, or the service
    // restarted (a new owner of its name, which never set it), is refused
    // with an error, and the wake-up stays set (the Sleeping notice at the
    // next sleep says when the computer wakes). The one that set it uses it
    // up: the notice says the alarm will not ring.
    void onlyThePowerManagementCallsBack_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the power management") << "power management" << true;
        QTest::newRow("another connection") << "another" << false;
        QTest::newRow("the power management restarted") << "restarted" << false;
    }
    void onlyThePowerManagementCallsBack()
    {
        QFETCH(QString, caller);
        QFETCH(bool, taken);
        Rig rig(m_buses, PowerDevil | Logind);
        rig.clock.time = at(23, 0);
        rig.start();
        QTRY_COMPARE(rig.pipes.size(), size_t(1));
        QVERIFY(rig.watchUntil(Alarm, [&] { return rig.powerDevil->answered == 1; }));
        // Its answer back: the wake-up is set.
        QVERIFY(PrivateBus::reached(rig.powerDevil->connection(), rig.session.baseService()));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();

        std::unique_ptr<FakeService> other;
        if (caller == QLatin1String("restarted")) {
            rig.powerDevil.reset();
            other = std::make_unique<FakeService>(m_buses.session, QStringLiteral("org.kde.Solid.PowerManagement"),
                QStringLiteral("/org/kde/Solid/PowerManagement"));
        } else if (caller == QLatin1String("another")) {
            other = std::make_unique<FakeService>(
                m_buses.session, QStringLiteral("org.tovaro.Other"), QStringLiteral("/"));
        }
        const QDBusConnection from = other ? other->connection() : rig.powerDevil->connection();
        QDBusMessage callback = QDBusMessage::createMethodCall(rig.session.baseService(), GuardPath,
            QStringLiteral("org.kde.PowerManagement"), QStringLiteral("wakeupCallback"));
        callback << 100; // the cookie the power management gave
        const QDBusMessage answer = from.call(callback, QDBus::BlockWithGui, 5000);
        if (taken) {
            QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        } else {
            QCOMPARE(answer.type(), QDBusMessage::ErrorMessage);
            QCOMPARE(answer.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        }

        rig.sendPrepareForSleep(true);
        QTRY_VERIFY(!rig.pipes[0]->held());
        const auto sleeping = rig.notices.shownOf(Notices::Kind::Sleeping);
        QCOMPARE(sleeping.size(), 1);
        QCOMPARE(sleeping.constFirst().body,
            taken ? QStringLiteral("電腦睡眠時，07:05 的鬧鐘不會響。")
                  : QStringLiteral("電腦會在 07:04 醒來，鬧鐘照常響"));
    }

    // Where the computer cannot be woken: automatic suspend held off from ten
    // hours before the alarm until it rings, by the first service there that
    // takes it; let go when disarmed and at close.
    void stayAwake_data()
    {
        QTest::addColumn<int>("services");
        QTest::addColumn<int>("refusing");
        QTest::addColumn<int>("silent");
        QTest::addColumn<int>("holder");
        QTest::newRow("portal") << (Portal | Gnome | KdeInhibit) << 0 << 0 << int(Portal);
        QTest::newRow("GNOME without a portal") << (Gnome | KdeInhibit) << 0 << 0 << int(Gnome);
        QTest::newRow("KDE's inhibitor alone") << int(KdeInhibit) << 0 << 0 << int(KdeInhibit);
        QTest::newRow("the portal refuses") << (Portal | Gnome) << int(Portal) << 0 << int(Gnome);
        QTest::newRow("the portal never answers") << (Portal | KdeInhibit) << 0 << int(Portal) << int(KdeInhibit);
        QTest::newRow("the wake-up refused") << (PowerDevil | Portal) << int(PowerDevil) << 0 << int(Portal);
        QTest::newRow("the wake-up never answered") << (PowerDevil | Gnome) << 0 << int(PowerDevil) << int(Gnome);
    }
    void stayAwake()
    {
        QFETCH(int, services);
        QFETCH(int, refusing);
        QFETCH(int, silent);
        QFETCH(int, holder);
        Rig rig(m_buses, services);
        for (auto [flag, service] : {std::pair{PowerDevil, rig.powerDevil.get()}, {Portal, rig.portal.get()}})
            if (service && (refusing & flag))
                service->answer = FakeService::Answer::Refuse;
            else if (service && (silent & flag))
                service->answer = FakeService::Answer::Never;
        FakeService *held = holder == Portal ? rig.portal.get()
            : holder == Gnome                ? rig.gnome.get()
                                             : rig.kdeInhibit.get();
        const auto inhibits = [&] { return held->callsOf("Inhibit"); };
        // What each service is asked, and how it is let go.
        const QVariantList asked = holder == Portal ? QVariantList{QString(), 4u, QVariantMap{{"reason", Reason}}}
            : holder == Gnome                       ? QVariantList{"org.tovaro.Tovaro", 0u, Reason, 4u}
                                                    : QVariantList{"org.tovaro.Tovaro", Reason};
        const QString release = holder == Portal ? "Close" : holder == Gnome ? "Uninhibit" : "UnInhibit";
        const auto released = [&] { return held->callsOf(release); };
        const auto checkRelease = [&](int n) {
            QCOMPARE(released().size(), n);
            if (holder == Portal)
                QCOMPARE(released().constLast().path,
                    QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t%1").arg(n));
            else
                QCOMPARE(released().constLast().args, QVariantList{99u + n});
        };

        rig.clock.time = at(21, 4, 59);
        rig.start();
        rig.watchAWhile(Alarm);
        QVERIFY(inhibits().isEmpty());

        rig.clock.time = at(21, 5);
        QVERIFY(rig.watchUntil(Alarm, [&] { return !inhibits().isEmpty(); }));
        QCOMPARE(inhibits().constFirst().args, asked);
        QCOMPARE(inhibits().constFirst().signature,
            QString::fromLatin1(holder == Portal ? "sua{sv}"
                    : holder == Gnome            ? "susu"
                                                 : "ss"));
        if (holder == Portal)
            QCOMPARE(inhibits().constFirst().interface, QStringLiteral("org.freedesktop.portal.Inhibit"));
        rig.clock.time = at(7, 4, 59) + Tomorrow;
        rig.watchAWhile(Alarm);
        QVERIFY(released().isEmpty());
        QCOMPARE(inhibits().size(), 1);

        // It rings: let go.
        rig.clock.time = at(7, 5) + Tomorrow;
        QVERIFY(rig.watchUntil(Alarm, [&] { return !released().isEmpty(); }));
        checkRelease(1);
        rig.clock.time = at(21, 4) + Tomorrow;
        rig.watchAWhile(Alarm);
        QCOMPARE(inhibits().size(), 1);

        // The next evening: held again; disarmed, let go at once.
        rig.clock.time = at(21, 5) + Tomorrow;
        QVERIFY(rig.watchUntil(Alarm, [&] { return inhibits().size() == 2; }));
        rig.answersBack();
        rig.watch(std::nullopt);
        QTRY_COMPARE(released().size(), 2);
        checkRelease(2);

        // Armed again and changed: the hold is taken again for the new time.
        QVERIFY(rig.watchUntil(Alarm, [&] { return inhibits().size() == 3; }));
        rig.answersBack();
        QVERIFY(rig.watchUntil(QTime(6, 0), [&] { return inhibits().size() == 4; }));
        checkRelease(3);
        QVERIFY(inhibits().constLast().args.contains(QStringLiteral("06:00 的鬧鐘響之前，不讓電腦自動睡眠"))
            || inhibits().constLast().args.contains(QVariantMap{{"reason", "06:00 的鬧鐘響之前，不讓電腦自動睡眠"}}));

        // The program closes.
        rig.answersBack();
        rig.guard.reset();
        QTRY_COMPARE(released().size(), 4);
        checkRelease(4);

        // The services after the holder are never asked.
        if (holder == Portal && rig.gnome)
            QVERIFY(rig.gnome->calls.isEmpty());
        if (holder != KdeInhibit && rig.kdeInhibit)
            QVERIFY(rig.kdeInhibit->calls.isEmpty());
        QVERIFY(rig.longestWatchMs < PromptMs);
    }

    // No service on either bus, or no bus at all: nothing is held, nothing
    // waits, and a sleep through the alarm is still told of, seen from the
    // clocks.
    void noServices_data()
    {
        QTest::addColumn<bool>("buses");
        QTest::newRow("buses without services") << true;
        QTest::newRow("no buses") << false;
    }
    void noServices()
    {
        QFETCH(bool, buses);
        Rig rig(m_buses, 0);
        if (!buses) {
            rig.session = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-session");
            rig.system = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-system");
            QVERIFY(!rig.session.isConnected());
        }
        rig.clock.time = at(23, 0);
        rig.start();
        rig.watchAWhile(Alarm);
        rig.sleep(8 * MsecsPerHour + 30 * MsecsPerMinute);
        rig.watch(Alarm);
        rig.watchAWhile(Alarm);
        QCOMPARE(rig.notices.history.size(), 1);
        QCOMPARE(rig.notices.history.constFirst().kind, Notices::Kind::Missed);
        QCOMPARE(rig.notices.history.constFirst().body,
            QStringLiteral("07:05 的鬧鐘沒有響：電腦在 23:00 睡眠，07:30 才醒來。"));
        QVERIFY(rig.longestWatchMs < PromptMs);
    }

    // Every service there but none answers: each watch returns at once, the
    // guard passes over each, and closes with its calls still out.
    void servicesThatNeverAnswer()
    {
        Rig rig(m_buses, PowerDevil | Portal | Gnome | KdeInhibit | Logind);
        for (FakeService *service :
            {rig.powerDevil.get(), rig.portal.get(), rig.gnome.get(), rig.kdeInhibit.get(), rig.logind.get()})
            service->answer = FakeService::Answer::Never;
        rig.clock.time = at(23, 0);
        rig.start();
        QVERIFY(rig.watchUntil(
            Alarm, [&] { return !rig.kdeInhibit->calls.isEmpty(); }, 20 * CallTimeoutMs));
        for (FakeService *service : {rig.powerDevil.get(), rig.portal.get(), rig.gnome.get(), rig.logind.get()})
            QCOMPARE(service->calls.size(), 1);
        rig.watch(QTime(8, 0));
        rig.guard.reset();
        QVERIFY(rig.longestWatchMs < PromptMs);
        QVERIFY(rig.notices.history.isEmpty());
    }

    // A sleep logind announces: the notice before it while the alarm is
    // pending, saying when the computer wakes where a wake-up is set, else
    // that the alarm will not ring; the sleep is let go either way,
    // and the guard asks to hear the next one when the computer is back.
    void sleepComing_data()
    {
        QTest::addColumn<int>("services");
        QTest::addColumn<bool>("armed");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<QString>("body");
        const QString unwoken = QStringLiteral("電腦睡眠時，07:05 的鬧鐘不會響。");
        QTest::newRow("a wake-up set") << (Logind | PowerDevil) << true << true
                                       << QStringLiteral("電腦會在 07:04 醒來，鬧鐘照常響");
        QTest::newRow("kept awake, no wake-up") << (Logind | Portal) << true << true << unwoken;
        QTest::newRow("no service for it") << int(Logind) << true << true << unwoken;
        QTest::newRow("the wake-up refused") << (Logind | PowerDevil) << true << true << unwoken;
        QTest::newRow("disarmed") << (Logind | PowerDevil) << false << false << QString();
    }
    void sleepComing()
    {
        QFETCH(int, services);
        QFETCH(bool, armed);
        QFETCH(bool, notice);
        QFETCH(QString, body);
        Rig rig(m_buses, services);
        const bool woken = body.startsWith(QStringLiteral("電腦會在"));
        if (rig.powerDevil && notice && !woken)
            rig.powerDevil->answer = FakeService::Answer::Refuse;
        const std::optional<QTime> alarm = armed ? std::optional(Alarm) : std::nullopt;
        rig.clock.time = at(23, 0);
        rig.start();
        QTRY_COMPARE(rig.pipes.size(), size_t(1));
        const Call inhibit = rig.logind->calls.constFirst();
        QCOMPARE(inhibit.interface, QStringLiteral("org.freedesktop.login1.Manager"));
        QCOMPARE(inhibit.member, QStringLiteral("Inhibit"));
        QCOMPARE(inhibit.args.size(), 4);
        QCOMPARE(inhibit.args[0].toString(), QStringLiteral("sleep"));
        QCOMPARE(inhibit.args[1].toString(), QStringLiteral("Tovaro"));
        QVERIFY(!inhibit.args[2].toString().isEmpty());
        QCOMPARE(inhibit.args[3].toString(), QStringLiteral("delay"));
        if (woken)
            QVERIFY(rig.watchUntil(alarm, [&] { return !rig.powerDevil->calls.isEmpty(); }));
        rig.watchAWhile(alarm);
        QVERIFY(rig.pipes[0]->held());

        rig.sendPrepareForSleep(true);
        QTRY_VERIFY(!rig.pipes[0]->held());
        if (notice) {
            QCOMPARE(rig.notices.history.size(), 1);
            QCOMPARE(rig.notices.history.constFirst().kind, Notices::Kind::Sleeping);
            QCOMPARE(rig.notices.history.constFirst().summary, QStringLiteral("電腦即將睡眠"));
            QCOMPARE(rig.notices.history.constFirst().body, body);
        } else {
            QVERIFY(rig.notices.history.isEmpty());
        }

        rig.sleep(MsecsPerHour);
        rig.sendPrepareForSleep(false);
        QTRY_COMPARE(rig.pipes.size(), size_t(2));
        QTRY_VERIFY(rig.pipes[1]->held());
        QVERIFY(rig.notices.withdrawals.contains(Notices::Kind::Sleeping));
        rig.watch(alarm);
        QCOMPARE(rig.notices.shownOf(Notices::Kind::Missed).size(), 0);
    }

    // A resume, heard from logind or seen from the clocks alone: after the
    // alarm's minute, the Missed notice, once; before it, none.
    void resume_data()
    {
        QTest::addColumn<bool>("logind");
        QTest::addColumn<LocalTime>("woke");
        QTest::addColumn<QString>("missed");
        const QString after = QStringLiteral("07:05 的鬧鐘沒有響：電腦在 23:00 睡眠，07:30 才醒來。");
        QTest::newRow("logind, after the alarm") << true << at(7, 30) + Tomorrow << after;
        QTest::newRow("clocks, after the alarm") << false << at(7, 30) + Tomorrow << after;
        QTest::newRow("logind, before it") << true << at(6, 50) + Tomorrow << QString();
        QTest::newRow("clocks, before it") << false << at(6, 50) + Tomorrow << QString();
        QTest::newRow("clocks, in its minute") << false << at(7, 5, 1) + Tomorrow << QString();
    }
    void resume()
    {
        QFETCH(bool, logind);
        QFETCH(LocalTime, woke);
        QFETCH(QString, missed);
        Rig rig(m_buses, logind ? Logind : 0);
        rig.clock.time = at(23, 0);
        rig.start();
        if (logind)
            QTRY_COMPARE(rig.pipes.size(), size_t(1));
        rig.watchAWhile(Alarm);
        if (logind) {
            rig.sendPrepareForSleep(true);
            QTRY_VERIFY(!rig.pipes[0]->held());
        }
        rig.sleep(woke - rig.clock.time);
        if (logind) {
            rig.sendPrepareForSleep(false);
            QTRY_COMPARE(rig.pipes.size(), size_t(2));
            // Told before the first tick after it.
            QCOMPARE(rig.notices.shownOf(Notices::Kind::Missed).size(), missed.isEmpty() ? 0 : 1);
        }
        // The clocks show the same sleep at the next ticks: told once.
        rig.watch(Alarm);
        for (int second = 0; second < 3; ++second) {
            rig.pass(1000);
            rig.watch(Alarm);
        }
        const auto shown = rig.notices.shownOf(Notices::Kind::Missed);
        if (missed.isEmpty()) {
            QVERIFY(shown.isEmpty());
        } else {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown.constFirst().summary, QStringLiteral("鬧鐘沒有響"));
            QCOMPARE(shown.constFirst().body, missed);
        }
    }
};

QTEST_GUILESS_MAIN(TestSleepGuard)
#include "tst_sleepguard.moc"
