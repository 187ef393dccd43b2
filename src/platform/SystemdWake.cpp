// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemdWake.h"

#include "platform/DBusCall.h"
#include "platform/DesktopBuses.h"
#include "platform/OwnerSignals.h"

#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDate>
#include <QTime>
#include <QTimeZone>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString Manager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString NoSuchUnit = QStringLiteral("org.freedesktop.systemd1.NoSuchUnit");

constexpr qint64 MsecsPerDay = 24 * 3600 * 1000;
// The manager may move a timer's elapse within its accuracy (a minute by
// default) to save wake-ups; ours is to come at its second.
constexpr qulonglong AccuracyUSec = 1000000;

// The shapes of systemd's D-Bus interface: a property (sv), a calendar timer
// (ss), a command line (sasb: path, argv, ignore its failure) and an
// auxiliary unit (sa(sv)).
struct UnitProperty
{
    QString name;
    QDBusVariant value;
};
using UnitProperties = QList<UnitProperty>;
struct CalendarTimer
{
    QString base;
    QString calendar;
};
struct ExecCommand
{
    QString path;
    QStringList argv;
    bool ignoreFailure = false;
};
struct AuxUnit
{
    QString name;
    UnitProperties properties;
};

QDBusArgument &operator<<(QDBusArgument &out, const UnitProperty &p)
{
    out.beginStructure();
    out << p.name << p.value;
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, UnitProperty &p)
{
    in.beginStructure();
    in >> p.name >> p.value;
    in.endStructure();
    return in;
}
QDBusArgument &operator<<(QDBusArgument &out, const CalendarTimer &t)
{
    out.beginStructure();
    out << t.base << t.calendar;
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, CalendarTimer &t)
{
    in.beginStructure();
    in >> t.base >> t.calendar;
    in.endStructure();
    return in;
}
QDBusArgument &operator<<(QDBusArgument &out, const ExecCommand &c)
{
    out.beginStructure();
    out << c.path << c.argv << c.ignoreFailure;
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, ExecCommand &c)
{
    in.beginStructure();
    in >> c.path >> c.argv >> c.ignoreFailure;
    in.endStructure();
    return in;
}
QDBusArgument &operator<<(QDBusArgument &out, const AuxUnit &u)
{
    out.beginStructure();
    out << u.name << u.properties;
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, AuxUnit &u)
{
    in.beginStructure();
    in >> u.name >> u.properties;
    in.endStructure();
    return in;
}

} // namespace

Q_DECLARE_METATYPE(UnitProperty)
Q_DECLARE_METATYPE(CalendarTimer)
Q_DECLARE_METATYPE(ExecCommand)
Q_DECLARE_METATYPE(AuxUnit)

namespace {

void registerShapes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<UnitProperty>();
        qDBusRegisterMetaType<UnitProperties>();
        qDBusRegisterMetaType<CalendarTimer>();
        qDBusRegisterMetaType<QList<CalendarTimer>>();
        qDBusRegisterMetaType<ExecCommand>();
        qDBusRegisterMetaType<QList<ExecCommand>>();
        qDBusRegisterMetaType<AuxUnit>();
        qDBusRegisterMetaType<QList<AuxUnit>>();
        return true;
    }();
    Q_UNUSED(registered);
}

template<typename T> UnitProperty unitProperty(const QString &name, const T &value)
{
    return {name, QDBusVariant(QVariant::fromValue(value))};
}

bool isReply(const QDBusMessage &answer)
{
    return answer.type() == QDBusMessage::ReplyMessage;
}

} // namespace

SystemdWake::SystemdWake(const QDBusConnection &session, const QString &unit, int callTimeoutMs, QObject *parent)
    : QObject(parent), m_session(noBus()), m_timer(unit + QStringLiteral(".timer")),
      m_service(unit + QStringLiteral(".service")), m_timeoutMs(callTimeoutMs)
{
    registerShapes();
    useBus(session);
}

