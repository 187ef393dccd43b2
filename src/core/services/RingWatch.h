// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/RingKind.h"

#include <QList>
#include <chrono>
#include <optional>

// A second heart for the alarm, off the window's thread: when a ring is due
// and the window's ticks have stopped for a while, the watch rings itself,
// and the re-rings after it. Times are in the steady clock's terms, counted
// from the call.
class RingWatch
{
public:
    using Ms = std::chrono::milliseconds;
    // The rings ahead, each due so long from now.
    struct Ahead
    {
        Ms alarmMinuteIn{0};
        std::optional<Ms> reRingIn;
        std::optional<Ms> reRingEvery;
        int reRingsLeft = 0;
    };
    // A ring the watch made, begun so long ago.
    struct Rang
    {
        RingKind kind = RingKind::AlarmMinute;
        Ms ago{0};
    };
    struct Report
    {
        QList<Rang> rang;    // since the last checkIn(), in order
        bool sounds = false; // its tone still sounds
    };

    virtual ~RingWatch() = default;
    // At the start of each tick: the ticks go on. What the watch rang since the
    // last check-in, for the tick to count, and whether its tone sounds.
    virtual Report checkIn() = 0;
    // The rings ahead while armed, nullopt while not (a tone that sounds then
    // stops). Called at every tick and whenever the arming changes: cheap.
    virtual void beat(std::optional<Ahead> ahead) = 0;
};
