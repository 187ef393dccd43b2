// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A D-Bus bus of the test's own: a dbus-daemon on a socket in a private
// directory, with no services to start on demand, so only the names the
// test's own services take are there. It stands in for the session bus
// (DBUS_SESSION_BUS_ADDRESS) or for the system bus (DBUS_SYSTEM_BUS_ADDRESS).
// Gone with the test, even when the test is killed.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Starts the daemon; false (see error()) when it does not answer.
    bool start();
    void stop();
    bool isRunning() const;
    // Stops the daemon where it is (SIGSTOP), and lets it go on (SIGCONT): a
    // stopped bus still takes connections (the kernel queues them) and
    // answers none until it goes on, as a bus that hangs does.
    bool pause();
    bool resume();

    // The bus's address, for DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS.
    QString address() const { return m_address; }
    // A new connection of its own to this bus, named `name` within this
    // process: the test's services take their names on it.
    QDBusConnection connect(const QString &name) const;
    QString error() const { return m_error; }

    // The match rules the bus holds for the connection of unique name
    // `uniqueName` (the daemon's Debug.Stats interface, asked on `asker`),
    // as the daemon keeps them: key='value' pairs, comma-separated.
    static QStringList matchRules(const QDBusConnection &asker, const QString &uniqueName);
    // Returns once everything `from` sent to the connection `to` (a unique
    // name) before has reached it: the bus keeps the order of one sender's
    // messages to one receiver, and a Peer.Ping is answered after those. A
    // signal it let through is then in the receiving thread's event queue.
    static bool reached(const QDBusConnection &from, const QString &to);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};
