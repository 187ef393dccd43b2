// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <chrono>
#include <optional>

class SinkRecorder;
class SoundServer;
class XServer;

// The program itself: the built executable, copied into a directory of its
// own beside the settings file it is given, run on a test's X server and
// sound server in a time zone of the test's choice, with its clock faked by
// libfaketime. The program is not told anything: it reads the settings file
// and the clock as it always does.
//
// Two ways to fake the clock:
// - SetByHand: setClock() sets the wall clock the program reads, at once, as
//   a user setting the system clock would; its steady clock (and so its
//   timer) runs on untouched.
// - Accelerated: setClock() may also speed the clock up, the steady clock with
//   it, so that the program's one-second timer follows; the change is seen
//   within a second.
class ArmedProgram
{
public:
    using Steady = std::chrono::steady_clock;
    enum class ClockMode { SetByHand, Accelerated };

    ArmedProgram(const QByteArray &settings, const QByteArray &timeZone, ClockMode mode);
    ~ArmedProgram();
    ArmedProgram(const ArmedProgram &) = delete;
    ArmedProgram &operator=(const ArmedProgram &) = delete;

    // Sets the program's wall clock to read `fake` now, then running `speed`
    // times as fast as the real one. Call it before start() too.
    void setClock(const QDateTime &fake, int speed = 1);
    // Runs the program without TZ, on the system's own zone file, which here
    // is one of the test's: the program sees /etc/localtime hold the rules of
    // `zone` (a tzdata name), through a bind mount in a mount namespace of its
    // own. Before start(), it sets the zone the program starts in; after it,
    // it changes the system's zone under the running program, as a user
    // choosing another time zone does. Needs root (for the mount); false (see
    // error()) otherwise.
    bool setSystemZone(const QByteArray &zone);
    // The session bus the program is given (DBUS_SESSION_BUS_ADDRESS), a
    // test's own (PrivateBus). Unless it is set, the program has none: it
    // never reaches the desktop of whoever runs the tests.
    void setSessionBus(const QString &address) { m_sessionBus = address; }
    // The system bus it is given (DBUS_SYSTEM_BUS_ADDRESS), a test's own;
    // none unless set.
    void setSystemBus(const QString &address) { m_systemBus = address; }
    // A command the program is started under, its path added last (strace
    // with its options, say). Not with setSystemZone().
    void setLauncher(const QStringList &command) { m_launcher = command; }
    // Starts the program and waits until its window shows; false (see error()) otherwise.
    // It may be started again once it has ended.
    bool start(const XServer &x, const SoundServer &sound);
    // Starts `x` with no window manager (a display where nothing activates
    // the window), then the program on it; false (see error()) otherwise.
    bool startWithoutWindowManager(XServer &x, const SoundServer &sound);
    // Types the alarm as a user does, with real key presses: the window made
    // the active one, then `hour` into the hour list, `minute` into the
    // minute list and, when given, `interval` into the interval list. The
    // window's id; empty (see error()) when it does not become active.
    QString typeAlarm(
        const XServer &x, const QString &hour, const QString &minute, const QString &interval = QString());
    // Closes `window` as a user does, with Alt+F4, and waits up to `msecs`
    // for the program's exit; false (see error()) when it runs on.
    bool closeWithAltF4(const XServer &x, const QString &window, int msecs = 10000);
    // Ends it as a session's end does (SIGTERM), killing it if it has not
    // ended within 10 s.
    void stop();
    // Sends it `signal` and waits until it has ended, serving this thread's
    // events meanwhile (a desktop service of the test's answers the
    // program); false when it runs on.
    bool endBy(int signal);
    // It has ended through its own exit, with status 0.
    bool exitedNormally() const;
    // The program's runtime folder (XDG_RUNTIME_DIR): a private folder of
    // its own, the same at every start.
    QString runtimeDir() const;

    bool isRunning() const;
    // Its process id (its window's thread has the same id), 0 when it is not running.
    qint64 processId() const { return m_process.processId(); }
    // Waits until the program has ended on its own; false when it still runs.
    bool waitForExit(int msecs);
    // The settings file beside the program, as it is now (Unreadable when it
    // cannot be read).
    QByteArray settings() const;
    // Its resident memory in KiB, 0 once it is gone.
    qint64 residentKiB() const;
    // The program's wall clock now, and the real moment at which it reads
    // `fake` (at the current setting, speed 1).
    QDateTime fakeNow() const;
    Steady::time_point realTimeOf(const QDateTime &fake) const;
    // Listens on `recorder` for the ring due at `fake` (the program's time),
    // well past its second so that a late ring is told from none: when it
    // was heard, if it came in its second (from 100 ms before it to 1.5 s
    // after); nothing otherwise, with why in `failure`.
    std::optional<Steady::time_point> ringHeard(
        const SinkRecorder &recorder, const QDateTime &fake, QString &failure) const;
    // Sleeps until the program's wall clock reads `fake` (speed 1).
    void waitUntil(const QDateTime &fake) const;

    QString error() const { return m_error; }
    // What the program wrote to its standard output and error.
    QByteArray log() const;

private:
    QTemporaryDir m_dir;
    ClockMode m_mode;
    QByteArray m_timeZone;
    QString m_sessionBus;
    QString m_systemBus;
    QStringList m_launcher;
    QProcess m_process;
    qint64 m_offsetSecs = 0;
    bool m_systemZone = false;
    QString m_error;

    void removeClockFiles(qint64 pid) const;
};

// The error report's title: the program's own file name.
inline const QString ReportTitle = QStringLiteral("tovaro");

// A moment in 2026, given in UTC, to set the program's clock to.
inline QDateTime utc(int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute, second), QTimeZone::utc());
}
