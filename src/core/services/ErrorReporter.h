// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

// Where a failure that ends a handler goes: a log, and the user.
class ErrorReporter
{
public:
    virtual ~ErrorReporter() = default;
    // Writes the failure to the log.
    virtual void log(const QString &failure) = 0;
    // Shows the failure; false when it was not shown (another report was up).
    virtual bool show(const QString &failure) = 0;
    // Both; false when it was not shown.
    bool report(const QString &failure)
    {
        log(failure);
        return show(failure);
    }

    // The program's main window, which a shown report belongs to whether or
    // not the window was ever activated. The window may go before this; a
    // reporter that shows no window ignores it.
    virtual void setMainWindow(QWidget *) {}
};
