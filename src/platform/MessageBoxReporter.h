// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/ErrorReporter.h"

#include <QPointer>
#include <QString>
#include <QWidget>

// Shows each report as a modal critical message box titled `title`: over
// the program's dialog that is up, else over the main window, else over the
// active window. Its text is plain text, control and bidirectional characters
// as visible marks (withVisibleMarks()), cut short in the middle when very
// long. The box runs its own event loop: show() is called from the event
// loop, never inside a handler. A report that comes while a box is shown is
// dropped (show() is false), so boxes never stack. log() writes one line to
// standard error (loggedLine()).
class MessageBoxReporter : public ErrorReporter
{
public:
    explicit MessageBoxReporter(const QString &title);
    void log(const QString &failure) override;
    bool show(const QString &failure) override;
    void setMainWindow(QWidget *window) override { m_mainWindow = window; }
    bool isShowing() const { return m_showing; }

private:
    QString m_title;
    QPointer<QWidget> m_mainWindow;
    bool m_showing = false;
};
