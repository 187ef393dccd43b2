// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ArmedProgram.h"

#include "support/SinkRecorder.h"

#include "support/Files.h"
#include "support/SoundServer.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

// Runs a private copy of the program under libfaketime, with its settings file, clock file and log
// in one folder. The constructor only prepares that folder; a failure there is kept in m_error and
// makes start() return false. setClock() writes the clock file that the program is pointed to and
// remembers the offset, from which fakeNow(), realTimeOf(), waitUntil() and ringHeard() work out
// times on the test's side. setSystemZone() has to come before start() for the zone to be mounted,
// and may be called again later to change it.
ArmedProgram::ArmedProgram(const QByteArray &settings, const QByteArray &timeZone, ClockMode mode)
    : m_mode(mode), m_timeZone(timeZone)
{
    const QString program = m_dir.filePath(QStringLiteral("tovaro"));
    if (!QFile::copy(QStringLiteral(TOVARO_PROGRAM), program))
        m_error = QStringLiteral("cannot copy " TOVARO_PROGRAM);
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!writeFile(m_dir.filePath(QStringLiteral("VeVazer.ini")), settings))
        m_error = QStringLiteral("cannot write the settings file");
}

ArmedProgram::~ArmedProgram()
{
    stop();
}

// The setting is an offset in whole seconds from the real clock: a fake time one hour ahead at
// speed 600 is written as "+3600 x600". A negative number brings its own minus sign. The speed is
// not remembered, so fakeNow() and what builds on it hold only at speed 1.
void ArmedProgram::setClock(const QDateTime &fake, int speed)
{
    m_offsetSecs = fake.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch();
    QByteArray fakeTime = (m_offsetSecs < 0 ? "" : "+") + QByteArray::number(m_offsetSecs);
    if (speed != 1)
        fakeTime += " x" + QByteArray::number(speed);
    // Written whole, then renamed into place: the program never reads half a setting.
    const QString path = m_dir.filePath(QStringLiteral("faketime.rc"));
    QFile next(path + QStringLiteral(".new"));
    if (next.open(QIODevice::WriteOnly) && next.write(fakeTime + '\n') == fakeTime.size() + 1) {
        next.close();
        // QFile::rename does not overwrite, so the old file has to go first.
        QFile::remove(path);
        next.rename(path);
    }
}

bool ArmedProgram::setSystemZone(const QByteArray &zone)
{
    if (::geteuid() != 0) {
        m_error = QStringLiteral("a system time zone of the test's own needs root (a bind mount)");
        return false;
    }
    const QByteArray rules = readFile(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone));
    // Compiled zone files begin with these four letters; the folder also holds plain text tables,
    // which are refused here.
    if (rules.isEmpty() || !rules.startsWith("TZif")) {
        m_error = QStringLiteral("no time zone %1 in /usr/share/zoneinfo (tzdata)").arg(QString::fromLatin1(zone));
        return false;
    }
    // Rewritten in place: the bind mount holds this very file. The C library
    // reloads a zone file whose modification time has changed, counted in
    // seconds, so each version is given a time of its own.
    const QString path = m_dir.filePath(QStringLiteral("localtime"));
    // Shared by all objects in this process and only counted up, so no two calls ask for the same
    // time: the first asks for 1000003600, the second for 1000007200.
    static qint64 version = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.resize(0) || file.write(rules) != rules.size()
        || !file.setFileTime(
            QDateTime::fromSecsSinceEpoch(1000000000 + 3600 * ++version), QFileDevice::FileModificationTime)) {
        m_error = QStringLiteral("cannot write the zone file: ") + file.errorString();
        return false;
    }
    m_systemZone = true;
    return true;
}

bool ArmedProgram::start(const XServer &x, const SoundServer &sound)
{
    if (!m_error.isEmpty())
        return false;
    if (!QFile::exists(QStringLiteral(TOVARO_FAKETIME))) {
        m_error = QStringLiteral("libfaketime is missing (scripts/deps.sh installs it): " TOVARO_FAKETIME);
        return false;
    }
    QProcessEnvironment env = x.programEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), sound.address());
    // Without a bus of the test's, one where nothing listens: the user's own
    // at the runtime folder would be found otherwise, and the machine's
    // logind on the system bus.
    const QString noBus = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionBus.isEmpty() ? noBus : m_sessionBus);
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_systemBus.isEmpty() ? noBus : m_systemBus);
    if (!QDir().mkpath(runtimeDir())
        || !QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_error = QStringLiteral("cannot make the runtime folder ") + runtimeDir();
        return false;
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    if (m_systemZone)
        env.remove(QStringLiteral("TZ"));
    else
        env.insert(QStringLiteral("TZ"), QString::fromLatin1(m_timeZone));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TOVARO_FAKETIME));
    env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), m_dir.filePath(QStringLiteral("faketime.rc")));
    if (m_mode == ClockMode::SetByHand) {
        env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    } else {
        env.insert(QStringLiteral("FAKETIME_CACHE_DURATION"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_XRESET"), QStringLiteral("1"));
    }
    // A sanitizer build wants its runtime first; libfaketime comes first here.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
        (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
    m_process.setProcessEnvironment(env);
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }); // gone with the test
    m_process.setWorkingDirectory(m_dir.path());
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("program.log")));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (m_systemZone) {
        // unshare and the shell exec in turn, so the program keeps their pid.
        m_process.start(QStringLiteral("unshare"),
            {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount --bind \"$1\" /etc/localtime && exec \"$2\""), QStringLiteral("sh"),
                m_dir.filePath(QStringLiteral("localtime")), m_dir.filePath(QStringLiteral("tovaro"))});
    } else if (!m_launcher.isEmpty()) {
        m_process.start(m_launcher.constFirst(), m_launcher.mid(1) << m_dir.filePath(QStringLiteral("tovaro")));
    } else {
        m_process.start(m_dir.filePath(QStringLiteral("tovaro")), {});
    }
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start the program: ") + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && isRunning()) {
        if (x.visibleWindows().contains(QStringLiteral("Tovaro")))
            return true;
        QThread::msleep(100);
    }
    m_error = QStringLiteral("the program's window did not show:\n") + QString::fromLocal8Bit(log());
    return false;
}

