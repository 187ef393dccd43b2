// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/XServer.h"

#include "support/Files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QtGlobal>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

XServer::~XServer()
{
    stop();
}

bool XServer::start(WindowManager windowManager)
{
    m_windowManager = windowManager;
    // On a loaded machine openbox has been seen not to take a new display;
    // a second display is tried before the test is failed.
    for (int attempt = 1;; ++attempt) {
        m_error.clear();
        if (startOnce(windowManager))
            return true;
        if (attempt == 2)
            return false;
        qWarning("the test display: %s; once more on a new display", qPrintable(m_error));
    }
}

bool XServer::startOnce(WindowManager windowManager)
{
    // Both go with the test, even when the test is killed.
    for (QProcess *process : {&m_xvfb, &m_openbox})
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });

    // Xvfb picks a free display and writes its number to the descriptor
    // given. It is kept from resetting itself whenever its last client leaves
    // (as the readiness checks below do): a client that connects during such
    // a reset can be turned away.
    m_xvfb.setStandardErrorFile(QProcess::nullDevice());
    m_xvfb.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-noreset")});
    if (!m_xvfb.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot run Xvfb: ") + m_xvfb.errorString();
        return false;
    }
    QByteArray number;
    const QDeadlineTimer deadline(15000);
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

    m_openbox.setProcessEnvironment(programEnvironment());
    // What it says is kept for the error when it does not take the screen.
    m_openbox.setProcessChannelMode(QProcess::MergedChannels);
    m_openbox.start(QStringLiteral("openbox"), {});
    if (!m_openbox.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot run openbox: ") + m_openbox.errorString();
        stop();
        return false;
    }
    // Ready once openbox has shown a window. It names itself on the root
    // window a moment before it is ready for windows: the map request of a
    // window mapped in between has been seen lost under load, the window
    // never shown. So a window of the test's own (xev's) is mapped, and
    // mapped again on a new one, until openbox shows it.
    const QDeadlineTimer managed(30000);
    while (!managed.hasExpired()) {
        if (run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_OPENBOX_PID")})
                .value_or(QByteArray())
                .contains('=')
            && showsAWindow())
            return true;
        // Waited on, so that its end is seen.
        if (m_openbox.waitForFinished(50))
            break;
    }
    m_error = m_openbox.state() == QProcess::NotRunning
        ? QStringLiteral("openbox ended (exit status %1) before it took the screen").arg(m_openbox.exitCode())
        : QStringLiteral("openbox did not take the screen and show a window in 30 s");
    m_openbox.waitForReadyRead(0);
    const QByteArray said = m_openbox.readAll().trimmed();
    if (!said.isEmpty())
        m_error += QStringLiteral("; it said: ") + QString::fromLocal8Bit(said.left(2000));
    stop();
    return false;
}

bool XServer::showsAWindow()
{
    const QString name = QStringLiteral("tovaro-test-display-ready");
    QProcess window;
    window.setProcessEnvironment(programEnvironment());
    window.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    window.setStandardOutputFile(QProcess::nullDevice());
    window.setStandardErrorFile(QProcess::nullDevice());
    window.start(QStringLiteral("xev"), {QStringLiteral("-name"), name});
    bool shown = false;
    if (window.waitForStarted(5000)) {
        const QDeadlineTimer deadline(2000);
        while (!shown && !deadline.hasExpired() && !window.waitForFinished(50))
            shown = !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QLatin1Char('^') + name + QLatin1Char('$')})
                         .isEmpty();
    }
    window.kill();
    window.waitForFinished(5000);
    return shown;
}

void XServer::stop()
{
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

QProcessEnvironment XServer::programEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    return env;
}

std::optional<QByteArray> XServer::run(const QString &tool, const QStringList &args, const QByteArray &input) const
{
    QProcess process;
    process.setProcessEnvironment(programEnvironment());
    process.start(tool, args);
    if (!process.waitForStarted(10000))
        return std::nullopt;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QString XServer::activateWindow(const QString &title) const
{
    return makeWindow(title, QStringLiteral("getactivewindow"), QStringLiteral("windowactivate"));
}

QString XServer::focusWindow(const QString &title) const
{
    return makeWindow(title, QStringLiteral("getwindowfocus"), QStringLiteral("windowfocus"));
}

QString XServer::makeWindow(const QString &title, const QString &query, const QString &command) const
{
    const QByteArray window = windowTitled(title).toLatin1();
    if (window.isEmpty())
        return {};
    for (int attempt = 0; attempt < 50 && xdotool({query}) != window; ++attempt) {
        xdotool({command, QString::fromLatin1(window)});
        QThread::msleep(100);
    }
    return xdotool({query}) == window ? QString::fromLatin1(window) : QString();
}

void XServer::typeAt(const QString &window, int x, int y, const QString &text) const
{
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y),
        QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), QStringLiteral("--window"), window, text});
}

QString XServer::windowTitled(const QString &title) const
{
    // xdotool's search ignores case: the program's box is "tovaro", its window "Tovaro".
    const QByteArray ids = xdotool(
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), u'^' + title + u'$'});
    for (const QByteArray &id : ids.split('\n')) {
        if (!id.isEmpty() && xdotool({QStringLiteral("getwindowname"), QString::fromLatin1(id)}) == title.toUtf8())
            return QString::fromLatin1(id);
    }
    return {};
}

QStringList XServer::visibleWindows() const
{
    QStringList titles;
    const QByteArray ids = run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral(".")})
                               .value_or(QByteArray());
    for (const QByteArray &id : ids.split('\n')) {
        if (id.trimmed().isEmpty())
            continue;
        const auto name
            = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::fromLatin1(id.trimmed())});
        titles << QString::fromUtf8(name.value_or(QByteArray()).trimmed());
    }
    return titles;
}

int XServer::connections() const
{
    // Every socket of the server's but the ones it listens on.
    const qint64 pid = m_xvfb.processId();
    if (pid <= 0)
        return -1;
    QSet<QByteArray> listening;
    for (const QByteArray &line : readFile(QStringLiteral("/proc/net/unix")).split('\n')) {
        // "Num RefCount Protocol Flags Type St Inode Path": flags 00010000 is a listening socket.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 7 && fields[3] == "00010000")
            listening.insert("socket:[" + fields[6] + ']');
    }
    const QByteArray fds = "/proc/" + QByteArray::number(pid) + "/fd/";
    const QStringList names = QDir(QString::fromLatin1(fds)).entryList(QDir::System | QDir::NoDotAndDotDot);
    if (names.isEmpty())
        return -1;
    int count = 0;
    for (const QString &name : names) {
        char target[64] = {};
        const ssize_t length = ::readlink(fds + name.toLatin1(), target, sizeof target - 1);
        const QByteArray link(target, length > 0 ? int(length) : 0);
        if (link.startsWith("socket:[") && !listening.contains(link))
            ++count;
    }
    return count;
}

void addWindowManagerRows()
{
    QTest::addColumn<XServer::WindowManager>("windowManager");
    QTest::newRow("openbox") << XServer::WindowManager::Openbox;
    QTest::newRow("no window manager") << XServer::WindowManager::None;
}
