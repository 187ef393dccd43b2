// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/FormServices.h"

#include <QString>
#include <functional>

// Runs a handler's work so that a failure (an exception) ends the work and
// goes to the error report instead of leaving Qt's event loop.
class HandlerGuard
{
public:
    // What a handler that runs again and again (the tick) last reported.
    struct Repeats
    {
        QString shown; // reported and not cleared since
    };

    explicit HandlerGuard(ErrorReporter &reporter);

    // True when body ran to its end; otherwise its failure was reported.
    bool run(const std::function<void()> &body);
    // The same for a handler that runs again and again: a failure is
    // reported once while it comes back unchanged, and again when it
    // changed or once body went right in between. A report that could not
    // be shown (another box was up) is tried again at the next run.
    bool run(const std::function<void()> &body, Repeats &repeats);

private:
    ErrorReporter &m_reporter;
};
