/*
 * Runs a private X display for a test: Xvfb on a display number it picks itself, then openbox
 * unless the caller asks for no window manager. start() blocks until both can be used and leaves
 * the display name in m_display, which visibleWindows() hands to its tools, so it has to succeed
 * first. Failures return false with the reason in m_error. stop() ends whatever still runs and
 * serves both the failed starts and the destructor.
 */
#include "support/XServer.h"

#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

XServer::~XServer()
{
    stop();
}

bool XServer::start(WindowManager windowManager)
{
    // Both go with the test, even when the test is killed.
    for (QProcess *process : {&m_xvfb, &m_openbox})
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });

    // Xvfb picks a free display and writes its number to the descriptor given.
    m_xvfb.setStandardErrorFile(QProcess::nullDevice());
    // Descriptor 1 is the pipe read below, so standard output must not be sent to the null device
    // as openbox's is.
    m_xvfb.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_xvfb.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot run Xvfb: ") + m_xvfb.errorString();
        return false;
    }
    QByteArray number;
    const QDeadlineTimer deadline(15000);
    // The number can arrive in pieces, and only the newline shows it is whole: "9" and then "9\n"
    // give display :99, not :9.
    while (!number.endsWith('\n') && !deadline.hasExpired() && m_xvfb.waitForReadyRead(int(deadline.remainingTime())))
        number += m_xvfb.readAllStandardOutput();
    if (!number.endsWith('\n')) {
        m_error = QStringLiteral("Xvfb did not start");
        stop();
        return false;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    if (windowManager == WindowManager::None)
        return true;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    m_openbox.setProcessEnvironment(env);
    m_openbox.setStandardOutputFile(QProcess::nullDevice());
    m_openbox.setStandardErrorFile(QProcess::nullDevice());
    m_openbox.start(QStringLiteral("openbox"), {});
    if (!m_openbox.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot run openbox: ") + m_openbox.errorString();
        stop();
        return false;
    }
    // Ready once openbox holds the screen (it then names itself on the root
    // window); a window mapped while it is still taking the screen over may
    // be left unmapped.
    const QDeadlineTimer managed(15000);
    while (!managed.hasExpired()) {
        QProcess xprop;
        xprop.setProcessEnvironment(env);
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_OPENBOX_PID")});
        // xprop prints an equals sign only when the property is set, so its message for a missing
        // one does not count as ready.
        if (xprop.waitForFinished(5000) && xprop.readAllStandardOutput().contains('='))
            return true;
        if (m_openbox.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("openbox did not take the screen");
    stop();
    return false;
}

void XServer::stop()
{
    // openbox goes first, while the display it is connected to still exists. Processes not running
    // are skipped, so a second call does no harm.
    for (QProcess *process : {&m_openbox, &m_xvfb}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

// Untitled windows are left out, as the pattern needs at least one character. If xdotool cannot
// run, the list is empty, just as with no windows.
QStringList XServer::visibleWindows() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    QProcess search;
    search.setProcessEnvironment(env);
    search.start(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral(".")});
    search.waitForFinished(10000);
    QStringList titles;
    for (const QByteArray &id : search.readAllStandardOutput().split('\n')) {
        // The output ends in a newline, so "12\n34\n" splits into "12", "34" and an empty piece.
        if (id.trimmed().isEmpty())
            continue;
        QProcess name;
        name.setProcessEnvironment(env);
        name.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::fromLatin1(id.trimmed())});
        name.waitForFinished(10000);
        titles << QString::fromUtf8(name.readAllStandardOutput().trimmed());
    }
    return titles;
}
