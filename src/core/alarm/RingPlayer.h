#pragma once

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

// What the alarm tick needs of the player: its mode, and a play that rewinds
// a song standing at its end. play() fails (AppError) when no song is open.
class RingPlayer
{
public:
    virtual ~RingPlayer() = default;
    virtual int mode() = 0;
    virtual void play() = 0;
};
