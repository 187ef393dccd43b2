// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProcessEnd.h"

#include "media/StuckFiles.h"

#include <cstdio>

#include <unistd.h>

ProcessEnd::~ProcessEnd()
{
    if (!StuckFiles::anyHeld())
        return;
    // What the program wrote is out before the process goes.
    std::fflush(nullptr);
    ::_exit(m_status);
}
