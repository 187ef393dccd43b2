// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Accounts.h"

#include <QProcess>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// Makes real users and groups with the system's account tools and deletes them again in the
// destructor. Callers pass short names throughout; the process id goes before each, so in process
// 1234 the name anna becomes tvr1234anna. Names enter the two lists only after their command
// succeeded, and those lists are what the destructor works through. A group has to be added before
// a user that names it, and a user before it is looked up or acted as.
Accounts::Accounts() : m_prefix(QStringLiteral("tvr%1").arg(::getpid()))
{}

Accounts::~Accounts()
{
    for (const QString &user : m_users)
        run(QStringLiteral("userdel"), {user});
    for (const QString &group : m_groups)
        run(QStringLiteral("groupdel"), {group});
}

// Waits up to 30 seconds and takes a timeout, a crash, a program that cannot be started and a
// non-zero exit code alike as failure. The tool's own output goes into m_error.
bool Accounts::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAll()).trimmed() + process.errorString();
        return false;
    }
    return true;
}

QString Accounts::systemName(const QString &name) const
{
    return m_prefix + name;
}

bool Accounts::addGroup(const QString &name)
{
    if (!run(QStringLiteral("groupadd"), {systemName(name)}))
        return false;
    m_groups << systemName(name);
    return true;
}

bool Accounts::addUser(const QString &name, const QStringList &groups, const QString &primaryGroup)
{
    QStringList arguments{QStringLiteral("--no-create-home"), QStringLiteral("--shell"), QStringLiteral("/bin/false")};
    if (primaryGroup.isEmpty())
        arguments << QStringLiteral("--user-group");
    else
        arguments << QStringLiteral("--no-user-group") << QStringLiteral("--gid") << systemName(primaryGroup);
    QStringList memberOf;
    for (const QString &group : groups)
        memberOf << systemName(group);
    if (!memberOf.isEmpty())
        arguments << QStringLiteral("--groups") << memberOf.join(QLatin1Char(','));
    arguments << systemName(name);
    if (!run(QStringLiteral("useradd"), arguments))
        return false;
    m_users.prepend(systemName(name)); // removed before the groups they belong to
    if (primaryGroup.isEmpty())
        m_groups.prepend(systemName(name)); // userdel removes it; groupdel then finds none
    return true;
}

// Gives the largest uid_t for an unknown user. chown reads that value as "leave the owner alone",
// so test for it before passing it on.
uid_t Accounts::uid(const QString &user) const
{
    const passwd *entry = ::getpwnam(systemName(user).toLocal8Bit().constData());
    return entry ? entry->pw_uid : uid_t(-1);
}

gid_t Accounts::gid(const QString &group) const
{
    const struct group *entry = ::getgrnam(systemName(group).toLocal8Bit().constData());
    return entry ? entry->gr_gid : gid_t(-1);
}

bool Accounts::become(const QString &user) const
{
    const QByteArray name = systemName(user).toLocal8Bit();
    const passwd *entry = ::getpwnam(name.constData());
    // The order matters: setting the groups needs root, which setresuid gives up for good by
    // changing the saved id too. A failure halfway leaves the earlier changes in force.
    return entry && ::initgroups(name.constData(), entry->pw_gid) == 0
        && ::setresgid(entry->pw_gid, entry->pw_gid, entry->pw_gid) == 0
        && ::setresuid(entry->pw_uid, entry->pw_uid, entry->pw_uid) == 0;
}

int Accounts::runAs(const QString &user, const QStringList &command) const
{
    const passwd *entry = ::getpwnam(systemName(user).toLocal8Bit().constData());
    if (!entry)
        return -1;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("setpriv"),
        QStringList{QStringLiteral("--reuid=%1").arg(entry->pw_uid), QStringLiteral("--regid=%1").arg(entry->pw_gid),
            QStringLiteral("--init-groups"), QStringLiteral("--")}
            + command);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}
