// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/PlayerTimeouts.h"
#include "media/SongEngine.h"

#include <memory>
#include <vector>

// The player's engines, in the order a song is offered to them.
using EngineList = std::vector<std::unique_ptr<SongEngine>>;

// Which engines the player uses.
enum class PlayerEngines {
    // The small engine (libsndfile and the sound server) for every song it
    // reads, libmpv for the rest.
    ByFile,
    // libmpv for every song (the tests that try libmpv on every song).
    FallbackOnly,
};

// The engines of `which`, in their order, and the alarm tone (ToneEngine) last.
EngineList makeEngines(PlayerEngines which, PlayerTimeouts timeouts);
