// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// Readings of the two clocks that do not follow the wall clock, in
// milliseconds: the monotonic one stands still while the computer sleeps,
// the boot one runs on.
struct SteadyReading
{
    qint64 monotonic = 0;
    qint64 boot = 0;
};

// The source of those readings.
class SteadyClocks
{
public:
    virtual ~SteadyClocks() = default;
    virtual SteadyReading now() = 0;
};
