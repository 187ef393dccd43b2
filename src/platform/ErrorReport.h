// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/FormServices.h"

#include <QString>

// Shows each report as a modal critical message box over the main window
// (over a dialog of the program's that is up, if any),
// its text as plain text (a failure may quote a file name or a box's text),
// its control and bidirectional characters as visible marks (see
// withVisibleMarks()), cut short in the middle when very long. The box runs
// its own event loop; the window shows its reports from its event loop, never
// inside a handler (see ReportQueue), so its ticks go on meanwhile. A report
// that arrives while a box is shown is dropped, so boxes never stack. log()
// writes a failure to standard error as one line (see loggedLine());
// report() logs every failure, shown or dropped, while the window logs one
// that comes back at every tick once (see HandlerGuard).
class MessageBoxReporter : public ErrorReporter
{
public:
    explicit MessageBoxReporter(const QString &title);
    void log(const QString &failure) override;
    bool show(const QString &failure) override;
    bool isShowing() const { return m_showing; }

private:
    QString m_title;
    bool m_showing = false;
};
