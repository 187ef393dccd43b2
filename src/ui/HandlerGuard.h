// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/ErrorReporter.h"
#include "ui/ReportQueue.h"

#include <QObject>
#include <QString>
#include <functional>

// Runs a handler's work so that a failure (an exception) ends the work and
// goes to the error report instead of leaving Qt's event loop. The failure is
// logged at once and shown from the event loop once the handler has returned
// (see ReportQueue), so that a box left up stops nothing: the ticks go on.
class HandlerGuard
{
public:
    // What a handler that runs again and again (the tick) last reported.
    struct Repeats
    {
        QString shown;  // shown, or waiting to be, and not cleared since
        QString logged; // logged and not cleared since
    };

    // The reports are shown over `context`'s event loop while mayShow() says
    // so; heldClose runs a close that came while a report waited or was up.
    HandlerGuard(
        ErrorReporter &reporter, QObject *context, std::function<bool()> mayShow, std::function<void()> heldClose);

    // True when body ran to its end; otherwise its failure is reported.
    bool run(const std::function<void()> &body);
    // The same for a handler that runs again and again: a failure is shown
    // and logged once while it comes back unchanged, and again when it
    // changed or once body went right in between. A failure that could not
    // be shown (another box was up) is shown at a later run, not logged
    // again.
    bool run(const std::function<void()> &body, Repeats &repeats);

    // A close that comes while a report waits or is up: true when it is held.
    bool holdsClose() { return m_reports.holdsClose(); }

private:
    ErrorReporter &m_reporter;
    ReportQueue m_reports;
};
