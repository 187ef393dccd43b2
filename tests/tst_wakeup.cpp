// SPDX-License-Identifier: GPL-3.0-or-later
// The computer woken for its alarm on every desktop, and kept awake with its
// lid closed until the ring is over: the sleep guard against KDE Plasma's
// power management, the user's systemd, the portal and logind with a lid,
// each played by the test on a bus of its own (one for the session, one for
// the system) and recording every call with its signature. The clocks are
// set by hand; nobody sleeps.

#include "support/BusServices.h"
#include "support/FakeServices.h"
#include "support/PrivateBus.h"
#include "support/SleepGuardRig.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

// The guard's calls are given up after this in the tests: long enough for
// a loaded machine's answers, short for the services that never answer.
constexpr int CallTimeoutMs = 1000;
// A watch() that waits for a service would take at least the call timeout.
constexpr qint64 PromptMs = CallTimeoutMs / 2;
const QTime Alarm(7, 5);
const LocalTime Tomorrow = MsecsPerDay;
// The day after the tests' ordinary day, as a calendar reads it.
const QString TomorrowsDate = QStringLiteral("2024-10-05");

const QString Wakes = QStringLiteral("電腦會在 07:04 醒來，鬧鐘照常響");
const QString WillNotRing = QStringLiteral("電腦睡眠時，07:05 的鬧鐘不會響。");

// The methods of the published interfaces, with their signatures: what the
// real services take. A call with another signature finds no such method.
const QMap<QString, QString> Published{
    {QStringLiteral("Subscribe"), QString()},
    {QStringLiteral("StartTransientUnit"), QStringLiteral("ssa(sv)a(sa(sv))")},
    {QStringLiteral("StopUnit"), QStringLiteral("ss")},
    {QStringLiteral("ResetFailedUnit"), QStringLiteral("s")},
    {QStringLiteral("GetUnit"), QStringLiteral("s")},
    {QStringLiteral("GetAll"), QStringLiteral("s")},
    {QStringLiteral("Inhibit"), QStringLiteral("ssss")},
    {QStringLiteral("scheduleWakeup"), QStringLiteral("sox")},
    {QStringLiteral("clearWakeup"), QStringLiteral("i")},
};

void checkSignatures(const QList<Call> &calls)
{
    for (const Call &call : calls) {
        QVERIFY2(Published.contains(call.member), qPrintable(call.member));
        QCOMPARE(call.signature, Published.value(call.member));
    }
}

QString timerName()
{
    return SystemdWake::unitFor(QCoreApplication::applicationFilePath(), ::getuid()) + QStringLiteral(".timer");
}
QString serviceName()
{
    return SystemdWake::unitFor(QCoreApplication::applicationFilePath(), ::getuid()) + QStringLiteral(".service");
}

// Seconds since the epoch of a local time of the tests' day after next, in
// a zone (Qt's zone database, not the C library the guard reads).
qint64 utcOf(const QString &date, QTime time, const QByteArray &zone)
{
    return QDateTime(QDate::fromString(date, Qt::ISODate), time, QTimeZone(zone)).toSecsSinceEpoch();
}

enum Service { PowerDevil = 1, Portal = 2, Systemd = 4, Logind = 8 };

