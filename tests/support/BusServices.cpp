// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/BusServices.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

namespace {

int s_connections = 0;

QDBusConnection serviceConnection(
    const PrivateBus &bus, const QString &name, const QString &path, QDBusVirtualObject *object)
{
    QDBusConnection connection = bus.connect(QStringLiteral("service-%1-%2").arg(name).arg(++s_connections));
    const bool registered = connection.isConnected()
        && connection.registerVirtualObject(path, object, QDBusConnection::SubPath) && connection.registerService(name);
    if (!registered)
        QTest::qFail(qPrintable(QStringLiteral("%1 could not take its name").arg(name)), __FILE__, __LINE__);
    return connection;
}

QVariant plainArgument(const QDBusArgument &arg)
{
    switch (arg.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        return plainValue(arg.asVariant());
    case QDBusArgument::ArrayType: {
        QVariantList items;
        arg.beginArray();
        while (!arg.atEnd())
            items << plainArgument(arg);
        arg.endArray();
        return items;
    }
    case QDBusArgument::StructureType: {
        QVariantList fields;
        arg.beginStructure();
        while (!arg.atEnd())
            fields << plainArgument(arg);
        arg.endStructure();
        return fields;
    }
    case QDBusArgument::MapType: {
        QVariantMap map;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            const QString key = plainArgument(arg).toString();
            map.insert(key, plainArgument(arg));
            arg.endMapEntry();
        }
        arg.endMap();
        return map;
    }
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        break;
    }
    return {};
}

QString signatureOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
}

Call recorded(const QDBusMessage &message)
{
    QVariantList args;
    for (const QVariant &arg : message.arguments())
        args << plainValue(arg);
    return {message.path(), message.interface(), message.member(), args, message.signature()};
}

QList<Call> callsIn(const QList<Call> &calls, const QString &member)
{
    QList<Call> found;
    for (const Call &call : calls)
        if (call.member == member)
            found.append(call);
    return found;
}

QDBusMessage noSuchMethod(const QDBusMessage &message)
{
    return message.createErrorReply(QDBusError::UnknownMethod,
        QStringLiteral("Unknown method %1 or interface %2 (signature '%3').")
            .arg(message.member(), message.interface(), message.signature()));
}

} // namespace

void reachAll(const QDBusConnection &connection, const QStringList &names)
{
    if (!connection.isConnected())
        return; // nothing sent, nothing to wait for
    QEventLoop loop;
    int waiting = 0;
    for (const QString &name : names) {
        // libdbus answers Peer.Ping itself, in turn with the calls before it.
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            name, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(ping, 5000), &loop);
        if (watcher->isFinished())
            continue;
        ++waiting;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &loop, [&loop, &waiting] {
            if (--waiting == 0)
                loop.quit();
        });
    }
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (waiting > 0)
        loop.exec();
}

QVariant plainValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return plainArgument(value.value<QDBusArgument>());
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return plainValue(value.value<QDBusVariant>().variant());
    return value;
}

// FakeService

FakeService::FakeService(const PrivateBus &bus, const QString &name, const QString &path)
    : m_connection(serviceConnection(bus, name, path, this))
{}

FakeService::~FakeService()
{
    QDBusConnection::disconnectFromBus(m_connection.name());
}

bool FakeService::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable"))
        return false;
    calls.append(recorded(message));
    switch (answer) {
    case Answer::Refuse:
        connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused")));
        ++answered;
        break;
    case Answer::Reply:
        connection.send(message.createReply(reply ? reply(message) : QVariantList()));
        ++answered;
        break;
    case Answer::Later:
        m_held.append(message.createReply(reply ? reply(message) : QVariantList()));
        break;
    case Answer::Never:
        break;
    }
    return true;
}

void FakeService::answerHeld()
{
    for (const QDBusMessage &held : std::exchange(m_held, {}))
        m_connection.send(held);
}

QList<Call> FakeService::callsOf(const QString &member) const
{
    return callsIn(calls, member);
}

QStringList FakeService::members() const
{
    QStringList found;
    for (const Call &call : calls)
        found.append(call.member);
    return found;
}

// InhibitorPipe

InhibitorPipe::InhibitorPipe()
{
    QVERIFY(::pipe(m_fds) == 0);
}

InhibitorPipe::~InhibitorPipe()
{
    ::close(m_fds[0]);
    closeWriteEnd();
}

