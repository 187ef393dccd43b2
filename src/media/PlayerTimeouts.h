// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

// How long the player and its engines wait before they give up. None of them
// is reached with a local file in working order; they only keep the window
// from hanging on a file whose reads never return (a stalled network file
// system), or on a sound server that does not answer.
struct PlayerTimeouts
{
    // An open gives the song this long to be found, opened and loaded.
    std::chrono::milliseconds load{10000};
    // Closing a song, or a failed open, gives the engine this long to let go
    // of it.
    std::chrono::milliseconds settle{5000};
    // The player's destruction gives each engine this long to shut down.
    std::chrono::milliseconds exit{3000};
    // play() waits this long for the song's first sound to decode; a song
    // still decoding then is taken for one that plays.
    std::chrono::milliseconds firstSound{300};
};
