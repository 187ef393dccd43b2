// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopSleepGuard.h"

#include <QCoreApplication>
#include <QDateTime>

#include <unistd.h>

namespace {

// The moment a local time stands for, in seconds since the epoch (UTC),
// by the system's time zone.
qint64 utcSecondsOf(LocalTime t)
{
    // With the time of day taken off, what is left divides evenly into days since 1 January 1970.
    const qint64 days = (t - timeOfDay(t)) / MsecsPerDay;
    const QDateTime local(QDate(1970, 1, 1).addDays(days), QTime::fromMSecsSinceStartOfDay(int(timeOfDay(t))));
    return local.toSecsSinceEpoch();
}

} // namespace

DesktopSleepGuard::DesktopSleepGuard(Notices &notices, Clock &clock, SteadyClocks &steady,
    const QDBusConnection &session, const QDBusConnection &system, int callTimeoutMs, QObject *parent)
    : QObject(parent), m_notices(notices), m_clock(clock), m_steady(steady), m_wake(session, callTimeoutMs),
      m_inhibit(session, callTimeoutMs), m_logind(system, QStringLiteral("睡眠前提醒鬧鐘不會響"), callTimeoutMs),
      m_systemd(session, SystemdWake::unitFor(QCoreApplication::applicationFilePath(), ::getuid()), callTimeoutMs),
      m_lid(system, QStringLiteral("鬧鐘響完之前，闔上螢幕也不讓電腦睡眠"), callTimeoutMs)
{
    m_logind.sleeping = [this] { sleeping(); };
    m_logind.woke = [this] {
        if (m_sleptAt)
            resumed(*m_sleptAt, m_clock.now());
        m_sleptAt.reset();
    };
}

void DesktopSleepGuard::useSessionBus(const QDBusConnection &session)
{
    m_wake.useBus(session);
    m_systemd.useBus(session);
    m_inhibit.useBus(session);
}

void DesktopSleepGuard::useSystemBus(const QDBusConnection &system)
{
    m_logind.useBus(system);
    m_lid.useBus(system);
}

DesktopSleepGuard::~DesktopSleepGuard()
{
    m_wake.want(std::nullopt);
    m_inhibit.hold(false, QString());
}

void DesktopSleepGuard::watch(std::optional<QTime> alarm, bool ringing)
{
    const LocalTime now = m_clock.now();
    const SteadyReading steady = m_steady.now();
    if (m_lastSteady) {
        if (const auto slept = sleptBetween(*m_lastSteady, steady))
            resumed(now - *slept, now);
        // A timer's calendar time is placed again after the clock was set.
        if (clockSetBetween(*m_lastNow, now, *m_lastSteady, steady))
            m_systemd.replace();
    }
    m_lastSteady = steady;
    m_lastNow = now;

    if (alarm != m_alarm) {
        m_alarm = alarm;
        m_reason = alarm ? stayAwakeReason(*alarm) : QString();
        // A hold taken for another time is let go: one for this time, with
        // its reason, is taken below when it is due.
        m_inhibit.hold(false, QString());
    }
    m_next = alarm ? std::optional(nextAlarm(now, *alarm)) : std::nullopt;
    followWake();
    const bool noWake = m_wake.unavailable() && m_systemd.unavailable();
    m_inhibit.hold(m_next && noWake && stayAwake(now, *m_next), m_reason);
    followLid(now, ringing);
}

// One wake-up, a minute before the next alarm: PowerDevil's where it takes
// it, else the user's systemd's.
void DesktopSleepGuard::followWake()
{
    const std::optional<LocalTime> wake = m_next ? std::optional(*m_next - WakeAheadMs) : std::nullopt;
    // Worked out at every tick: a change of the time zone moves the moment
    // even where the alarm's local time stays the same.
    const std::optional<qint64> utc = wake ? std::optional(utcSecondsOf(*wake)) : std::nullopt;
    if (wake != m_wakeAt || utc != m_wakeUtc) {
        m_wakeAt = wake;
        m_wakeUtc = utc;
        m_wakeMoment = wake ? std::optional(SystemdWake::Moment{SystemdWake::calendarOf(*wake), *utc}) : std::nullopt;
    }
    m_wake.want(utc);
    m_systemd.want(m_wake.unavailable() ? m_wakeMoment : std::nullopt);
}

// The lid's switch held around the alarm's minute, let go when its ring has
// sounded and ended.
void DesktopSleepGuard::followLid(LocalTime now, bool ringing)
{
    const std::optional<LocalTime> minute = m_alarm ? lidHeldFor(now, *m_alarm, m_resumedAt) : std::nullopt;
    if (minute && now >= *minute) {
        if (ringing)
            m_rangFor = minute;
        else if (m_rangFor == minute)
            m_ringEndedFor = minute;
    }
    m_lid.hold(minute && m_ringEndedFor != minute);
}

void DesktopSleepGuard::sleeping()
{
    m_sleptAt = m_clock.now();
    if (!m_alarm || !m_next)
        return;
    const NoticeText text
        = m_wake.scheduled() || m_systemd.scheduled() ? wakingNotice(*m_next - WakeAheadMs) : sleepingNotice(*m_alarm);
    m_notices.show(Notices::Kind::Sleeping, text.summary, text.body);
}

void DesktopSleepGuard::resumed(LocalTime slept, LocalTime woke)
{
    m_notices.withdraw(Notices::Kind::Sleeping);
    m_resumedAt = woke;
    if (!m_alarm)
        return;
    const std::optional<LocalTime> missed = missedAlarm(*m_alarm, slept, woke);
    if (!missed || missed == m_toldMissed)
        return;
    m_toldMissed = missed;
    const NoticeText text = missedNotice(*m_alarm, slept, woke);
    m_notices.show(Notices::Kind::Missed, text.summary, text.body);
}
