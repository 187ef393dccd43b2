// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/SleepPlan.h"
#include "core/services/Clock.h"
#include "core/services/Notices.h"
#include "core/services/SleepGuard.h"
#include "core/services/SteadyClocks.h"
#include "platform/LidInhibit.h"
#include "platform/LogindSleep.h"
#include "platform/PowerDevilWake.h"
#include "platform/SuspendInhibit.h"
#include "platform/SystemdWake.h"

#include <QDBusConnection>
#include <QObject>
#include <optional>

// The sleep guard of the desktop's services: a wake-up a minute before the
// alarm through KDE Plasma's power management, else through the user's
// systemd (a timer that wakes the system, systemd 254 and later); where
// there is neither, automatic suspend held off from StayAwakeHours before
// the alarm until it rings. A sleep logind announces while an alarm is
// pending gets the Sleeping notice: when the computer will wake, or that the
// alarm will not ring. A sleep (heard from logind, or seen from the clocks)
// that passed the alarm's minute gets the Missed notice. Around the alarm
// the lid's switch is held, so that a laptop woken with its lid closed stays
// awake until the ring is over.
//
// Every call to a service is sent without waiting, with an answer due
// within callTimeoutMs; a service that is missing, refuses or never answers
// is passed over.
class DesktopSleepGuard : public QObject, public SleepGuard
{
    Q_OBJECT

public:
    static constexpr int DefaultCallTimeoutMs = 5000;

    DesktopSleepGuard(Notices &notices, Clock &clock, SteadyClocks &steady, const QDBusConnection &session,
        const QDBusConnection &system, int callTimeoutMs = DefaultCallTimeoutMs, QObject *parent = nullptr);
    ~DesktopSleepGuard() override;

    // A bus that joined late (DesktopBuses), used from now on: `session` for
    // the wake-up and the hold on suspend, `system` for logind.
    void useSessionBus(const QDBusConnection &session);
    void useSystemBus(const QDBusConnection &system);

    void watch(std::optional<QTime> alarm, bool ringing) override;

private:
    void sleeping();
    void resumed(LocalTime slept, LocalTime woke);
    void followWake();
    void followLid(LocalTime now, bool ringing);

    Notices &m_notices;
    Clock &m_clock;
    SteadyClocks &m_steady;
    PowerDevilWake m_wake;
    SuspendInhibit m_inhibit;
    LogindSleep m_logind;
    SystemdWake m_systemd;
    LidInhibit m_lid;

    std::optional<QTime> m_alarm;
    QString m_reason; // for the hold on suspend, formed once per alarm
    std::optional<LocalTime> m_next;
    std::optional<SteadyReading> m_lastSteady;
    std::optional<LocalTime> m_lastNow;
    // The wake-up's moment as last worked out: local, in seconds since the
    // epoch, and as the user's systemd is given it.
    std::optional<LocalTime> m_wakeAt;
    std::optional<qint64> m_wakeUtc;
    std::optional<SystemdWake::Moment> m_wakeMoment;
    std::optional<LocalTime> m_resumedAt;
    // The alarm's minute whose ring was heard to sound, and to end: the lid
    // is let go then.
    std::optional<LocalTime> m_rangFor;
    std::optional<LocalTime> m_ringEndedFor;
    std::optional<LocalTime> m_sleptAt;
    // The alarm's minute the Missed notice told of last, told only once.
    std::optional<LocalTime> m_toldMissed;
};
