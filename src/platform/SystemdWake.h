// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <optional>

// A wake-up of the computer from sleep, set with the user's own service
// manager (org.freedesktop.systemd1 on the session bus): a transient timer
// of ours with WakeSystem=true at a calendar time, which starts a service
// that does nothing. Only a manager that holds the capability to wake the
// system (systemd 254 and later) keeps such a timer waiting; an older one
// fails it ("resources"), and the moment is given up (unavailable()).
//
// The timer's name is the same for every placement, so that one left by an
// earlier run is stopped before ours is started. Each step (stop, start, the
// job's end, the timer's state) is a call with an answer due within the
// timeout; the wait for the job's end is checked at every want(), which the
// guard calls at every tick. Nothing here waits.
class OwnerSignals;

class SystemdWake : public QObject
{
    Q_OBJECT

public:
    // When to wake: the local calendar time as the manager reads it (with
    // the zone's name), and the same moment in seconds since the epoch.
    struct Moment
    {
        QString calendar;
        qint64 utcSeconds = 0;
        bool operator==(const Moment &) const = default;
    };

    // `unit` is the timer's name without its suffix; the service it starts
    // has the same name.
    SystemdWake(const QDBusConnection &session, const QString &unit, int callTimeoutMs, QObject *parent = nullptr);
    ~SystemdWake() override;
    // The session bus, once it answers (DesktopBuses).
    void useBus(const QDBusConnection &session);

    // The moment to wake at; nullopt for none. Cheap when nothing changed.
    void want(std::optional<Moment> at);
    // Places the timer again at the next want(), even for the same moment
    // (the wall clock was set).
    void replace() { m_stale = true; }
    // The manager keeps a timer waiting for the moment last asked for.
    bool scheduled() const { return m_state == State::Set; }
    // It could not set one for it, or does not answer; also while a new
    // placement after such a failure is on its way.
    bool unavailable() const { return m_state == State::Failed || (busy() && m_failedLast); }

    // The timer's name for this user and this install of the program.
    static QString unitFor(const QString &programPath, uint uid);
    // The calendar time the manager is given for a local time, in the time
    // zone the program runs in.
    static QString calendarOf(qint64 localMsecs);

private slots:
    void jobRemoved(const QDBusMessage &signal);

private:
    enum class State { Idle, Stopping, Starting, Checking, Set, Failed };
    bool busy() const { return m_state == State::Stopping || m_state == State::Starting || m_state == State::Checking; }
    void place();
    void stop();
    void stopped();
    void start();
    void check(const QDBusObjectPath &unit);
    void awaitJob();
    void jobEnded(const QString &result);
    void settle(State state);
    void fail();
    QDBusMessage managerCall(const QString &method) const;
    void ask(const QDBusMessage &call, std::function<void(const QDBusMessage &)> answered);

    QDBusConnection m_session;
    OwnerSignals *m_manager = nullptr; // with the bus
    QString m_timer;
    QString m_service;
    int m_timeoutMs;
    State m_state = State::Idle;
    // The last placement that ended, failed.
    bool m_failedLast = false;
    std::optional<Moment> m_wanted;
    std::optional<Moment> m_placing;
    // The wanted moment changed (or the clock was set) since the placement
    // under way began.
    bool m_stale = false;
    // A timer of ours may be loaded in the manager: one left by an earlier
    // run, or one we started.
    bool m_mayExist = true;
    bool m_subscribed = false;
    // The job under way: answered with its path, and its end heard.
    bool m_jobQueued = false;
    std::optional<QString> m_jobResult;
    QDeadlineTimer m_jobDeadline;
};
