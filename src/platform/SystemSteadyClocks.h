// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/SteadyClocks.h"

// The kernel's monotonic and boot clocks.
class SystemSteadyClocks : public SteadyClocks
{
public:
    SteadyReading now() override;
};
