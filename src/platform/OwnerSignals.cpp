// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/OwnerSignals.h"

#include "platform/DBusCall.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>

OwnerSignals::OwnerSignals(const QDBusConnection &bus, const QString &service, int callTimeoutMs, QObject *parent)
    : QObject(parent), m_bus(bus), m_service(service)
{
    if (!m_bus.isConnected())
        return;
    // The watch is asked for before the owner, on the same connection: a
    // change after the bus told the owner comes as a signal after its answer.
    auto *watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &newOwner) { follow(newOwner); });
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetNameOwner"));
    ask << service;
    callLater(m_bus, ask, callTimeoutMs, this, [this](const QDBusMessage &answer) {
        if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
            follow(answer.arguments().constFirst().toString());
        else if (answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") || !m_known)
            follow(QString()); // none, or the bus did not say: none until one takes the name
    });
}

void OwnerSignals::connect(
    const QString &path, const QString &interface, const QString &name, QObject *receiver, const char *slot)
{
    m_wanted.append({path, interface, name, receiver, QByteArray(slot)});
    if (!m_owner.isEmpty())
        wire(m_wanted.constLast(), true);
}

void OwnerSignals::follow(const QString &owner)
{
    if (m_known && owner == m_owner)
        return;
    for (const Wanted &wanted : std::as_const(m_wanted))
        if (!m_owner.isEmpty())
            wire(wanted, false);
    m_owner = owner;
    m_known = true;
    for (const Wanted &wanted : std::as_const(m_wanted))
        if (!m_owner.isEmpty())
            wire(wanted, true);
    emit ownerChanged(m_owner);
}

void OwnerSignals::wire(const Wanted &wanted, bool on)
{
    // A receiver that is gone took its connections with it.
    if (!wanted.receiver)
        return;
    // Given a unique name, Qt puts it in the match rule as the sender and
    // delivers only what that connection sent.
    if (on)
        m_bus.connect(m_owner, wanted.path, wanted.interface, wanted.name, wanted.receiver, wanted.slot.constData());
    else
        m_bus.disconnect(m_owner, wanted.path, wanted.interface, wanted.name, wanted.receiver, wanted.slot.constData());
}
