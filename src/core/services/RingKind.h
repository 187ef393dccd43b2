// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two kinds of ring.
enum class RingKind {
    AlarmMinute, // a ring of the alarm minute (the first of the morning, or a replay inside the minute)
    ReRing,      // a re-ring: the interval has passed since the latest ring began
};
