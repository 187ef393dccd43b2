// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemSteadyClocks.h"

#include <ctime>

namespace {

qint64 msecsOf(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

SteadyReading SystemSteadyClocks::now()
{
    return {msecsOf(CLOCK_MONOTONIC), msecsOf(CLOCK_BOOTTIME)};
}
