// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Makes a ring loud enough to wake a sleeper while it sounds, and gives the
// user's output back afterwards (OutputWatch). The player tells it when a
// ring starts to sound (the song or the alarm tone) and when it stops
// (ended, stopped, closed). Both calls return at once: nothing waits for the
// sound server.
class RingLoudness
{
public:
    virtual ~RingLoudness() = default;
    virtual void ringStarted() = 0;
    virtual void ringEnded() = 0;
};
