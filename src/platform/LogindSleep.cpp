// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LogindSleep.h"

#include "platform/DBusCall.h"
#include "platform/DesktopBuses.h"
#include "platform/OwnerSignals.h"

#include <QDBusArgument>
#include <QDBusMessage>

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");
const QString Path = QStringLiteral("/org/freedesktop/login1");
const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindSleep::LogindSleep(const QDBusConnection &system, const QString &why, int callTimeoutMs, QObject *parent)
    : QObject(parent), m_system(noBus()), m_why(why), m_timeoutMs(callTimeoutMs)
{
    useBus(system);
}

void LogindSleep::useBus(const QDBusConnection &system)
{
    if (m_system.isConnected() || !system.isConnected())
        return;
    m_system = system;
    (new OwnerSignals(m_system, Service, m_timeoutMs, this))
        ->connect(Path, Manager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    inhibit();
}

void LogindSleep::inhibit()
{
    // One inhibitor at a time: the flag covers the wait for an answer, the descriptor the time
    // after it.
    if (m_asking || m_inhibitor.isValid())
        return;
    m_asking = true;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Tovaro") << m_why << QStringLiteral("delay");
    // If logind refuses, the descriptor stays invalid and the next try comes after the next
    // wake-up. Sleeps are still announced by the signal, but nothing delays them for us.
    callLater(m_system, call, m_timeoutMs, this, [this](const QDBusMessage &answer) {
        m_asking = false;
        if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
            m_inhibitor = qdbus_cast<QDBusUnixFileDescriptor>(answer.arguments().constFirst());
    });
}

void LogindSleep::prepareForSleep(bool start)
{
    if (start) {
        // Must come before the descriptor is let go, since logind may suspend as soon as it is
        // closed.
        if (sleeping)
            sleeping();
        m_inhibitor = QDBusUnixFileDescriptor(); // closes our copy: the sleep goes on
        return;
    }
    // Asked for again first, so that the next sleep is delayed too.
    inhibit();
    if (woke)
        woke();
}
