// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PrivateBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>

#include <csignal>
#include <sys/prctl.h>

// Runs a dbus-daemon as a child process and opens connections to it. start() writes a
// configuration into the private directory, launches the daemon and reads the address it prints.
// connect() relies on that address, so it needs a start() that succeeded. stop() serves both the
// destructor and a start() that got no address.
PrivateBus::PrivateBus()
{
    // Runs in the child before the daemon is executed: the kernel then kills the daemon when the
    // thread that started it ends, so a crashed test leaves none behind.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Kept apart so that standard output carries the address alone and standard error can explain
    // a failed start.
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
}

PrivateBus::~PrivateBus()
{
    stop();
}

bool PrivateBus::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no private directory for the bus");
        return false;
    }
    // A session bus's rules, without its service folders: nothing is
    // started on demand.
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus's configuration");
        return false;
    }
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:path=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(m_dir.filePath(QStringLiteral("bus")))
                   .toUtf8());
    // Closing flushes the buffered text, which must be on disk before the daemon reads it.
    file.close();
    // Without --nofork the daemon could move to a process QProcess does not know, and state() and
    // kill() would miss it. The 1 is the descriptor of standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot run dbus-daemon: ") + m_daemon.errorString();
        return false;
    }
    // It prints its address once it listens.
    const QDeadlineTimer deadline(15000);
    QByteArray printed;
    // The address may arrive in pieces, so output is gathered until a newline completes it. The
    // short waits let the loop notice within about 100 ms that the daemon has died or the time is
    // up.
    while (!printed.contains('\n') && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(100);
        printed += m_daemon.readAllStandardOutput();
    }
    if (!printed.contains('\n')) {
        // Standard error is read before stop() so that the daemon's own message reaches the error
        // text.
        m_error
            = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(m_daemon.readAllStandardError());
        stop();
        return false;
    }
    m_address = QString::fromLocal8Bit(printed.left(printed.indexOf('\n'))).trimmed();
    return true;
}

void PrivateBus::stop()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.kill();
    // Waits for the killed process to be reaped, so that it is normally gone when stop() returns.
    m_daemon.waitForFinished(5000);
}

bool PrivateBus::pause()
{
    return isRunning() && ::kill(pid_t(m_daemon.processId()), SIGSTOP) == 0;
}

bool PrivateBus::resume()
{
    return isRunning() && ::kill(pid_t(m_daemon.processId()), SIGCONT) == 0;
}

bool PrivateBus::isRunning() const
{
    return m_daemon.state() == QProcess::Running;
}

QDBusConnection PrivateBus::connect(const QString &name) const
{
    // Qt keeps connections by name within the process: a name already in use yields the existing
    // connection, so each separate peer needs its own.
    return QDBusConnection::connectToBus(m_address, name);
}

QStringList PrivateBus::matchRules(const QDBusConnection &asker, const QString &uniqueName)
{
    const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Debug.Stats"),
        QStringLiteral("GetAllMatchRules"));
    const QDBusMessage answer = asker.call(ask, QDBus::Block, 10000);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return {QStringLiteral("(the bus did not tell: %1)").arg(answer.errorMessage())};
    const auto all = qdbus_cast<QMap<QString, QStringList>>(answer.arguments().constFirst());
    return all.value(uniqueName);
}

bool PrivateBus::reached(const QDBusConnection &from, const QString &to)
{
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        to, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    return from.call(ping, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}