void ArmedProgram::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    const qint64 pid = m_process.processId();
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    removeClockFiles(pid);
}

bool ArmedProgram::endBy(int signal)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    const qint64 pid = m_process.processId();
    ::kill(pid_t(pid), signal);
    const QDeadlineTimer deadline(20000);
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_process.waitForFinished(20);
    }
    if (m_process.state() != QProcess::NotRunning)
        return false;
    removeClockFiles(pid);
    return true;
}

bool ArmedProgram::exitedNormally() const
{
    return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
        && m_process.exitCode() == 0;
}

void ArmedProgram::removeClockFiles(qint64 pid) const
{
    // libfaketime keeps its clock for child processes in a semaphore and a
    // shared memory object, which only a normal exit removes.
    QFile::remove(QStringLiteral("/dev/shm/faketime_shm_%1").arg(pid));
    QFile::remove(QStringLiteral("/dev/shm/sem.faketime_sem_%1").arg(pid));
}

QString ArmedProgram::runtimeDir() const
{
    return m_dir.filePath(QStringLiteral("runtime"));
}

bool ArmedProgram::startWithoutWindowManager(XServer &x, const SoundServer &sound)
{
    if (!x.start(XServer::WindowManager::None)) {
        m_error = x.error();
        return false;
    }
    return start(x, sound);
}

QString ArmedProgram::typeAlarm(const XServer &x, const QString &hour, const QString &minute, const QString &interval)
{
    const QString window = x.activateWindow(QStringLiteral("Tovaro"));
    if (window.isEmpty()) {
        m_error = QStringLiteral("the window is not shown, or does not become active");
        return window;
    }
    // The hour list at 56,8 (65x21), the minute list at 56,40, the interval at 56,72.
    x.typeAt(window, 80, 18, hour);
    x.typeAt(window, 80, 50, minute);
    if (!interval.isEmpty())
        x.typeAt(window, 80, 82, interval);
    return window;
}

bool ArmedProgram::closeWithAltF4(const XServer &x, const QString &window, int msecs)
{
    x.xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("alt+F4")});
    if (waitForExit(msecs))
        return true;
    m_error = QStringLiteral("the window did not close");
    return false;
}

bool ArmedProgram::waitForExit(int msecs)
{
    // waitForFinished() returns false for a process that has already ended, hence the look at the
    // state first.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(msecs);
}

QByteArray ArmedProgram::settings() const
{
    return readFile(m_dir.filePath(QStringLiteral("VeVazer.ini")));
}

bool ArmedProgram::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

// Gives 0 when the program is not running or the reading is negative, so a caller should not take
// 0 for a measurement.
qint64 ArmedProgram::residentKiB() const
{
    return isRunning() ? qMax<qint64>(processStatus("VmRSS", m_process.processId()), 0) : 0;
}

QDateTime ArmedProgram::fakeNow() const
{
    return QDateTime::currentDateTimeUtc().addSecs(m_offsetSecs);
}

// Counts from the present moment: with the fake clock at 07:29:50, 07:30 lies ten seconds ahead. A
// fake time already past gives a point in the past, for which waitUntil() returns at once.
ArmedProgram::Steady::time_point ArmedProgram::realTimeOf(const QDateTime &fake) const
{
    const qint64 msecs = fakeNow().msecsTo(fake);
    return Steady::now() + std::chrono::milliseconds(msecs);
}

std::optional<ArmedProgram::Steady::time_point> ArmedProgram::ringHeard(
    const SinkRecorder &recorder, const QDateTime &fake, QString &failure) const
{
    using namespace std::chrono_literals;
    const QString due = fake.time().toString(u"HH:mm");
    const auto when = realTimeOf(fake);
    // Listens over a wider span than is accepted below, so that a ring at the wrong moment is
    // reported with its distance and not as silence. A sound 1200 ms late passes; one 1600 ms late
    // is heard but refused.
    const auto heard = recorder.waitForSound(when - 500ms, when + 10s);
    if (!heard) {
        failure = QStringLiteral("nothing rang at %1; the program said:\n%2").arg(due, QString::fromLocal8Bit(log()));
        return std::nullopt;
    }
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(*heard - when);
    if (late <= -100ms || late >= 1500ms) {
        failure = QStringLiteral("heard %1 ms after %2").arg(late.count()).arg(due);
        return std::nullopt;
    }
    return heard;
}

void ArmedProgram::waitUntil(const QDateTime &fake) const
{
    std::this_thread::sleep_until(realTimeOf(fake));
}

QByteArray ArmedProgram::log() const
{
    return readFile(m_dir.filePath(QStringLiteral("program.log")));
}
