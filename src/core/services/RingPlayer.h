// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a player is doing.
enum PlayerMode {
    ModeNotReady, // no song open
    ModeStopped,  // a song open, silent: at its start or its end
    ModePlaying,  // the song sounds
};

// What the alarm's tick needs of a player. play() rewinds a song standing at
// its end; it fails (AppError) when no song is open, and with PlayRefused
// (core/alarm/PlayRefused.h) when the device refuses the open song.
class RingPlayer
{
public:
    virtual ~RingPlayer() = default;
    virtual PlayerMode mode() = 0;
    virtual void play() = 0;
};
