// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SuspendInhibit.h"

#include "platform/DBusCall.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace {

// The flag that holds off suspend, in the portal's and GNOME's inhibitors
// alike (not the idle flag, which keeps the screen lit).
constexpr uint SuspendFlag = 4;

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString GnomeService = QStringLiteral("org.gnome.SessionManager");
const QString PowerService = QStringLiteral("org.freedesktop.PowerManagement");
const QString PowerPath = QStringLiteral("/org/freedesktop/PowerManagement/Inhibit");
const QString PowerInterface = QStringLiteral("org.freedesktop.PowerManagement.Inhibit");
const QString AppId = QStringLiteral("org.tovaro.Tovaro");

// Builds the message without sending it. Each service takes its own argument list, and D-Bus
// matches a call by argument types, so order and signedness matter.
QDBusMessage inhibitCall(SuspendInhibit::Service service, const QString &reason)
{
    switch (service) {
    case SuspendInhibit::Service::Portal: {
        QDBusMessage call
            = QDBusMessage::createMethodCall(PortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
        call << QString() << SuspendFlag << QVariantMap{{QStringLiteral("reason"), reason}};
        return call;
    }
    case SuspendInhibit::Service::GnomeSession: {
        QDBusMessage call = QDBusMessage::createMethodCall(
            GnomeService, QStringLiteral("/org/gnome/SessionManager"), GnomeService, QStringLiteral("Inhibit"));
        // Both numbers must be unsigned: a plain 0 would be marshalled as a signed integer and
        // change the call's signature.
        call << AppId << 0u << reason << SuspendFlag;
        return call;
    }
    case SuspendInhibit::Service::PowerManagement:
        break;
    }
    QDBusMessage call
        = QDBusMessage::createMethodCall(PowerService, PowerPath, PowerInterface, QStringLiteral("Inhibit"));
    call << AppId << reason;
    return call;
}

} // namespace

SuspendInhibit::SuspendInhibit(const QDBusConnection &session, int callTimeoutMs, QObject *parent)
    : QObject(parent), m_session(session), m_timeoutMs(callTimeoutMs)
{}

void SuspendInhibit::useBus(const QDBusConnection &session)
{
    if (m_session.isConnected() || !session.isConnected())
        return;
    m_session = session;
    // Without a bus every ask failed at once, none is on its way: the next
    // hold asks again, on this bus.
    if (m_state == State::Failed) {
        m_state = State::Idle;
        m_wanted = false;
    }
}

SuspendInhibit::~SuspendInhibit()
{
    // Sends a release if an inhibitor is held; in Idle or Failed nothing goes out.
    hold(false, QString());
}

void SuspendInhibit::hold(bool on, const QString &reason)
{
    // Only a change of `on` counts: a new reason given while already wanted is dropped, and the
    // earlier one stays.
    if (on == m_wanted)
        return;
    m_wanted = on;
    // Stored before ask(), which reads it again for each service it falls back to.
    m_reason = reason;
    switch (m_state) {
    case State::Asking:
        return; // the answer sees what is wanted by then
    case State::Held:
        release();
        break;
    case State::Idle:
    // After every service has failed, hold(false) leads back to Idle, and the next hold(true)
    // starts over at the portal.
    case State::Failed:
        break;
    }
    m_state = State::Idle;
    if (on)
        ask(Service::Portal);
}

void SuspendInhibit::ask(Service service)
{
    if (!m_session.isConnected()) {
        m_state = State::Failed;
        return;
    }
    m_state = State::Asking;
    callLater(m_session, inhibitCall(service, m_reason), m_timeoutMs, this,
        [this, service](const QDBusMessage &answer) { answered(service, answer); });
}

void SuspendInhibit::answered(Service service, const QDBusMessage &answer)
{
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        // A hold no longer wanted ends the search here. Otherwise the next service is the next
        // enum value, Portal (0) to GnomeSession (1) to PowerManagement (2), so the order in
        // Service is the order of preference and PowerManagement must stay last.
        if (!m_wanted)
            m_state = State::Idle;
        else if (service == Service::PowerManagement)
            m_state = State::Failed;
        else
            ask(Service(int(service) + 1));
        return;
    }
    // Remembered with the handle below, so that release() addresses the service that granted the
    // hold.
    m_service = service;
    const QVariant handle = answer.arguments().constFirst();
    if (service == Service::Portal)
        m_request = qdbus_cast<QDBusObjectPath>(handle).path();
    else
        m_cookie = handle.toUInt();
    m_state = State::Held;
    if (!m_wanted) {
        // Let go while it was on its way.
        release();
        m_state = State::Idle;
    }
}

// Needs m_service and its handle from a successful answer. It leaves m_state to the caller and
// does not wait for a reply.
void SuspendInhibit::release()
{
    switch (m_service) {
    case Service::Portal:
        // The portal's hold lasts as long as its request object, so closing that object ends it;
        // no cookie is involved.
        m_session.send(QDBusMessage::createMethodCall(
            PortalService, m_request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close")));
        return;
    case Service::GnomeSession: {
        QDBusMessage call = QDBusMessage::createMethodCall(
            GnomeService, QStringLiteral("/org/gnome/SessionManager"), GnomeService, QStringLiteral("Uninhibit"));
        call << m_cookie;
        m_session.send(call);
        return;
    }
    case Service::PowerManagement: {
        QDBusMessage call
            = QDBusMessage::createMethodCall(PowerService, PowerPath, PowerInterface, QStringLiteral("UnInhibit"));
        call << m_cookie;
        m_session.send(call);
        return;
    }
    }
}
