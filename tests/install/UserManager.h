// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// A systemd user manager of the test's own, as a desktop session has one:
// `systemd --user` with the test's home and runtime folder, so that it reads
// the units installed into that home. systemd starts a user manager only on
// a system booted with systemd, which a container is not: it runs in a
// private mount namespace, on a /run of its own where /run/systemd/system
// exists. Needs root (the mount). It starts basic.target only, none of the machine's default user
// services (sound servers and the like).
class UserManager
{
public:
    UserManager(const QString &home, const QString &runtimeFolder);
    // Stops the manager, and every service it runs with it.
    ~UserManager();
    UserManager(const UserManager &) = delete;
    UserManager &operator=(const UserManager &) = delete;

    // Starts it and returns once systemctl can talk to it; false (see
    // error()) when it does not come up.
    bool start();
    QString error() const { return m_error; }

    // The folder of units the test lays out for this manager alone
    // ($XDG_RUNTIME_DIR/systemd/user).
    QString runtimeUnits() const;

    // Runs `systemctl --user` with `args`; its exit code (-1 when it did not
    // finish) and what it said.
    int systemctl(const QStringList &args, QString *output = nullptr) const;
    // The properties of a unit, as `systemctl --user show` gives them.
    QMap<QString, QString> show(const QString &unit, const QStringList &properties) const;

private:
    QProcessEnvironment environment() const;

    QString m_home;
    QString m_runtime;
    QProcess m_manager;
    QString m_error;
};
