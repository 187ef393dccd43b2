// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SoundServer.h"

#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

SoundServer::SoundServer()
{
    // Gone with the test, even when the test is killed.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
}

SoundServer::~SoundServer()
{
    kill();
}

QString SoundServer::address() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

void SoundServer::useInThisProcess() const
{
    qputenv("PULSE_SERVER", address().toLocal8Bit());
}

bool SoundServer::answers() const
{
    QProcess pactl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), address());
    pactl.setProcessEnvironment(env);
    pactl.setStandardOutputFile(QProcess::nullDevice());
    pactl.setStandardErrorFile(QProcess::nullDevice());
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

bool SoundServer::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no private directory for the sound server");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_daemon.setProcessEnvironment(env);
    m_daemon.start(QStringLiteral("pulseaudio"),
        {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
            QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
            QStringLiteral("--log-level=error"), QStringLiteral("-L"),
            QStringLiteral("module-null-sink sink_name=tovaro_test"), QStringLiteral("-L"),
            QStringLiteral("module-native-protocol-unix socket=") + m_dir.filePath(QStringLiteral("native"))});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot run pulseaudio: ") + m_daemon.errorString();
        return false;
    }
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (m_daemon.state() != QProcess::Running) {
            m_error = QStringLiteral("pulseaudio ended at once");
            return false;
        }
        if (answers())
            return true;
        QThread::msleep(100);
    }
    m_error = QStringLiteral("pulseaudio does not answer");
    kill();
    return false;
}

void SoundServer::kill()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.kill();
    m_daemon.waitForFinished(10000);
}

bool SoundServer::isRunning() const
{
    return m_daemon.state() == QProcess::Running;
}
