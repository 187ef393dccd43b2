// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// Users and groups of the machine made for one test and removed with this
// object (useradd, groupadd; needs root), so that a test acts as another
// user of the same machine would: as a member of a shared group, say.
// Names are given short and made unique to this process.
class Accounts
{
public:
    Accounts();
    ~Accounts();
    Accounts(const Accounts &) = delete;
    Accounts &operator=(const Accounts &) = delete;

    // Makes a group.
    bool addGroup(const QString &name);
    // Makes a user with a private group of its own name (or the group
    // `primaryGroup` instead), also a member of `groups`; no home is made.
    bool addUser(const QString &name, const QStringList &groups = {}, const QString &primaryGroup = QString());

    // The system's name of one made here.
    QString systemName(const QString &name) const;
    uid_t uid(const QString &user) const;
    gid_t gid(const QString &group) const;

    // Turns this process into the user, with the groups the user is a
    // member of; for a forked child. False when that fails.
    bool become(const QString &user) const;

    // Runs command as the user, with the groups the user is a member of,
    // through setpriv; its exit status, -1 when it did not run or exit.
    int runAs(const QString &user, const QStringList &command) const;

    // Why the last step failed.
    QString error() const { return m_error; }

private:
    bool run(const QString &program, const QStringList &arguments);

    QString m_prefix;
    QStringList m_users;
    QStringList m_groups;
    QString m_error;
};
