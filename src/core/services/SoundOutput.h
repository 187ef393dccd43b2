// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

// Whether the sound at a ring would be heard on the desktop's default output.
class SoundOutput
{
public:
    virtual ~SoundOutput() = default;
    // Empty while the default output would be heard; otherwise why it would
    // not, as the user reads it.
    virtual QString unheard() const = 0;

    // Called on the window's thread whenever unheard() changes.
    std::function<void()> changed;
};
