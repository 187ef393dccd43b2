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
        QString shown;  // shown and not cleared since
        QString logged; // logged and not cleared since
    };

    explicit HandlerGuard(ErrorReporter &reporter);

    // True when body ran to its end; otherwise its failure was reported.
    bool run(const std::function<void()> &body);
    // The same for a handler that runs again and again: a failure is shown
    // and logged once while it comes back unchanged, and again when it
    // changed or once body went right in between. A failure that could not
    // be shown (another box was up) is shown at a later run, not logged
    // again.
    bool run(const std::function<void()> &body, Repeats &repeats);

private:
    ErrorReporter &m_reporter;
};
