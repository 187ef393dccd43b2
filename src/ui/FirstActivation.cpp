// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FirstActivation.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

FirstActivation::FirstActivation(QWidget *window, std::function<void()> shown, std::function<void()> arm)
    : QObject(window), m_window(window), m_shown(std::move(shown)), m_arm(std::move(arm))
{}

void FirstActivation::windowEvent(const QEvent *event)
{
    if (m_done)
        return;
    switch (event->type()) {
    case QEvent::Show:
        m_shown();
        // Whether the window is on screen shows in its native window's
        // expose events (see eventFilter()).
        m_window->windowHandle()->installEventFilter(this);
        // A window that is shown but never exposed (put on another
        // workspace, or lost by a window manager that was still starting)
        // is armed all the same a moment later, unless it is minimised.
        QTimer::singleShot(ShownGraceMs, this, [this] {
            m_shownLongEnough = true;
            armOnce();
        });
        break;
    case QEvent::WindowActivate:
    case QEvent::WindowStateChange:
        armOnce();
        break;
    default:
        break;
    }
}

bool FirstActivation::eventFilter(QObject *watched, QEvent *event)
{
    // Run after the expose has been handled (and the window painted), never
    // inside it: arming may show a modal report.
    if (!m_done && watched == m_window->windowHandle() && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, &FirstActivation::armOnce, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void FirstActivation::armOnce()
{
    if (m_done || !m_window->isVisible() || m_window->isMinimized())
        return;
    QWindow *native = m_window->windowHandle();
    if (!m_window->isActiveWindow() && !(native && native->isExposed()) && !m_shownLongEnough)
        return;
    m_done = true;
    native->removeEventFilter(this);
    m_arm();
}
