// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SoundServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

// Whether the process `pid` has ended: gone, or a zombie (its sockets and
// locks are released then).
bool ended(const QByteArray &pid)
{
    QFile stat(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')'); // the state follows the command's name
    return name < 0 || line.mid(name + 2, 1) == "Z";
}

} // namespace

SoundServer::SoundServer()
{
    // Gone with the test, even when the test is killed: the script's own
    // processes end with it.
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.setStandardOutputFile(QProcess::nullDevice());
}

SoundServer::~SoundServer()
{
    kill();
}

QString SoundServer::kind()
{
    return QStringLiteral(TOVARO_SOUND_SERVER);
}

QString SoundServer::file(const char *name) const
{
    return m_dir.filePath(QString::fromLatin1(name));
}

QString SoundServer::address() const
{
    return QStringLiteral("unix:") + file("native");
}

void SoundServer::useInThisProcess() const
{
    qputenv("PULSE_SERVER", address().toLocal8Bit());
}

bool SoundServer::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no private directory for the sound server");
        return false;
    }
    if (isRunning()) {
        m_error = QStringLiteral("the sound server is running already");
        return false;
    }
    QFile::remove(file("ready"));
    m_server.start(QStringLiteral(TOVARO_SOUND_SERVER_SCRIPT), {QStringLiteral("run"), m_dir.path(), kind()});
    if (!m_server.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot run " TOVARO_SOUND_SERVER_SCRIPT ": ") + m_server.errorString();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (QFile::exists(file("ready")))
            return true;
        if (m_server.waitForFinished(100)) {
            m_error = QStringLiteral("the sound server (%1) ended at once").arg(kind());
            return false;
        }
    }
    m_error = QStringLiteral("the sound server (%1) does not start").arg(kind());
    kill();
    return false;
}

void SoundServer::kill()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.kill();
    m_server.waitForFinished(10000);
    // Its processes are killed with it; a server started next on the same
    // socket needs them gone.
    QFile pids(file("pids"));
    if (!pids.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> list = pids.readAll().split('\n');
    const QDeadlineTimer deadline(10000);
    for (const QByteArray &pid : list) {
        while (!pid.isEmpty() && !ended(pid) && !deadline.hasExpired())
            QThread::msleep(10);
    }
}

bool SoundServer::isRunning() const
{
    return m_server.state() == QProcess::Running;
}
