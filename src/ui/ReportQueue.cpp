// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ReportQueue.h"

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <utility>

ReportQueue::ReportQueue(
    ErrorReporter &reporter, QObject *context, std::function<bool()> mayShow, std::function<void()> heldClose)
    : m_reporter(reporter), m_context(context), m_mayShow(std::move(mayShow)), m_heldClose(std::move(heldClose))
{}

ReportQueue::~ReportQueue() = default;

void ReportQueue::add(const QString &failure, QString *shownMark)
{
    for (const Waiting &waiting : std::as_const(m_waiting)) {
        if (waiting.failure == failure)
            return;
    }
    m_waiting.append({failure, shownMark});
    if (!m_keepRunning)
        m_keepRunning = std::make_unique<QEventLoopLocker>();
    resume();
}

void ReportQueue::resume()
{
    if (m_waiting.isEmpty() || m_posted || m_showing || !m_context)
        return;
    m_posted = true;
    QMetaObject::invokeMethod(
        m_context, [this] { showWaiting(); }, Qt::QueuedConnection);
}

bool ReportQueue::holdsClose()
{
    const bool holds = m_showing || !m_waiting.isEmpty();
    if (holds)
        m_closeWaits = true;
    return holds;
}

void ReportQueue::showWaiting()
{
    m_posted = false;
    if (m_showing || !m_mayShow())
        return;
    {
        const QScopedValueRollback<bool> showing(m_showing, true);
        // What came before the box is handled first, with no box up: a
        // window manager's close that waited with the user's input while a
        // song opened is held here. Once the box is up, Qt drops a close of
        // the window the box blocks.
        QCoreApplication::processEvents();
        while (!m_waiting.isEmpty() && m_mayShow()) {
            const Waiting next = m_waiting.takeFirst();
            if (!m_reporter.show(next.failure) && next.shownMark && *next.shownMark == next.failure)
                next.shownMark->clear();
        }
    }
    if (!m_waiting.isEmpty())
        return; // a song is being opened: the handler that opens resumes
    if (std::exchange(m_closeWaits, false) && m_context)
        QMetaObject::invokeMethod(m_context, m_heldClose, Qt::QueuedConnection);
    // After the held close was queued: the window is still up, so letting
    // go does not end the program before that close ran.
    m_keepRunning.reset();
}