QDBusUnixFileDescriptor InhibitorPipe::giveWriteEnd()
{
    QDBusUnixFileDescriptor given(m_fds[1]); // a copy of its own
    closeWriteEnd();
    return given;
}

bool InhibitorPipe::held() const
{
    pollfd p{m_fds[0], POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

void InhibitorPipe::closeWriteEnd()
{
    if (m_fds[1] >= 0)
        ::close(m_fds[1]);
    m_fds[1] = -1;
}

// FakeUserManager

namespace {

const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString UnitPrefix = QStringLiteral("/org/freedesktop/systemd1/unit/");

// The manager's methods this fake takes, with their published signatures.
const QMap<QString, QString> ManagerMethods{
    {QStringLiteral("Subscribe"), QString()},
    {QStringLiteral("Unsubscribe"), QString()},
    {QStringLiteral("StartTransientUnit"), QStringLiteral("ssa(sv)a(sa(sv))")},
    {QStringLiteral("StopUnit"), QStringLiteral("ss")},
    {QStringLiteral("ResetFailedUnit"), QStringLiteral("s")},
    {QStringLiteral("GetUnit"), QStringLiteral("s")},
};

// The transient properties a timer and a service take here, with the types
// systemd reads them as.
const QMap<QString, QString> TimerProperties{
    {QStringLiteral("Description"), QStringLiteral("s")},
    {QStringLiteral("TimersCalendar"), QStringLiteral("a(ss)")},
    {QStringLiteral("TimersMonotonic"), QStringLiteral("a(st)")},
    {QStringLiteral("WakeSystem"), QStringLiteral("b")},
    {QStringLiteral("Persistent"), QStringLiteral("b")},
    {QStringLiteral("RemainAfterElapse"), QStringLiteral("b")},
    {QStringLiteral("AccuracyUSec"), QStringLiteral("t")},
    {QStringLiteral("RandomizedDelayUSec"), QStringLiteral("t")},
    {QStringLiteral("OnClockChange"), QStringLiteral("b")},
    {QStringLiteral("OnTimezoneChange"), QStringLiteral("b")},
};
const QMap<QString, QString> ServiceProperties{
    {QStringLiteral("Description"), QStringLiteral("s")},
    {QStringLiteral("ExecStart"), QStringLiteral("a(sasb)")},
    {QStringLiteral("Type"), QStringLiteral("s")},
};

// systemd's escaping of a unit's name in its object path.
QString unitPath(const QString &name)
{
    QString escaped;
    for (const char c : name.toUtf8()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            escaped += QLatin1Char(c);
        else
            escaped += QStringLiteral("_%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    return UnitPrefix + escaped;
}

// Reads a(sv) against the properties a unit of this kind takes; an error
// text for the first it does not.
QString readProperties(const QDBusArgument &arg, const QMap<QString, QString> &known, FakeUserManager::Unit &unit)
{
    arg.beginArray();
    while (!arg.atEnd()) {
        QString name;
        QDBusVariant value;
        arg.beginStructure();
        arg >> name >> value;
        arg.endStructure();
        const QString type = signatureOf(value.variant());
        if (!known.contains(name))
            return QStringLiteral("Cannot set property %1, or unknown property.").arg(name);
        if (known.value(name) != type)
            return QStringLiteral("Property %1 of type %2 read as %3").arg(name, known.value(name), type);
        unit.properties.insert(name, plainValue(value.variant()));
        unit.types.insert(name, type);
    }
    arg.endArray();
    return {};
}

} // namespace

FakeUserManager::FakeUserManager(const PrivateBus &bus, int version)
    : version(version),
      m_connection(serviceConnection(bus, QStringLiteral("org.freedesktop.systemd1"), ManagerPath, this))
{}

FakeUserManager::~FakeUserManager()
{
    QDBusConnection::disconnectFromBus(m_connection.name());
}

QList<Call> FakeUserManager::callsOf(const QString &member) const
{
    return callsIn(calls, member);
}

QStringList FakeUserManager::members() const
{
    QStringList found;
    for (const Call &call : calls)
        found.append(call.member);
    return found;
}

void FakeUserManager::send(const QDBusConnection &connection, const QDBusMessage &message, bool held)
{
    if (held || !m_held.isEmpty())
        m_held.append(message);
    else
        connection.send(message);
}

void FakeUserManager::answerHeld()
{
    for (const QDBusMessage &held : std::exchange(m_held, {}))
        m_connection.send(held);
}

void FakeUserManager::unload(const QString &timer)
{
    // The service a timer triggers goes with it.
    units.remove(timer);
    services.remove(timer.chopped(int(qstrlen(".timer"))) + QStringLiteral(".service"));
}

QDBusMessage FakeUserManager::jobRemoved(const QString &unit, const QString &result)
{
    QDBusMessage signal = QDBusMessage::createSignal(ManagerPath, ManagerInterface, QStringLiteral("JobRemoved"));
    signal << m_jobs
           << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(m_jobs)))
           << unit << result;
    return signal;
}

bool FakeUserManager::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable"))
        return false;
    calls.append(recorded(message));
    if (answer == Answer::Never)
        return true;
    const QString member = message.member();
    const QVariantList args = message.arguments();
    QList<QDBusMessage> followers;
    QDBusMessage reply;

    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        const bool onManager = message.path() == ManagerPath;
        if (member == QLatin1String("Get") && message.signature() == QLatin1String("ss") && onManager
            && args[1].toString() == QLatin1String("Version")) {
            reply = message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("%1.5-1").arg(version))));
        } else if (member == QLatin1String("GetAll") && message.signature() == QLatin1String("s")) {
            auto found = units.constEnd();
            for (auto it = units.constBegin(); it != units.constEnd(); ++it)
                if (unitPath(it.key()) == message.path())
                    found = it;
            if (found == units.constEnd()) {
                reply = message.createErrorReply(QDBusError::UnknownObject, QStringLiteral("Unknown object"));
            } else {
                QVariantMap all;
                if (args[0].toString() == QLatin1String("org.freedesktop.systemd1.Unit"))
                    all = {{QStringLiteral("Id"), found.key()}, {QStringLiteral("ActiveState"), found->activeState},
                        {QStringLiteral("SubState"), found->subState}};
                else if (args[0].toString() == QLatin1String("org.freedesktop.systemd1.Timer"))
                    all = {{QStringLiteral("Result"), found->result}};
                reply = message.createReply(QVariant::fromValue(all));
            }
        } else {
            reply = noSuchMethod(message);
        }
    } else if (message.path() != ManagerPath || message.interface() != ManagerInterface
        || !ManagerMethods.contains(member) || ManagerMethods.value(member) != message.signature()) {
        reply = noSuchMethod(message);
    } else if (member == QLatin1String("Subscribe") || member == QLatin1String("Unsubscribe")) {
        subscribed = member == QLatin1String("Subscribe");
        reply = message.createReply();
    } else if (member == QLatin1String("StartTransientUnit")) {
        reply = startTransient(message, followers);
    } else {
        const QString name = args[0].toString();
        const auto unit = units.find(name);
        if (unit == units.end()) {
            reply = message.createErrorReply(
                QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"), QStringLiteral("Unit %1 not loaded.").arg(name));
        } else if (member == QLatin1String("GetUnit")) {
            reply = message.createReply(QVariant::fromValue(QDBusObjectPath(unitPath(name))));
        } else if (member == QLatin1String("ResetFailedUnit")) {
            // A failed transient unit, reset, is gone.
            if (unit->activeState == QLatin1String("failed"))
                unload(name);
            reply = message.createReply();
        } else { // StopUnit
            ++m_jobs;
            reply = message.createReply(
                QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(m_jobs))));
            // A stopped transient unit is gone; a failed one stays until reset.
            if (unit->activeState != QLatin1String("failed"))
                unload(name);
            if (endsJobs)
                followers << jobRemoved(name, QStringLiteral("done"));
        }
    }
    const bool held = holding.contains(member);
    send(connection, reply, held);
    if (subscribed)
        for (const QDBusMessage &signal : followers)
            send(connection, signal, held);
    return true;
}

