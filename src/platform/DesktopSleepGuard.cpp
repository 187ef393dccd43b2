// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopSleepGuard.h"

#include <QDateTime>

#include <ctime>

namespace {

qint64 msecsOf(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The moment a local time stands for, in seconds since the epoch (UTC),
// by the system's time zone.
qint64 utcSecondsOf(LocalTime t)
{
    const qint64 days = (t - timeOfDay(t)) / MsecsPerDay;
    const QDateTime local(QDate(1970, 1, 1).addDays(days), QTime::fromMSecsSinceStartOfDay(int(timeOfDay(t))));
    return local.toSecsSinceEpoch();
}

} // namespace

SteadyReading SystemSteadyClocks::now()
{
    return {msecsOf(CLOCK_MONOTONIC), msecsOf(CLOCK_BOOTTIME)};
}

DesktopSleepGuard::DesktopSleepGuard(Notices &notices, Clock &clock, SteadyClocks &steady,
    const QDBusConnection &session, const QDBusConnection &system, int callTimeoutMs, QObject *parent)
    : QObject(parent), m_notices(notices), m_clock(clock), m_steady(steady), m_wake(session, callTimeoutMs),
      m_inhibit(session, callTimeoutMs), m_logind(system, QStringLiteral("睡眠前提醒鬧鐘不會響"), callTimeoutMs)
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
    m_inhibit.useBus(session);
}

void DesktopSleepGuard::useSystemBus(const QDBusConnection &system)
{
    m_logind.useBus(system);
}

DesktopSleepGuard::~DesktopSleepGuard()
{
    m_wake.want(std::nullopt);
    m_inhibit.hold(false, QString());
}

void DesktopSleepGuard::watch(std::optional<QTime> alarm)
{
    const LocalTime now = m_clock.now();
    const SteadyReading steady = m_steady.now();
    if (m_lastSteady) {
        if (const auto slept = sleptBetween(*m_lastSteady, steady))
            resumed(now - *slept, now);
    }
    m_lastSteady = steady;

    if (alarm != m_alarm) {
        m_alarm = alarm;
        m_reason = alarm ? stayAwakeReason(*alarm) : QString();
        // A hold taken for another time is let go: one for this time, with
        // its reason, is taken below when it is due.
        m_inhibit.hold(false, QString());
    }
    const std::optional<LocalTime> next = alarm ? std::optional(nextAlarm(now, *alarm)) : std::nullopt;
    if (next != m_next) {
        m_next = next;
        m_wake.want(next ? std::optional(utcSecondsOf(*next - WakeAheadMs)) : std::nullopt);
    }
    m_inhibit.hold(next && m_wake.unavailable() && stayAwake(now, *next), m_reason);
}

void DesktopSleepGuard::sleeping()
{
    m_sleptAt = m_clock.now();
    if (m_alarm && m_next && !m_wake.scheduled()) {
        const NoticeText text = sleepingNotice(*m_alarm);
        m_notices.show(Notices::Kind::Sleeping, text.summary, text.body);
    }
}

void DesktopSleepGuard::resumed(LocalTime slept, LocalTime woke)
{
    m_notices.withdraw(Notices::Kind::Sleeping);
    if (!m_alarm)
        return;
    const std::optional<LocalTime> missed = missedAlarm(*m_alarm, slept, woke);
    if (!missed || missed == m_toldMissed)
        return;
    m_toldMissed = missed;
    const NoticeText text = missedNotice(*m_alarm, slept, woke);
    m_notices.show(Notices::Kind::Missed, text.summary, text.body);
}
