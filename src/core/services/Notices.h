// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

// The desktop's notifications: one notice of each kind at a time. Calls
// never wait; with no notification server nothing is shown and nothing fails.
class Notices
{
public:
    enum class Kind {
        Ringing,  // while the song sounds: carries the 停止 action
        Unheard,  // the default output would not be heard
        Sleeping, // the computer goes to sleep and the alarm cannot wake it
        Missed,   // the alarm's minute passed while the computer slept
    };
    virtual ~Notices() = default;
    // Shows the notice of this kind, or replaces the one shown.
    virtual void show(Kind kind, const QString &summary, const QString &body) = 0;
    // Takes the notice of this kind away, when one is shown.
    virtual void withdraw(Kind kind) = 0;

    // Called when the user presses 停止 on the Ringing notice.
    std::function<void()> stopPressed;
};