QDBusMessage FakeUserManager::startTransient(const QDBusMessage &message, QList<QDBusMessage> &followers)
{
    const QVariantList args = message.arguments();
    const QString name = args[0].toString();
    const QString mode = args[1].toString();
    if (units.contains(name))
        return message.createErrorReply(QStringLiteral("org.freedesktop.systemd1.UnitExists"),
            QStringLiteral("Unit %1 was already loaded or has a fragment file.").arg(name));
    if (!name.endsWith(QLatin1String(".timer")) || (mode != QLatin1String("fail") && mode != QLatin1String("replace")))
        return message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("unexpected unit or mode"));
    Unit timer;
    QString error = readProperties(args[2].value<QDBusArgument>(), TimerProperties, timer);
    QMap<QString, Unit> aux;
    const QDBusArgument auxArg = args[3].value<QDBusArgument>();
    auxArg.beginArray();
    while (error.isEmpty() && !auxArg.atEnd()) {
        QString auxName;
        auxArg.beginStructure();
        auxArg >> auxName;
        Unit service;
        error = auxName.endsWith(QLatin1String(".service")) ? readProperties(auxArg, ServiceProperties, service)
                                                            : QStringLiteral("unexpected auxiliary unit");
        auxArg.endStructure();
        aux.insert(auxName, service);
    }
    if (error.isEmpty())
        auxArg.endArray();
    if (!error.isEmpty())
        return message.createErrorReply(QDBusError::InvalidArgs, error);
    for (auto it = aux.constBegin(); it != aux.constEnd(); ++it)
        if (services.contains(it.key()))
            return message.createErrorReply(QStringLiteral("org.freedesktop.systemd1.UnitExists"),
                QStringLiteral("Unit %1 was already loaded or has a fragment file.").arg(it.key()));

    // Below 254 the user's manager has no CAP_WAKE_ALARM: the timer cannot
    // wait on the alarm clock and fails.
    const bool wakes = timer.properties.value(QStringLiteral("WakeSystem")).toBool();
    const bool fails = wakes && version < 254;
    timer.activeState = fails ? QStringLiteral("failed") : QStringLiteral("active");
    timer.subState = fails ? QStringLiteral("failed") : QStringLiteral("waiting");
    timer.result = fails ? QStringLiteral("resources") : QStringLiteral("success");
    units.insert(name, timer);
    for (auto it = aux.constBegin(); it != aux.constEnd(); ++it)
        services.insert(it.key(), it.value());
    ++m_jobs;
    if (endsJobs)
        followers << jobRemoved(name, fails ? QStringLiteral("failed") : QStringLiteral("done"));
    return message.createReply(
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(m_jobs))));
}

