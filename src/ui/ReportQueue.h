// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/ErrorReporter.h"

#include <QEventLoopLocker>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

// Shows the reports of the window's handlers from the event loop, once the
// handler that found a failure has returned: a box runs an event loop of its
// own, and Qt never calls a timer's handler again while that handler runs, so
// a box opened inside the tick would stop the alarm for as long as it is up.
// Reports are shown one at a time, in order, never stacked; one that is
// waiting already is not added again. None is shown while mayShow() says no
// (a song is being opened: its wait would last as long as the box); the next
// resume() tries again. While reports wait or one is up, the application does
// not quit (a close's own report is shown after its window closed), and a
// close that comes meanwhile is held and runs once the last one is dismissed.
class ReportQueue
{
public:
    ReportQueue(
        ErrorReporter &reporter, QObject *context, std::function<bool()> mayShow, std::function<void()> heldClose);
    ~ReportQueue();
    ReportQueue(const ReportQueue &) = delete;
    ReportQueue &operator=(const ReportQueue &) = delete;

    // Shows `failure` later. When it cannot be shown (the reporter had
    // another box up) and `shownMark` still holds it, the mark is cleared,
    // so that the failure is shown when it comes again.
    void add(const QString &failure, QString *shownMark = nullptr);
    // Shows what waits, from the event loop, if anything does.
    void resume();

    // A close that comes while reports wait or one is up: true when it is
    // held (the caller does nothing now).
    bool holdsClose();

private:
    void showWaiting();

    struct Waiting
    {
        QString failure;
        QString *shownMark;
    };
    ErrorReporter &m_reporter;
    QPointer<QObject> m_context;
    std::function<bool()> m_mayShow;
    std::function<void()> m_heldClose;
    QList<Waiting> m_waiting;
    bool m_posted = false;     // showWaiting() is due from the event loop
    bool m_showing = false;    // a report is up
    bool m_closeWaits = false; // a close came meanwhile
    std::unique_ptr<QEventLoopLocker> m_keepRunning;
};
