// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// The process's end once `main` is done. Declared first in `main`, it goes
// last: after the window, its services and the application object, and so
// after the display connection is closed. When a reader is still stuck on a
// file system that never answers (`StuckFiles`), that thread can be neither
// joined nor stopped, and may wake at any moment: the process then ends at
// once with `main`'s status, without the exit handlers and static
// destructors, which would tear down what that thread still uses or wait
// for it (a leak checker stops every thread, and that one never stops).
// Otherwise the process ends as any program does.
class ProcessEnd
{
    Q_DISABLE_COPY_MOVE(ProcessEnd)

public:
    ProcessEnd() = default;
    ~ProcessEnd();

    // `main`'s status, kept for the end; returns it.
    int status(int status)
    {
        m_status = status;
        return status;
    }

private:
    int m_status = 0;
};
