// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/PlayerTimeouts.h"
#include "media/SongEngine.h"

#include <memory>
#include <vector>

// The player's engines, in the order a song is offered to them.
using EngineList = std::vector<std::unique_ptr<SongEngine>>;

// Which of the program's engines the player uses.
enum class PlayerEngines {
    ByFile,       // every engine, each song to the first that takes it
    FallbackOnly, // the last song engine alone, for the tests that try it on every song
};

// The program's engines, in their order: the one list of them, with why each
// stands where it does, is in Engines.cpp.
EngineList makeEngines(PlayerEngines which, PlayerTimeouts timeouts);
