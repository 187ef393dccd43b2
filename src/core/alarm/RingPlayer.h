// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AppError.h"

// Player modes, as the player reports them.
enum PlayerMode : int {
    ModeNotReady = 0,
    ModeStopped = 1,
    ModePlaying = 2,
    ModeRecording = 3,
    ModeSeeking = 4,
    ModePaused = 5,
    ModeOpen = 6,
};

// A play request the device refused while the song is open (the file
// changed under the player, say). The alarm counts the ring as made, as if
// the song had started, and the text tells the user why the morning was
// silent.
class PlayRefused : public AppError
{
public:
    using AppError::AppError;
};

// What the alarm tick needs of the player: its mode, and a play that rewinds
// a song standing at its end. play() fails (AppError) when no song is open,
// and with PlayRefused when the device refuses the song.
class RingPlayer
{
public:
    virtual ~RingPlayer() = default;
    virtual int mode() = 0;
    virtual void play() = 0;
};
