// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/NotificationServer.h"

#include <QMetaType>

namespace {
// Plays the desktop's notification service on a given bus connection. start() exports the slots
// and claims the service name; calls from clients then land in the slots, which record them.
// Notify is answered by its return value, by a reply kept until releaseAnswers(), or not at all.
// The signals are built as messages by hand and sent on the same connection when the test asks.
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

NotificationServer::NotificationServer(QDBusConnection bus) : m_bus(std::move(bus))
{}

NotificationServer::~NotificationServer()
{
    m_bus.unregisterObject(Path);
    m_bus.unregisterService(Service);
}

bool NotificationServer::start()
{
    // The object is registered before the name, so a client that sees the name finds the object
    // behind it.
    return m_bus.registerObject(Path, this, QDBusConnection::ExportAllSlots) && m_bus.registerService(Service);
}

uint NotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
    const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
{
    // A replacement keeps its id and leaves the counter alone: two new notices get 1 and 2,
    // replacing 1 returns 1, and the next new one gets 3.
    const uint id = replacesId != 0 ? replacesId : ++m_lastId;
    notified << Notice{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id};
    if (answers != Answers::AtOnce) {
        // With a delayed reply, Qt ignores the value returned below. The reply has to be made
        // here, since message() is valid only during the call.
        setDelayedReply(true);
        if (answers == Answers::Held)
            m_held << message().createReply(id);
    }
    return id;
}

void NotificationServer::releaseAnswers()
{
    // The list is emptied as it is taken, so each held reply is sent once. The answer mode stays
    // as it was, and later calls are still held if it is Held.
    for (const QDBusMessage &answer : std::exchange(m_held, {}))
        m_bus.send(answer);
}

void NotificationServer::CloseNotification(uint id)
{
    closed << id;
}

QStringList NotificationServer::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

QString NotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("test notification server");
}

void NotificationServer::pressAction(uint id, const QString &action)
{
    QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("ActionInvoked"));
    signal << id << action;
    m_bus.send(signal);
}

void NotificationServer::closeByUser(uint id)
{
    QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("NotificationClosed"));
    signal << id << uint(2);
    m_bus.send(signal);
}

int NotificationServer::urgencyOf(const Notice &notice)
{
    const QVariant urgency = notice.hints.value(QStringLiteral("urgency"));
    // The type is compared exactly, so an urgency sent as an int gives -1 although it could be
    // converted. A missing hint is an invalid variant and gives -1 too.
    return urgency.metaType() == QMetaType::fromType<uchar>() ? urgency.value<uchar>() : -1;
}
