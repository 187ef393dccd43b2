// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LidInhibit.h"

#include "platform/DBusCall.h"
#include "platform/DesktopBuses.h"

#include <QDBusArgument>
#include <QDBusMessage>

LidInhibit::LidInhibit(const QDBusConnection &system, const QString &why, int callTimeoutMs, QObject *parent)
    : QObject(parent), m_system(noBus()), m_why(why), m_timeoutMs(callTimeoutMs)
{
    useBus(system);
}

void LidInhibit::useBus(const QDBusConnection &system)
{
    if (m_system.isConnected() || !system.isConnected())
        return;
    m_system = system;
    if (m_wanted)
        ask();
}

void LidInhibit::hold(bool on)
{
    if (on == m_wanted)
        return;
    m_wanted = on;
    if (!on) {
        m_inhibitor = QDBusUnixFileDescriptor(); // closes our copy: logind acts on the lid again
        return;
    }
    ask();
}

void LidInhibit::ask()
{
    if (m_asking || !m_system.isConnected())
        return;
    m_asking = true;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:handle-lid-switch") << QStringLiteral("Tovaro") << m_why << QStringLiteral("block");
    callLater(m_system, call, m_timeoutMs, this, [this](const QDBusMessage &answer) {
        m_asking = false;
        // Let go while it was on its way: the descriptor is closed with the answer.
        if (m_wanted && answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
            m_inhibitor = qdbus_cast<QDBusUnixFileDescriptor>(answer.arguments().constFirst());
    });
}
