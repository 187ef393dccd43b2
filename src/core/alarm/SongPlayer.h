// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/RingPlayer.h"

#include <QByteArray>

// What the window needs of the song player: the song's path, and opening,
// closing and playing it. The program gives the window its MediaPlayer;
// window tests that are not about sound give it a stand-in.
class SongPlayer : public RingPlayer
{
public:
    // The song's path as the file system has it: bytes, not text.
    QByteArray FileName;

    // Starts, ahead of the first open, whatever the player needs to open a
    // song quickly. Opening works without it, only later.
    virtual void prepare() = 0;
    // Opens FileName, paused at its start. Fails (AppError) with the media
    // system's message when it cannot be opened.
    virtual void open() = 0;
    // Stops and closes the song.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};
