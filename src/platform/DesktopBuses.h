// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <memory>

// The desktop's session and system buses, joined off the window's thread:
// each is asked whether it answers (askBus) on a thread of its own, and only
// a bus that answered is connected to, so the window's thread never waits
// for a bus and Qt's connecting thread never waits on one that does not
// answer. A bus that answers late is joined then; one that never answers is
// never joined; with none there is nothing to join.
//
// Qt's own users of the session bus on the window's thread (the
// accessibility bridge, as the window is built) connect by themselves, and
// would wait with it: a session bus that has not answered within
// QtSessionWaitMs is hidden from them (DBUS_SESSION_BUS_ADDRESS names no bus
// from then on), so those go without it for the rest of the run while the
// program's services still join it when it answers.
class DesktopBuses
{
public:
    // Where the buses are; empty for none.
    struct Addresses
    {
        QByteArray session;
        QByteArray system;
    };
    // DBUS_SESSION_BUS_ADDRESS, else the user's bus at the runtime folder
    // (where libdbus looks before it would launch a bus of its own: a bus is
    // never started for us); DBUS_SYSTEM_BUS_ADDRESS, else the system bus's
    // usual socket.
    static Addresses fromEnvironment();

    static constexpr int QtSessionWaitMs = 250;

    using Joined = std::function<void(const QDBusConnection &bus)>;

    // Starts asking both buses. With `keepQtOff`, waits up to
    // QtSessionWaitMs for the session bus to answer, and hides it from Qt's
    // own connection if it has not (done at once while the process has no
    // other threads of ours).
    explicit DesktopBuses(const Addresses &addresses, bool keepQtOff = false);
    ~DesktopBuses();
    DesktopBuses(const DesktopBuses &) = delete;
    DesktopBuses &operator=(const DesktopBuses &) = delete;

    // Runs `joined` on `context`'s thread with the connection once the bus
    // has answered and is connected (soon after, if it is already), never
    // once this is gone or stopped. `context` outlives this, or stop() is
    // called before it goes.
    void onSession(QObject *context, Joined joined);
    void onSystem(QObject *context, Joined joined);
    // Hands nothing more to anyone; the buses not joined yet stop being asked.
    void stop();

    struct Bus;

private:
    static void join(const std::shared_ptr<Bus> &bus, const QByteArray &address, const QString &name);

    std::shared_ptr<Bus> m_session;
    std::shared_ptr<Bus> m_system;
};

// A connection to no bus, for a service that joins its bus later.
inline QDBusConnection noBus()
{
    return QDBusConnection(QString());
}
