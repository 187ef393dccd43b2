// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QThread>

// Waits until `pred` holds, looking every 50 ms, at most `ms`; whether it held.
template<class Pred> bool waitFor(Pred pred, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}
