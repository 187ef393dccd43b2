// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/Notices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

class OwnerSignals;

// The desktop's notifications (org.freedesktop.Notifications on the session
// bus), one notice of each kind at a time.
//
// Nothing here waits: each Notify is an asynchronous call whose answer (the
// notice's id) comes back at most ReplyTimeoutMs later, or never counts. A
// show while the id of the kind's last notice is still awaited is sent once
// the id comes, as its replacement; a withdraw meanwhile closes the notice
// once its id comes. With no bus, no server, or a server that does not
// answer, nothing is shown and nothing fails.
//
// Ringing, Sleeping and Missed are critical (urgency 2): they show over
// do-not-disturb and stay until withdrawn (no expiry, resident); Ringing
// carries one action, 停止, which calls stopPressed. Unheard is normal.
//
// The server's signals count only from the connection that owns the
// server's name (OwnerSignals); nothing is sent before the bus told who that
// is, so that every id we get back comes from a server we hear. A server that
// takes the name from another (restarted) gets the notices still wanted,
// anew: the ids of the one before mean nothing to it.
class DesktopNotices : public QObject, public Notices
{
    Q_OBJECT

public:
    // Who the notices come from: the program's name and its icon's name
    // (the installed icon theme's name, as in the desktop entry).
    struct Sender
    {
        QString name;
        QString icon;
    };

    static constexpr int ReplyTimeoutMs = 10000;
    // The Ringing notice's one action: its key and its label.
    static inline const QString StopAction = QStringLiteral("stop");
    static inline const QString StopLabel = QStringLiteral("停止");

    // With no bus until useBus() gives one (DesktopBuses, once the session
    // bus answers): notices shown before are sent then.
    explicit DesktopNotices(Sender sender);
    // On the given connection (the tests' private bus).
    DesktopNotices(Sender sender, const QDBusConnection &bus);
    ~DesktopNotices() override;

    // The session bus, from now on; the first one given is kept.
    void useBus(const QDBusConnection &bus);

    void show(Kind kind, const QString &summary, const QString &body) override;
    void withdraw(Kind kind) override;

    // Nothing is on its way: no Notify's answer is awaited, every
    // CloseNotification has been answered (or timed out). At the program's
    // end, the notices are withdrawn once this holds.
    bool settled() const;

    // How long a Notify's answer is awaited (ReplyTimeoutMs unless set).
    void setReplyTimeout(int msecs) { m_replyTimeoutMs = msecs; }

private:
    struct Notice
    {
        quint32 id = 0;        // the server's id of the notice up, 0 when none
        bool awaiting = false; // a Notify's answer has not come yet
        bool wanted = false;   // shown and not withdrawn since
        bool unsent = false;   // texts not yet sent to the server
        QString summary;
        QString body;
        QString from;      // the unique name of the server that gave the id
        quint64 order = 0; // when it was last shown or withdrawn, counted
    };
    // Brings the server in line with what the window wants of this kind.
    void sync(Kind kind);
    void notify(Kind kind);
    void close(quint32 id);
    void answered(Kind kind, const QDBusMessage &answer);
    std::optional<Kind> kindOf(quint32 id) const;
    void ownerChanged(const QString &owner);

private slots:
    // The server's signals (from the owner of its name only), for every
    // notice it shows: only ids of ours count.
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    Sender m_sender;
    std::optional<QDBusConnection> m_bus;
    OwnerSignals *m_signals = nullptr; // with the bus
    std::array<Notice, 4> m_notices;
    int m_replyTimeoutMs = ReplyTimeoutMs;
    quint64 m_changes = 0;
    int m_closing = 0; // CloseNotification calls not answered yet
};
