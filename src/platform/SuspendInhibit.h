// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

// Automatic suspend held off, the screen left to blank and lock as the user
// set it: the desktop portal's inhibitor (flag Suspend), where there is no
// portal GNOME's session manager (flag Suspend), then the freedesktop power
// management inhibitor that KDE Plasma and others offer. Each service that
// is missing, refuses or does not answer is passed over for the next; with
// none the hold is given up until it is let go and asked for again.
class SuspendInhibit : public QObject
{
    Q_OBJECT

public:
    SuspendInhibit(const QDBusConnection &session, int callTimeoutMs, QObject *parent = nullptr);
    ~SuspendInhibit() override;

    // The session bus, from now on (one that joined late): the next hold is
    // asked for on it.
    void useBus(const QDBusConnection &session);

    // Holds off suspend (for `reason`, as the desktop lists it) or lets go.
    // Cheap when nothing changes.
    void hold(bool on, const QString &reason);
    bool held() const { return m_state == State::Held; }

    enum class Service { Portal, GnomeSession, PowerManagement };

private:
    enum class State { Idle, Asking, Held, Failed };
    void ask(Service service);
    void answered(Service service, const QDBusMessage &answer);
    void release();

    QDBusConnection m_session;
    int m_timeoutMs;
    bool m_wanted = false;
    QString m_reason;
    State m_state = State::Idle;
    Service m_service = Service::Portal;
    // The portal's request object, or the other services' cookie.
    QString m_request;
    uint m_cookie = 0;
};