void SystemdWake::useBus(const QDBusConnection &session)
{
    if (m_session.isConnected() || !session.isConnected())
        return;
    m_session = session;
    // JobRemoved(uoss), from the manager only, is taken as a whole message,
    // its signature checked where it is read. Nothing is placed before the
    // bus told who the manager is: a job's end sent before the match rule
    // names it would be missed.
    m_manager = new OwnerSignals(m_session, Service, m_timeoutMs, this);
    m_manager->connect(ManagerPath, Manager, QStringLiteral("JobRemoved"), this, SLOT(jobRemoved(QDBusMessage)));
    connect(m_manager, &OwnerSignals::ownerChanged, this, [this] {
        if (m_stale && !busy())
            place();
    });
}

SystemdWake::~SystemdWake()
{
    // Our timer goes with us, also one whose start is still on its way: the
    // manager takes the calls of one connection in the order they were
    // sent, so this stop comes after that start.
    if (!m_subscribed || (!m_mayExist && m_state == State::Idle))
        return;
    QDBusMessage stopCall = managerCall(QStringLiteral("StopUnit"));
    stopCall << m_timer << QStringLiteral("replace");
    m_session.send(stopCall);
    QDBusMessage reset = managerCall(QStringLiteral("ResetFailedUnit"));
    reset << m_timer;
    m_session.send(reset);
}

