// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SleepGuardRig.h"

#include "support/BusServices.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

const QStringList SleepGuardRig::SessionServices{QStringLiteral("org.kde.Solid.PowerManagement"),
    QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("org.gnome.SessionManager"),
    QStringLiteral("org.freedesktop.PowerManagement"), QStringLiteral("org.freedesktop.systemd1")};

namespace {
int s_rigs = 0;
}

SleepGuardRig::SleepGuardRig(const GuardBuses &buses, int callTimeoutMs) : m_callTimeoutMs(callTimeoutMs)
{
    ++s_rigs;
    session = buses.session.connect(QStringLiteral("guard-session-%1").arg(s_rigs));
    system = buses.system.connect(QStringLiteral("guard-system-%1").arg(s_rigs));
}

SleepGuardRig::~SleepGuardRig()
{
    guard.reset();
    QDBusConnection::disconnectFromBus(session.name());
    QDBusConnection::disconnectFromBus(system.name());
}

void SleepGuardRig::start()
{
    start(session, system);
}

void SleepGuardRig::start(const QDBusConnection &onSession, const QDBusConnection &onSystem)
{
    guard = std::make_unique<DesktopSleepGuard>(notices, clock, steady, onSession, onSystem, m_callTimeoutMs);
}

void SleepGuardRig::watch(std::optional<QTime> alarm, bool ringing)
{
    QElapsedTimer timer;
    timer.start();
    guard->watch(alarm, ringing);
    longestWatchMs = std::max(longestWatchMs, timer.elapsed());
}

bool SleepGuardRig::watchUntil(std::optional<QTime> alarm, const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limitMs) {
        watch(alarm);
        if (done())
            return true;
        QTest::qWait(20);
    }
    return done();
}

void SleepGuardRig::watchAWhile(std::optional<QTime> alarm)
{
    for (int round = 0; round < 8; ++round) {
        watch(alarm);
        answersBack();
    }
}

void SleepGuardRig::answersBack()
{
    reachAll(session, SessionServices);
    reachAll(system, {QStringLiteral("org.freedesktop.login1")});
}

void SleepGuardRig::pass(qint64 ms)
{
    clock.time += ms;
    steady.reading.monotonic += ms;
    steady.reading.boot += ms;
}

void SleepGuardRig::sleep(qint64 ms)
{
    clock.time += ms;
    steady.reading.boot += ms;
}
