// SPDX-License-Identifier: GPL-3.0-or-later
#include "UserManager.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

UserManager::UserManager(const QString &home, const QString &runtimeFolder) : m_home(home), m_runtime(runtimeFolder)
{}

UserManager::~UserManager()
{
    if (m_manager.state() == QProcess::NotRunning)
        return;
    // A user manager ends on SIGTERM as at logout: it stops its services first.
    ::kill(pid_t(m_manager.processId()), SIGTERM);
    if (!m_manager.waitForFinished(30000)) {
        m_manager.kill();
        m_manager.waitForFinished(10000);
    }
}

QProcessEnvironment UserManager::environment() const
{
    // What a user manager started at login has: no display yet (a desktop
    // hands it over with `systemctl --user set-environment`), none of the test's own.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}

QString UserManager::runtimeUnits() const
{
    return m_runtime + QStringLiteral("/systemd/user");
}

bool UserManager::start()
{
    if (!QDir().mkpath(runtimeUnits())) {
        m_error = QStringLiteral("cannot make ") + runtimeUnits();
        return false;
    }
    m_manager.setProcessEnvironment(environment());
    m_manager.setProcessChannelMode(QProcess::MergedChannels);
    m_manager.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const rlimit noCore{0, 0}; // the crashes the tests cause leave no core file
        ::setrlimit(RLIMIT_CORE, &noCore);
    });
    m_manager.start(QStringLiteral("unshare"),
        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -p /run/systemd/system"
                           " && exec systemd --user --unit=basic.target")});
    if (!m_manager.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot run unshare: ") + m_manager.errorString();
        return false;
    }
    const QDeadlineTimer ready(60000);
    while (!ready.hasExpired() && m_manager.state() == QProcess::Running) {
        // Ready once it answers on its private socket (it has no bus).
        if (QFileInfo::exists(m_runtime + QStringLiteral("/systemd/private"))
            && systemctl({QStringLiteral("show-environment")}) == 0)
            return true;
        m_manager.waitForFinished(100);
    }
    m_error = QStringLiteral("the user manager did not come up: ") + QString::fromLocal8Bit(m_manager.readAll());
    return false;
}

int UserManager::systemctl(const QStringList &args, QString *output) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + args);
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000)
        || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitCode();
}

QMap<QString, QString> UserManager::show(const QString &unit, const QStringList &properties) const
{
    QString output;
    QMap<QString, QString> values;
    if (systemctl({QStringLiteral("show"), QStringLiteral("-p"), properties.join(u','), unit}, &output) != 0)
        return values;
    for (const QString &line : output.split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}
