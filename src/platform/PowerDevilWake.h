// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <optional>

// A wake-up of the computer from sleep, set with KDE Plasma's power
// management (org.kde.Solid.PowerManagement on the session bus), which
// calls wakeupCallback on our object when it woke the computer.
//
// One wake-up at a time, for the moment last asked for: asking for another
// clears the one set. Where the service is missing or refuses, that moment
// is given up (unavailable()) until another is asked for.
//
// wakeupCallback is answered only for the connection that set the wake-up
// (the one that owned the service's name then); anyone else on the bus gets
// an AccessDenied error, and nothing changes.
class PowerDevilWake : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PowerManagement")

public:
    // Where the service calls back on the session bus.
    static constexpr auto CallbackPath = "/org/tovaro/Tovaro/SleepGuard";

    PowerDevilWake(const QDBusConnection &session, int callTimeoutMs, QObject *parent = nullptr);
    ~PowerDevilWake() override;

    // The session bus, from now on (one that joined late): the moment
    // wanted is asked for on it.
    void useBus(const QDBusConnection &session);

    // The moment to wake at, in seconds since the epoch (UTC); nullopt for
    // none. Cheap when it is the moment already asked for.
    void want(std::optional<qint64> utcSeconds);
    // The service set a wake-up for the moment asked for.
    bool scheduled() const { return m_state == State::Set; }
    // The service could not set one for it.
    bool unavailable() const { return m_state == State::Failed; }

public slots:
    Q_SCRIPTABLE void wakeupCallback(int cookie);

private:
    enum class State { Idle, Asking, Set, Woke, Failed };
    void ask(qint64 utcSeconds);
    void answered(qint64 askedFor, const QDBusMessage &answer);
    void clear(int cookie);
    static void clearWith(const QDBusConnection &session, int cookie);

    QDBusConnection m_session;
    int m_timeoutMs;
    bool m_exported = false;
    std::optional<qint64> m_wanted;
    State m_state = State::Idle;
    int m_cookie = 0;
    QString m_setBy;              // the unique name of the service that set it
    QObject *m_pending = nullptr; // awaits the answer to scheduleWakeup
};
