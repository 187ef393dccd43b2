// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DesktopSleepGuard.h"
#include "support/FakeServices.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QStringList>
#include <QTime>

#include <functional>
#include <memory>
#include <optional>

// The sleep guard's tests: a session bus and a system bus of the test's own,
// on which each test plays the desktop's services (BusServices).
struct GuardBuses
{
    PrivateBus session;
    PrivateBus system;
};

// The monotonic and boot clocks, set by hand.
class HandSteady : public SteadyClocks
{
public:
    SteadyReading now() override { return reading; }
    SteadyReading reading{5000000, 9000000};
};

// The real DesktopSleepGuard with a hand clock, hand steady clocks and
// recording notices, on connections of its own to the test's buses. A test
// derives from it and adds the services it plays before start(); its
// destructor resets `guard` before those services go.
class SleepGuardRig
{
public:
    // The names every round of watchAWhile() reaches on the session bus.
    static const QStringList SessionServices;

    SleepGuardRig(const GuardBuses &buses, int callTimeoutMs);
    ~SleepGuardRig();
    SleepGuardRig(const SleepGuardRig &) = delete;
    SleepGuardRig &operator=(const SleepGuardRig &) = delete;

    // Makes the guard on both connections, or on the ones given (noBus() for
    // one that joins later).
    void start();
    void start(const QDBusConnection &onSession, const QDBusConnection &onSystem);

    // One watch; the longest any took is kept in longestWatchMs.
    void watch(std::optional<QTime> alarm, bool ringing = false);
    // Watches every "second" (the clocks held still) until `done`, for at
    // most `limitMs` of real time; the answers come between.
    bool watchUntil(std::optional<QTime> alarm, const std::function<bool()> &done, int limitMs = 5000);
    // Watches until every answer, and every call it brings, has come: rounds
    // of a watch and a round trip to each service, so that a call that
    // should not come would have come.
    void watchAWhile(std::optional<QTime> alarm);
    // Returns once every call the guard sent so far has reached its service,
    // and every answer has come back and been read.
    void answersBack();

    // The computer awake for `ms` (every clock runs), or asleep for it (the
    // monotonic clock stands still).
    void pass(qint64 ms);
    void sleep(qint64 ms);

    HandClock clock;
    HandSteady steady;
    RecordingNotices notices;
    QDBusConnection session{QString()};
    QDBusConnection system{QString()};
    std::unique_ptr<DesktopSleepGuard> guard;
    qint64 longestWatchMs = 0;

private:
    int m_callTimeoutMs;
};
