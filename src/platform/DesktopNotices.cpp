// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopNotices.h"

#include "platform/DBusCall.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

enum Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };

bool critical(Notices::Kind kind)
{
    return kind != Notices::Kind::Unheard;
}

// Whether a session bus is there to connect to without starting one: the
// address the desktop gave, or the user's bus at its runtime folder (where
// the C library of D-Bus looks before it would launch a bus of its own).
bool sessionBusKnown()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

// The thread that connects holds this, and hands the connection to the
// notices through it only while they exist: the notices' destructor takes
// the lock and marks them gone, so the hand-over is posted either to living
// notices (and dropped with them if they go before it arrives) or not at all.
struct DesktopNotices::Handover
{
    std::mutex mutex;
    DesktopNotices *owner;
};

DesktopNotices::DesktopNotices(Sender sender) : m_sender(std::move(sender))
{
    if (!sessionBusKnown())
        return;
    m_handover = std::make_shared<Handover>();
    m_handover->owner = this;
    std::thread([handover = m_handover] {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        const std::lock_guard lock(handover->mutex);
        if (handover->owner && bus.isConnected()) {
            DesktopNotices *owner = handover->owner;
            QMetaObject::invokeMethod(
                owner, [owner, bus] { owner->useBus(bus); }, Qt::QueuedConnection);
        }
    }).detach();
}

DesktopNotices::DesktopNotices(Sender sender, const QDBusConnection &bus) : m_sender(std::move(sender))
{
    if (bus.isConnected())
        useBus(bus);
}

DesktopNotices::~DesktopNotices()
{
    if (m_handover) {
        const std::lock_guard lock(m_handover->mutex);
        m_handover->owner = nullptr;
    }
}

void DesktopNotices::useBus(const QDBusConnection &bus)
{
    m_bus = bus;
    m_bus->connect(
        QString(), Path, Interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus->connect(
        QString(), Path, Interface, QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
    for (Kind kind : {Kind::Ringing, Kind::Unheard, Kind::Sleeping, Kind::Missed})
        sync(kind);
}

void DesktopNotices::show(Kind kind, const QString &summary, const QString &body)
{
    Notice &notice = m_notices[size_t(kind)];
    notice.wanted = true;
    notice.unsent = true;
    notice.summary = summary;
    notice.body = body;
    sync(kind);
}

void DesktopNotices::withdraw(Kind kind)
{
    Notice &notice = m_notices[size_t(kind)];
    notice.wanted = false;
    notice.unsent = false;
    sync(kind);
}

void DesktopNotices::sync(Kind kind)
{
    Notice &notice = m_notices[size_t(kind)];
    // Without a bus, or while the server's answer is awaited (the id to
    // replace or close is not known yet), the answer brings it in line.
    if (!m_bus || notice.awaiting)
        return;
    if (notice.wanted && notice.unsent)
        notify(kind);
    else if (!notice.wanted && notice.id != 0)
        close(std::exchange(notice.id, 0));
}

void DesktopNotices::notify(Kind kind)
{
    Notice &notice = m_notices[size_t(kind)];
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(critical(kind) ? Critical : Normal)));
    // The desktop entry is named as the icon is: the program's id.
    hints.insert(QStringLiteral("desktop-entry"), m_sender.icon);
    QStringList actions;
    if (kind == Kind::Ringing)
        actions << StopAction << StopLabel;
    if (critical(kind))
        hints.insert(QStringLiteral("resident"), true);
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    call << m_sender.name << notice.id << m_sender.icon << notice.summary << notice.body << actions << hints
         << qint32(critical(kind) ? 0 : -1);
    notice.awaiting = true;
    notice.unsent = false;
    callLater(
        *m_bus, call, m_replyTimeoutMs, this, [this, kind](const QDBusMessage &answer) { answered(kind, answer); });
}

void DesktopNotices::answered(Kind kind, const QDBusMessage &answer)
{
    Notice &notice = m_notices[size_t(kind)];
    notice.awaiting = false;
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()) {
        notice.id = answer.arguments().constFirst().toUInt();
    } else {
        // No server, or none that answered in time: as if nothing was
        // shown. A later show tries again.
        notice.id = 0;
        notice.unsent = false;
        return;
    }
    sync(kind);
}

void DesktopNotices::close(quint32 id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("CloseNotification"));
    call << id;
    call.setAutoStartService(false);
    // Nothing to learn from the answer but that the close has arrived.
    ++m_closing;
    callLater(*m_bus, call, m_replyTimeoutMs, this, [this](const QDBusMessage &) { --m_closing; });
}

bool DesktopNotices::settled() const
{
    return m_closing == 0
        && std::none_of(m_notices.begin(), m_notices.end(), [](const Notice &notice) { return notice.awaiting; });
}

std::optional<Notices::Kind> DesktopNotices::kindOf(quint32 id) const
{
    if (id == 0)
        return std::nullopt;
    for (size_t i = 0; i < m_notices.size(); ++i) {
        if (m_notices[i].id == id)
            return Kind(i);
    }
    return std::nullopt;
}

void DesktopNotices::onActionInvoked(uint id, const QString &action)
{
    if (kindOf(id) == Kind::Ringing && action == StopAction && stopPressed)
        stopPressed();
}

void DesktopNotices::onNotificationClosed(uint id, uint)
{
    if (const std::optional<Kind> kind = kindOf(id)) {
        // Gone from the desktop: a later show puts up a new one.
        m_notices[size_t(*kind)].id = 0;
    }
}
