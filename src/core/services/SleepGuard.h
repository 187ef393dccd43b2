// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTime>
#include <optional>

// Keeps the computer's sleep from swallowing the alarm. Never waits on the
// caller's thread.
class SleepGuard
{
public:
    virtual ~SleepGuard() = default;
    // The alarm's hour and minute while armed, nullopt while not, and
    // whether its song (or tone) sounds now. Called at every tick and
    // whenever the choices change: cheap when nothing did.
    virtual void watch(std::optional<QTime> alarm, bool ringing) = 0;
};
