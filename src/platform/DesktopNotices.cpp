// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopNotices.h"

#include "platform/DBusCall.h"
#include "platform/OwnerSignals.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

enum Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };

bool critical(Notices::Kind kind)
{
    return kind != Notices::Kind::Unheard;
}

} // namespace

DesktopNotices::DesktopNotices(Sender sender) : m_sender(std::move(sender))
{}

DesktopNotices::DesktopNotices(Sender sender, const QDBusConnection &bus) : m_sender(std::move(sender))
{
    if (bus.isConnected())
        useBus(bus);
}

DesktopNotices::~DesktopNotices() = default;

void DesktopNotices::useBus(const QDBusConnection &bus)
{
    if (m_bus || !bus.isConnected())
        return;
    m_bus = bus;
    m_signals = new OwnerSignals(bus, Service, m_replyTimeoutMs, this);
    m_signals->connect(Path, Interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_signals->connect(
        Path, Interface, QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
    // The notices shown meanwhile are sent once the owner is known.
    QObject::connect(m_signals, &OwnerSignals::ownerChanged, this, &DesktopNotices::ownerChanged);
}

void DesktopNotices::ownerChanged(const QString &owner)
{
    if (!owner.isEmpty()) {
        for (Notice &notice : m_notices) {
            if (notice.id != 0 && notice.from != owner) {
                // Up on a server that is gone: shown again on this one.
                notice.id = 0;
                notice.unsent = notice.wanted;
            }
        }
    }
    // In the order the window asked for them.
    std::array<Kind, 4> kinds{Kind::Ringing, Kind::Unheard, Kind::Sleeping, Kind::Missed};
    std::sort(kinds.begin(), kinds.end(),
        [this](Kind a, Kind b) { return m_notices[size_t(a)].order < m_notices[size_t(b)].order; });
    for (Kind kind : kinds)
        sync(kind);
}

void DesktopNotices::show(Kind kind, const QString &summary, const QString &body)
{
    Notice &notice = m_notices[size_t(kind)];
    notice.wanted = true;
    notice.unsent = true;
    notice.order = ++m_changes;
    notice.summary = summary;
    notice.body = body;
    sync(kind);
}

void DesktopNotices::withdraw(Kind kind)
{
    Notice &notice = m_notices[size_t(kind)];
    notice.wanted = false;
    notice.unsent = false;
    notice.order = ++m_changes;
    sync(kind);
}

void DesktopNotices::sync(Kind kind)
{
    Notice &notice = m_notices[size_t(kind)];
    // Without a bus, before the bus told who owns the server's name, or
    // while the server's answer is awaited (the id to replace or close is
    // not known yet), the bus's or the server's answer brings it in line.
    if (!m_bus || !m_signals->known() || notice.awaiting)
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
        notice.from = answer.service();
        if (!m_signals->owner().isEmpty() && notice.from != m_signals->owner()) {
            // From a server that gave up the name meanwhile: shown again.
            notice.id = 0;
            notice.unsent = notice.wanted;
        }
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