class Rig : public SleepGuardRig
{
public:
    Rig(const GuardBuses &buses, int services, int version = 254) : SleepGuardRig(buses, CallTimeoutMs)
    {
        clock.time = at(23, 0);
        if (services & PowerDevil) {
            powerDevil = std::make_unique<FakeService>(buses.session, QStringLiteral("org.kde.Solid.PowerManagement"),
                QStringLiteral("/org/kde/Solid/PowerManagement"));
            auto next = std::make_shared<uint>(100);
            powerDevil->reply = [next](const QDBusMessage &message) {
                if (message.member() == QLatin1String("clearWakeup"))
                    return QVariantList();
                return QVariantList{QVariant::fromValue((*next)++)};
            };
        }
        if (services & Portal) {
            portal = std::make_unique<FakeService>(buses.session, QStringLiteral("org.freedesktop.portal.Desktop"),
                QStringLiteral("/org/freedesktop/portal/desktop"));
            portal->reply = [](const QDBusMessage &message) {
                if (message.member() != QLatin1String("Inhibit"))
                    return QVariantList();
                return QVariantList{QVariant::fromValue(
                    QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t1")))};
            };
        }
        if (services & Systemd)
            systemd = std::make_unique<FakeUserManager>(buses.session, version);
        if (services & Logind)
            logind = std::make_unique<FakeLogind>(buses.system);
    }
    ~Rig() { guard.reset(); }

    // The computer awake, a tick a second, until `until`; the ring sounds
    // meanwhile or not.
    void awakeUntil(LocalTime until, bool ringing = false)
    {
        while (clock.time < until) {
            pass(std::min<qint64>(1000, until - clock.time));
            watch(Alarm, ringing);
        }
    }
    void asleepUntil(LocalTime until) { sleep(until - clock.time); }

    // A timer of ours, waiting, as the manager keeps it.
    bool timerWaiting() const
    {
        const auto unit = systemd->units.find(timerName());
        return unit != systemd->units.end() && unit->subState == QLatin1String("waiting");
    }
    // The same, with its state asked by the guard: the guard has heard.
    bool timerTaken() const { return timerWaiting() && !systemd->callsOf("GetAll").isEmpty(); }
    QString calendarOfTimer() const
    {
        const QVariantList timers = systemd->units.value(timerName()).properties.value("TimersCalendar").toList();
        return timers.size() == 1 ? timers.constFirst().toList().value(1).toString() : QString();
    }
    std::optional<QString> sleepingBody() const
    {
        const auto shown = notices.shown(Notices::Kind::Sleeping);
        return shown ? std::optional(shown->body) : std::nullopt;
    }

    std::unique_ptr<FakeService> powerDevil, portal;
    std::unique_ptr<FakeUserManager> systemd;
    std::unique_ptr<FakeLogind> logind;
};

void setZone(const char *zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class TestWakeup : public QObject
{
    Q_OBJECT

    GuardBuses m_buses;

private slots:
    void initTestCase()
    {
        for (const char *zone : {"Asia/Taipei", "Asia/Tokyo"})
            if (!QTimeZone(QByteArray(zone)).isValid())
                QSKIP("the zones are not installed (tzdata)");
        setZone("Asia/Taipei");
        QVERIFY2(m_buses.session.start(), qPrintable(m_buses.session.error()));
        QVERIFY2(m_buses.system.start(), qPrintable(m_buses.system.error()));
    }
    void cleanup() { setZone("Asia/Taipei"); }

    // The timer's name: one per user and per install of the program.
    void unitNames()
    {
        const QString mine = SystemdWake::unitFor(QStringLiteral("/home/a/.local/lib/tovaro/tovaro"), 1000);
        QVERIFY(mine.startsWith(QStringLiteral("tovaro-wake-1000-")));
        QCOMPARE(SystemdWake::unitFor(QStringLiteral("/home/a/.local/lib/tovaro/tovaro"), 1000), mine);
        QVERIFY(SystemdWake::unitFor(QStringLiteral("/home/a/.local/lib/tovaro/tovaro"), 1001) != mine);
        QVERIFY(SystemdWake::unitFor(QStringLiteral("/home/a/build/dev/tovaro"), 1000) != mine);
        // Only the characters a unit's name may hold.
        for (const QChar c : mine)
            QVERIFY(c.isLetterOrNumber() || c == QLatin1Char('-'));
    }

    // Each desktop: who wakes the computer, whether automatic suspend is
    // held off, and what the notice before a sleep says.
    void desktops_data()
    {
        QTest::addColumn<int>("services");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("manager"); // "answers", "never answers", "loses its signals"
        QTest::addColumn<QString>("waker");   // "PowerDevil", "systemd", "" for none
        const int gnome = Portal | Logind;
        QTest::newRow("KDE") << (PowerDevil | Systemd | gnome) << 254 << "answers"
                             << "PowerDevil";
        QTest::newRow("GNOME with systemd 254") << (Systemd | gnome) << 254 << "answers"
                                                << "systemd";
        QTest::newRow("GNOME with systemd 252") << (Systemd | gnome) << 252 << "answers"
                                                << "";
        QTest::newRow("no manager") << gnome << 0 << "answers"
                                    << "";
        QTest::newRow("a manager that never answers") << (Systemd | gnome) << 254 << "never answers"
                                                      << "";
        // The job's end not heard: the timer's state tells.
        QTest::newRow("a manager that loses its signals") << (Systemd | gnome) << 254 << "loses its signals"
                                                          << "systemd";
    }
    void desktops()
    {
        QFETCH(int, services);
        QFETCH(int, version);
        QFETCH(QString, manager);
        QFETCH(QString, waker);
        Rig rig(m_buses, services, version);
        if (rig.systemd && manager == QLatin1String("never answers"))
            rig.systemd->answer = FakeUserManager::Answer::Never;
        if (rig.systemd && manager == QLatin1String("loses its signals"))
            rig.systemd->endsJobs = false;
        rig.start();
        if (rig.systemd && version >= 254 && manager != QLatin1String("never answers")
            && waker != QLatin1String("PowerDevil")) {
            // The job's end, heard, brings the look at the timer's state at
            // once, with no tick needed; lost, it waits for the ticks.
            QVERIFY(rig.watchUntil(Alarm, [&] { return !rig.systemd->callsOf("StartTransientUnit").isEmpty(); }));
            for (int round = 0; round < 8; ++round)
                reachAll(rig.session, {QStringLiteral("org.freedesktop.systemd1")});
            QCOMPARE(rig.systemd->callsOf("GetUnit").size(), manager == QLatin1String("answers") ? 1 : 0);
        }
        const auto held = [&] { return !rig.portal->callsOf("Inhibit").isEmpty(); };
        const auto settled = waker == QLatin1String("PowerDevil")
            ? std::function([&] { return !rig.powerDevil->callsOf("scheduleWakeup").isEmpty(); })
            : waker == QLatin1String("systemd") ? std::function([&] { return rig.timerTaken(); })
                                                : std::function(held);
        QVERIFY(rig.watchUntil(Alarm, settled, 20 * CallTimeoutMs));
        rig.watchAWhile(Alarm);

        // Automatic suspend is held off only where nobody wakes the computer.
        QCOMPARE(held(), waker.isEmpty());
        if (rig.systemd) {
            checkSignatures(rig.systemd->calls);
            const QList<Call> starts = rig.systemd->callsOf("StartTransientUnit");
            if (waker == QLatin1String("PowerDevil") || manager == QLatin1String("never answers")) {
                // PowerDevil first; a silent manager is asked once and
                // passed over.
                QVERIFY(starts.isEmpty());
            } else {
                QCOMPARE(starts.size(), 1);
                QCOMPARE(starts[0].args[0].toString(), timerName());
                QCOMPARE(starts[0].args[1].toString(), QStringLiteral("fail"));
                // The manager's subscription comes before, so that JobRemoved is sent.
                QCOMPARE(rig.systemd->members().constFirst(), QStringLiteral("Subscribe"));
            }
            if (waker == QLatin1String("systemd")) {
                const FakeUserManager::Unit timer = rig.systemd->units.value(timerName());
                QCOMPARE(rig.calendarOfTimer(), TomorrowsDate + QStringLiteral(" 07:04:00 Asia/Taipei"));
                QCOMPARE(timer.types.value("TimersCalendar"), QStringLiteral("a(ss)"));
                QCOMPARE(timer.properties.value("TimersCalendar").toList().constFirst().toList().value(0).toString(),
                    QStringLiteral("OnCalendar"));
                QCOMPARE(timer.types.value("WakeSystem"), QStringLiteral("b"));
                QCOMPARE(timer.properties.value("WakeSystem"), QVariant(true));
                QCOMPARE(timer.properties.value("Persistent"), QVariant(false));
                QCOMPARE(timer.types.value("AccuracyUSec"), QStringLiteral("t"));
                // All the timer starts is a service that does nothing.
                QVERIFY(rig.systemd->services.contains(serviceName()));
                const FakeUserManager::Unit service = rig.systemd->services.value(serviceName());
                QCOMPARE(service.types.value("ExecStart"), QStringLiteral("a(sasb)"));
                QCOMPARE(service.properties.value("ExecStart"),
                    QVariant(QVariantList{QVariantList{"/bin/true", QStringList{"/bin/true"}, false}}));
                // Its state was asked after the job's end.
                QCOMPARE(rig.systemd->members().mid(rig.systemd->members().indexOf("StartTransientUnit")),
                    (QStringList{"StartTransientUnit", "GetUnit", "GetAll"}));
            }
            if (version == 252) {
                // The timer that failed is let go: nothing of ours stays loaded.
                QCOMPARE(rig.systemd->members().constLast(), QStringLiteral("ResetFailedUnit"));
                QVERIFY(rig.systemd->units.isEmpty());
                QVERIFY(rig.systemd->services.isEmpty());
            }
        }
        if (rig.powerDevil)
            QCOMPARE(rig.powerDevil->callsOf("scheduleWakeup").constFirst().args[2].toLongLong(),
                utcOf(TomorrowsDate, QTime(7, 4), "Asia/Taipei"));

        // A sleep: the notice says when the computer wakes, or that the
        // alarm will not ring.
        rig.logind->sendPrepareForSleep(true);
        QTRY_VERIFY(rig.sleepingBody());
        QCOMPARE(*rig.sleepingBody(), waker.isEmpty() ? WillNotRing : Wakes);
        QVERIFY(rig.longestWatchMs < PromptMs);
    }

    // The timer follows every change: the old one stopped, a new one started.
    void timerFollows_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("calendar");
        QTest::newRow("the alarm changed") << "alarm" << TomorrowsDate + " 06:29:00 Asia/Taipei";
        QTest::newRow("its minute began") << "rang"
                                          << "2024-10-06 07:04:00 Asia/Taipei";
        QTest::newRow("the time zone changed, the alarm's local time the same")
            << "zone" << TomorrowsDate + " 07:04:00 Asia/Tokyo";
        QTest::newRow("the clock set") << "clock" << TomorrowsDate + " 07:04:00 Asia/Taipei";
    }
    void timerFollows()
    {
        QFETCH(QString, change);
        QFETCH(QString, calendar);
        Rig rig(m_buses, Systemd | Portal | Logind);
        rig.start();
        QVERIFY(rig.watchUntil(Alarm, [&] { return rig.timerTaken(); }));
        rig.answersBack();
        const int before = int(rig.systemd->calls.size());

        std::optional<QTime> alarm = Alarm;
        if (change == QLatin1String("alarm"))
            alarm = QTime(6, 30);
        else if (change == QLatin1String("rang")) {
            rig.asleepUntil(at(7, 4, 59) + Tomorrow);
            rig.awakeUntil(at(7, 5) + Tomorrow);
        } else if (change == QLatin1String("zone"))
            setZone("Asia/Tokyo");
        else
            rig.clock.time += MsecsPerHour; // set by hand, the steady clocks unmoved
        QVERIFY(rig.watchUntil(alarm, [&] { return rig.systemd->callsOf("StartTransientUnit").size() == 2; }));
        QVERIFY(rig.watchUntil(alarm, [&] { return rig.timerTaken(); }));
        QCOMPARE(rig.calendarOfTimer(), calendar);
        QCOMPARE(rig.systemd->units.size(), 1);
        const QStringList after = rig.systemd->members().mid(before);
        QCOMPARE(after.mid(0, 3), (QStringList{"StopUnit", "ResetFailedUnit", "StartTransientUnit"}));
        QCOMPARE(
            rig.systemd->callsOf("StopUnit").constLast().args, (QVariantList{timerName(), QStringLiteral("replace")}));
        checkSignatures(rig.systemd->calls);
        // With a wake-up set all along, suspend was never held off.
        QVERIFY(rig.portal->calls.isEmpty());
        QVERIFY(rig.longestWatchMs < PromptMs);
    }

    // A change of time zone that keeps the alarm's local time moves
    // PowerDevil's wake-up too.
    void powerDevilFollowsTheZone()
    {
        Rig rig(m_buses, PowerDevil);
        rig.start();
        const auto schedules = [&] { return rig.powerDevil->callsOf("scheduleWakeup"); };
        QVERIFY(rig.watchUntil(Alarm, [&] { return schedules().size() == 1; }));
        rig.answersBack();
        setZone("Asia/Tokyo");
        QVERIFY(rig.watchUntil(Alarm, [&] { return schedules().size() == 2; }));
        QCOMPARE(schedules().constLast().args[2].toLongLong(), utcOf(TomorrowsDate, QTime(7, 4), "Asia/Tokyo"));
        QCOMPARE(rig.powerDevil->members(), (QStringList{"scheduleWakeup", "clearWakeup", "scheduleWakeup"}));
        checkSignatures(rig.powerDevil->calls);
    }

    // Disarmed or closed, the wake-up goes: also one whose answer comes
    // after the close.
    void wakeStopped_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("services");
        QTest::newRow("disarmed") << "disarmed" << int(Systemd);
        QTest::newRow("the window closed") << "closed" << int(Systemd);
        QTest::newRow("closed while the start's answer is on its way") << "pending" << int(Systemd);
        QTest::newRow("KDE: closed while the answer is on its way") << "pending" << int(PowerDevil);
    }
    void wakeStopped()
    {
        QFETCH(QString, how);
        QFETCH(int, services);
        Rig rig(m_buses, services);
        if (rig.systemd && how == QLatin1String("pending"))
            rig.systemd->holding = {QStringLiteral("StartTransientUnit")};
        if (rig.powerDevil && how == QLatin1String("pending"))
            rig.powerDevil->answer = FakeService::Answer::Later;
        rig.start();
        if (rig.powerDevil) {
            QVERIFY(rig.watchUntil(Alarm, [&] { return !rig.powerDevil->calls.isEmpty(); }));
            rig.guard.reset();
            rig.powerDevil->answer = FakeService::Answer::Reply;
            rig.powerDevil->answerHeld();
            QTRY_COMPARE(rig.powerDevil->members(), (QStringList{"scheduleWakeup", "clearWakeup"}));
            QCOMPARE(rig.powerDevil->calls.constLast().args, QVariantList{100});
            return;
        }
        if (how == QLatin1String("pending"))
            QVERIFY(rig.watchUntil(Alarm, [&] { return !rig.systemd->callsOf("StartTransientUnit").isEmpty(); }));
        else
            QVERIFY(rig.watchUntil(Alarm, [&] { return !rig.systemd->callsOf("GetAll").isEmpty(); }));
        rig.watchAWhile(Alarm);
        const int before = int(rig.systemd->calls.size());
        if (how == QLatin1String("disarmed")) {
            QVERIFY(rig.watchUntil(std::nullopt, [&] { return rig.systemd->units.isEmpty(); }));
            rig.watchAWhile(std::nullopt);
        } else {
            rig.guard.reset();
            rig.systemd->answerHeld();
            QTRY_VERIFY(rig.systemd->units.isEmpty());
        }
        QCOMPARE(rig.systemd->members().mid(before), (QStringList{"StopUnit", "ResetFailedUnit"}));
        QCOMPARE(
            rig.systemd->callsOf("StopUnit").constLast().args, (QVariantList{timerName(), QStringLiteral("replace")}));
        QCOMPARE(rig.systemd->callsOf("StartTransientUnit").size(), 1);
        QVERIFY(rig.systemd->services.isEmpty());
    }

    // Woken with the lid closed, or awake: the lid's switch (and the idle
    // action) is held from the resume or from the minute before the alarm
    // until the ring is over; a refusal is taken as it is.
    void lid_data()
    {
        QTest::addColumn<QString>("wake");       // "logind", "clocks", "awake"
        QTest::addColumn<LocalTime>("resumed");  // when it woke, or when the guard started awake
        QTest::addColumn<LocalTime>("heldFrom"); // when the lid is first held
        QTest::addColumn<bool>("refused");
        const LocalTime minute = at(7, 5) + Tomorrow;
        const LocalTime before = minute - MsecsPerMinute;
        QTest::newRow("woken a minute before") << "logind" << before << before << false;
        QTest::newRow("woken, seen from the clocks") << "clocks" << before << before << false;
        QTest::newRow("woken five minutes before")
            << "logind" << minute - 5 * MsecsPerMinute << minute - 5 * MsecsPerMinute << false;
        QTest::newRow("woken earlier: from the minute before")
            << "logind" << minute - 20 * MsecsPerMinute << before << false;
        QTest::newRow("awake: from the minute before") << "awake" << minute - 3 * MsecsPerMinute << before << false;
        QTest::newRow("refused (polkit)") << "logind" << before << LocalTime(0) << true;
    }
    void lid()
    {
        QFETCH(QString, wake);
        QFETCH(LocalTime, resumed);
        QFETCH(LocalTime, heldFrom);
        QFETCH(bool, refused);
        Rig rig(m_buses, Systemd | Logind);
        rig.logind->refusesBlock = refused;
        const LocalTime minute = at(7, 5) + Tomorrow;
        if (wake == QLatin1String("awake"))
            rig.clock.time = resumed;
        rig.start();
        QVERIFY(rig.watchUntil(Alarm, [&] { return rig.timerTaken() && !rig.logind->calls.isEmpty(); }));
        rig.watchAWhile(Alarm); // the timer's state back
        const auto lidHeld = [&] { return rig.logind->blocked(QStringLiteral("handle-lid-switch")); };
        const auto blockCalls = [&] {
            int n = 0;
            for (const Call &call : rig.logind->callsOf("Inhibit"))
                n += call.args.value(3).toString() == QLatin1String("block");
            return n;
        };

        if (wake == QLatin1String("logind")) {
            rig.logind->sendPrepareForSleep(true);
            QTRY_VERIFY(rig.sleepingBody());
            QCOMPARE(*rig.sleepingBody(), Wakes);
            rig.asleepUntil(resumed);
            rig.logind->sendPrepareForSleep(false);
            QTRY_VERIFY(!rig.sleepingBody());
        } else if (wake == QLatin1String("clocks")) {
            rig.asleepUntil(resumed);
        }
        rig.watchAWhile(Alarm);
        if (heldFrom == resumed)
            QTRY_VERIFY(lidHeld()); // logind's answer, with the descriptor, may come late on a busy machine
        else
            QVERIFY(!lidHeld());
        if (heldFrom > resumed) {
            rig.awakeUntil(heldFrom - 1000);
            rig.watchAWhile(Alarm);
            QVERIFY(!lidHeld());
            QCOMPARE(blockCalls(), 0);
            rig.awakeUntil(heldFrom);
        }
        QTRY_COMPARE(blockCalls(), 1);
        if (!refused) {
            QTRY_VERIFY(lidHeld());
            // The idle action too, never a sleep asked for.
            QVERIFY(rig.logind->blocked(QStringLiteral("idle")));
            QVERIFY(!rig.logind->blocked(QStringLiteral("sleep")));
            const FakeLogind::Inhibitor block = rig.logind->inhibitorsIn(QStringLiteral("block")).constFirst();
            QCOMPARE(block.what, QStringLiteral("idle:handle-lid-switch"));
            QCOMPARE(block.who, QStringLiteral("Tovaro"));
            QVERIFY(!block.why.isEmpty());
        }

        // It rings for 40 s: held all through the ring, then let go, and
        // not taken again.
        rig.awakeUntil(minute - 1000);
        QCOMPARE(lidHeld(), !refused);
        rig.awakeUntil(minute + 39000, true);
        QCOMPARE(lidHeld(), !refused);
        rig.awakeUntil(minute + 5 * MsecsPerMinute);
        rig.watchAWhile(Alarm);
        QVERIFY(!lidHeld());
        QCOMPARE(blockCalls(), 1);
        checkSignatures(rig.logind->calls);
        // The wake-up rang the alarm: no Missed notice.
        QVERIFY(!rig.notices.shown(Notices::Kind::Missed));
        QVERIFY(rig.longestWatchMs < PromptMs);
    }

    // The lid is let go when it was due: checked each second around it.
    void lidLetGoOnTime_data()
    {
        QTest::addColumn<LocalTime>("ringEnds");
        QTest::addColumn<LocalTime>("letGo");
        const LocalTime minute = at(7, 5) + Tomorrow;
        QTest::newRow("the ring stopped") << minute + 40000 << minute + 40000;
        QTest::newRow("the ring sounds on") << minute + 10 * MsecsPerMinute << minute + 3 * MsecsPerMinute;
    }
    void lidLetGoOnTime()
    {
        QFETCH(LocalTime, ringEnds);
        QFETCH(LocalTime, letGo);
        Rig rig(m_buses, Logind);
        const LocalTime minute = at(7, 5) + Tomorrow;
        rig.start();
        rig.asleepUntil(minute - MsecsPerMinute);
        rig.watch(Alarm);
        const auto lidHeld = [&] { return rig.logind->blocked(QStringLiteral("handle-lid-switch")); };
        QTRY_VERIFY(lidHeld());
        rig.awakeUntil(minute - 1000);
        rig.awakeUntil(std::min(ringEnds, letGo) - 1000, true);
        rig.answersBack();
        QVERIFY(lidHeld());
        rig.awakeUntil(std::min(ringEnds, letGo), ringEnds > letGo);
        QVERIFY(!lidHeld());
    }

    // Suspend asked for while the lid is held: it goes ahead, and the
    // notice before it says when the computer wakes.
    void askedSleepNeverBlocked()
    {
        Rig rig(m_buses, Systemd | Logind);
        rig.clock.time = at(7, 3, 50) + Tomorrow;
        rig.start();
        QVERIFY(rig.watchUntil(Alarm, [&] { return rig.timerTaken() && !rig.logind->calls.isEmpty(); }));
        rig.watchAWhile(Alarm); // the timer's state back
        rig.awakeUntil(at(7, 4, 10) + Tomorrow);
        QTRY_VERIFY(rig.logind->blocked(QStringLiteral("handle-lid-switch")));
        QVERIFY(!rig.logind->inhibitorsIn(QStringLiteral("delay")).isEmpty());

        // The user's menu asks logind to suspend.
        QDBusConnection user = m_buses.system.connect(QStringLiteral("the-users-menu"));
        QDBusMessage suspend = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("Suspend"));
        suspend << false;
        const QDBusMessage answer = user.call(suspend, QDBus::BlockWithGui, 5000);
        QDBusConnection::disconnectFromBus(user.name());
        QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(rig.sleepingBody());
        QCOMPARE(*rig.sleepingBody(), Wakes);
        // The delay inhibitor is let go: the sleep is not held up.
        QTRY_VERIFY(!rig.logind->inhibitorsIn(QStringLiteral("delay")).constFirst().pipe->held());
    }
};

QTEST_GUILESS_MAIN(TestWakeup)
#include "tst_wakeup.moc"
