// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>

class QEvent;
class QWidget;

// When a window is first on screen, which is when it is armed.
//
// Arming must not depend on the window manager: one that prevents focus
// stealing (a start at login), a compositor that wants an activation token,
// or no window manager at all never activates the window. So the window is
// armed at its first activation or, when that does not come, as soon as it
// is on screen (its native window's first expose), or a moment after it was
// shown; a window started minimised waits until it is first restored.
// Whatever comes first arms it, once.
class FirstActivation : public QObject
{
public:
    // shown runs at the window's first show, arm once when it is first on
    // screen (after the event that told so has been handled, never inside an
    // expose).
    FirstActivation(QWidget *window, std::function<void()> shown, std::function<void()> arm);

    // The window passes each of its events here once it has handled it.
    void windowEvent(const QEvent *event);

    bool isDone() const { return m_done; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void armOnce();

    // How long after it was shown a window that nothing activated or exposed
    // is armed all the same.
    static constexpr int ShownGraceMs = 1000;

    QWidget *m_window;
    std::function<void()> m_shown;
    std::function<void()> m_arm;
    bool m_done = false;
    bool m_shownLongEnough = false; // shown for ShownGraceMs
};