QString SystemdWake::unitFor(const QString &programPath, uint uid)
{
    const QByteArray install
        = QCryptographicHash::hash(programPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    return QStringLiteral("tovaro-wake-%1-%2").arg(uid).arg(QString::fromLatin1(install));
}

QString SystemdWake::calendarOf(qint64 localMsecs)
{
    qint64 days = localMsecs / MsecsPerDay;
    qint64 ofDay = localMsecs % MsecsPerDay;
    if (ofDay < 0) {
        ofDay += MsecsPerDay;
        --days;
    }
    const QString local = QDate(1970, 1, 1).addDays(days).toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
        + QTime::fromMSecsSinceStartOfDay(int(ofDay)).toString(QStringLiteral("HH:mm:ss"));
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (zone.isEmpty() || !QTimeZone(zone).isValid())
        return local; // the manager's own zone, which is the system's
    return local + QLatin1Char(' ') + QString::fromLatin1(zone);
}

QDBusMessage SystemdWake::managerCall(const QString &method) const
{
    return QDBusMessage::createMethodCall(Service, ManagerPath, Manager, method);
}

void SystemdWake::ask(const QDBusMessage &call, std::function<void(const QDBusMessage &)> answered)
{
    callLater(m_session, call, m_timeoutMs, this, std::move(answered));
}

void SystemdWake::want(std::optional<Moment> at)
{
    if (m_jobQueued && m_jobDeadline.hasExpired())
        jobEnded(QString()); // its end was not heard
    if (at != m_wanted) {
        m_wanted = at;
        m_stale = true;
    }
    if (!m_stale)
        return;
    // Else the step's end, or the bus's word on the manager, sees what is
    // wanted by then.
    if (!busy() && m_manager && m_manager->known())
        place();
}

void SystemdWake::place()
{
    m_stale = false;
    m_placing = m_wanted;
    if (!m_placing && !(m_mayExist && m_subscribed)) {
        m_state = State::Idle; // nothing to stop: never asked, or stopped
        return;
    }
    if (!m_subscribed) {
        // The manager sends its signals (JobRemoved) only to subscribers.
        m_session.send(managerCall(QStringLiteral("Subscribe")));
        m_subscribed = true;
    }
    if (m_mayExist)
        stop();
    else
        start();
}

void SystemdWake::stop()
{
    m_state = State::Stopping;
    m_jobResult.reset();
    m_jobQueued = false;
    QDBusMessage call = managerCall(QStringLiteral("StopUnit"));
    call << m_timer << QStringLiteral("replace");
    ask(call, [this](const QDBusMessage &answer) {
        if (isReply(answer))
            awaitJob();
        else if (answer.errorName() == NoSuchUnit)
            stopped();
        else
            fail(); // no manager, or one that does not answer
    });
}

void SystemdWake::stopped()
{
    m_mayExist = false;
    // A failed timer stays loaded through its stop, and its name with it.
    QDBusMessage reset = managerCall(QStringLiteral("ResetFailedUnit"));
    reset << m_timer;
    m_session.send(reset);
    if (m_stale)
        place();
    else if (m_placing)
        start();
    else
        settle(State::Idle);
}

void SystemdWake::start()
{
    m_state = State::Starting;
    m_mayExist = true;
    m_jobResult.reset();
    m_jobQueued = false;

    const UnitProperties timer{
        unitProperty(QStringLiteral("Description"), QStringLiteral("Tovaro: wakes the computer for its alarm")),
        unitProperty(QStringLiteral("TimersCalendar"),
            QList<CalendarTimer>{{QStringLiteral("OnCalendar"), m_placing->calendar}}),
        unitProperty(QStringLiteral("WakeSystem"), true),
        unitProperty(QStringLiteral("Persistent"), false),
        unitProperty(QStringLiteral("RemainAfterElapse"), false),
        unitProperty(QStringLiteral("AccuracyUSec"), AccuracyUSec),
    };
    const QString nothing = QStringLiteral("/bin/true");
    const QList<AuxUnit> aux{{m_service,
        {unitProperty(QStringLiteral("Description"), QStringLiteral("Tovaro: the computer woke for its alarm")),
            unitProperty(QStringLiteral("ExecStart"), QList<ExecCommand>{{nothing, {nothing}, false}})}}};
    QDBusMessage call = managerCall(QStringLiteral("StartTransientUnit"));
    call << m_timer << QStringLiteral("fail") << QVariant::fromValue(timer) << QVariant::fromValue(aux);
    ask(call, [this](const QDBusMessage &answer) {
        if (isReply(answer))
            awaitJob();
        else
            fail(); // refused (an older manager, a name taken), or no answer
    });
}

void SystemdWake::awaitJob()
{
    m_jobQueued = true;
    m_jobDeadline = QDeadlineTimer(m_timeoutMs);
    if (m_jobResult)
        jobEnded(*m_jobResult);
}

void SystemdWake::jobRemoved(const QDBusMessage &signal)
{
    // JobRemoved(u id, o job, s unit, s result)
    const QVariantList args = signal.arguments();
    if (signal.signature() != QLatin1String("uoss"))
        return;
    const QString unit = args[2].toString();
    const QString result = args[3].toString();
    if (unit != m_timer || (m_state != State::Stopping && m_state != State::Starting))
        return;
    m_jobResult = result;
    if (m_jobQueued)
        jobEnded(result);
}

void SystemdWake::jobEnded(const QString &result)
{
    m_jobQueued = false;
    m_jobResult.reset();
    // An end not heard within the timeout (a signal lost, or sent before
    // our subscription took) is looked up in the unit's state: a start the
    // manager took shows in its timer waiting; a stop that did not end makes
    // the start that follows fail.
    if (m_state == State::Stopping) {
        stopped();
        return;
    }
    if (!result.isEmpty() && result != QLatin1String("done")) {
        fail();
        return;
    }
    m_state = State::Checking;
    QDBusMessage call = managerCall(QStringLiteral("GetUnit"));
    call << m_timer;
    ask(call, [this](const QDBusMessage &answer) {
        if (isReply(answer) && !answer.arguments().isEmpty())
            check(qdbus_cast<QDBusObjectPath>(answer.arguments().constFirst()));
        else
            fail(); // gone already: it elapsed, or was stopped
    });
}

void SystemdWake::check(const QDBusObjectPath &unit)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        Service, unit.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QStringLiteral("org.freedesktop.systemd1.Unit");
    ask(call, [this](const QDBusMessage &answer) {
        if (!isReply(answer) || answer.arguments().isEmpty()) {
            fail();
            return;
        }
        const QVariantMap state = qdbus_cast<QVariantMap>(answer.arguments().constFirst());
        if (state.value(QStringLiteral("ActiveState")).toString() == QLatin1String("active")
            && state.value(QStringLiteral("SubState")).toString() == QLatin1String("waiting"))
            settle(State::Set);
        else
            fail();
    });
}

void SystemdWake::settle(State state)
{
    m_state = state;
    if (state != State::Idle)
        m_failedLast = state == State::Failed;
    if (m_stale)
        place();
}

void SystemdWake::fail()
{
    m_jobQueued = false;
    if (m_state == State::Starting || m_state == State::Checking) {
        // A timer that failed stays loaded under our name until reset.
        QDBusMessage reset = managerCall(QStringLiteral("ResetFailedUnit"));
        reset << m_timer;
        m_session.send(reset);
    }
    settle(State::Failed);
}