// FakeLogind

FakeLogind::FakeLogind(const PrivateBus &bus)
    : m_connection(serviceConnection(
        bus, QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"), this))
{}

FakeLogind::~FakeLogind()
{
    QDBusConnection::disconnectFromBus(m_connection.name());
}

bool FakeLogind::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable"))
        return false;
    calls.append(recorded(message));
    if (!answers)
        return true;
    const QVariantList args = message.arguments();
    const bool manager = message.path() == QLatin1String("/org/freedesktop/login1")
        && message.interface() == QLatin1String("org.freedesktop.login1.Manager");
    if (manager && message.member() == QLatin1String("Inhibit") && message.signature() == QLatin1String("ssss")) {
        const QString mode = args[3].toString();
        if (mode != QLatin1String("block") && mode != QLatin1String("delay")) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Invalid mode")));
        } else if (mode == QLatin1String("block") && refusesBlock) {
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Access denied")));
        } else {
            Inhibitor inhibitor{
                args[0].toString(), args[1].toString(), args[2].toString(), mode, std::make_shared<InhibitorPipe>()};
            connection.send(message.createReply(QVariant::fromValue(inhibitor.pipe->giveWriteEnd())));
            inhibitors.append(inhibitor);
        }
    } else if (manager && message.member() == QLatin1String("Suspend") && message.signature() == QLatin1String("b")) {
        // A sleep asked for: only a block on sleep keeps it off.
        if (blocked(QStringLiteral("sleep"))) {
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.login1.BlockedByInhibitor"), QStringLiteral("Operation inhibited")));
        } else {
            connection.send(message.createReply());
            sendPrepareForSleep(true);
        }
    } else {
        connection.send(noSuchMethod(message));
    }
    return true;
}

bool FakeLogind::blocked(const QString &what) const
{
    for (const Inhibitor &inhibitor : inhibitors)
        if (inhibitor.mode == QLatin1String("block") && inhibitor.what.split(QLatin1Char(':')).contains(what)
            && inhibitor.pipe->held())
            return true;
    return false;
}

QList<FakeLogind::Inhibitor> FakeLogind::inhibitorsIn(const QString &mode) const
{
    QList<Inhibitor> found;
    for (const Inhibitor &inhibitor : inhibitors)
        if (inhibitor.mode == mode)
            found.append(inhibitor);
    return found;
}

void FakeLogind::sendPrepareForSleep(bool start)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << start;
    m_connection.send(signal);
}

QList<Call> FakeLogind::callsOf(const QString &member) const
{
    return callsIn(calls, member);
}
