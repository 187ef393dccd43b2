#pragma once

#include <QString>

// Where a failure that ends a handler goes.
class ErrorReporter
{
public:
    virtual ~ErrorReporter() = default;
    // Shows the failure; false when it was not shown (another report was up).
    virtual bool report(const QString &failure) = 0;
};

// Shows each report as a modal critical message box over the active window,
// its text as plain text (a failure may quote a file name or a box's text),
// cut short in the middle when very long. The box runs its own event loop,
// so timer ticks go on meanwhile: a report that arrives while a box is shown
// is dropped, so boxes never stack.
class MessageBoxReporter : public ErrorReporter
{
public:
    explicit MessageBoxReporter(const QString &title);
    bool report(const QString &failure) override;
    bool isShowing() const { return m_showing; }

private:
    QString m_title;
    bool m_showing = false;
};
