// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/Engines.h"

#include "media/MpvEngine.h"
#include "media/SmallEngine.h"
#include "media/ToneEngine.h"

EngineList makeEngines(PlayerEngines which, PlayerTimeouts timeouts)
{
    EngineList engines;
    switch (which) {
    case PlayerEngines::ByFile:
        engines.push_back(std::make_unique<SmallEngine>(timeouts));
        // Loaded only for a song that needs it, and let go after it.
        engines.push_back(std::make_unique<MpvEngine>(timeouts, false));
        break;
    case PlayerEngines::FallbackOnly:
        // Kept started, so that every song opens quickly.
        engines.push_back(std::make_unique<MpvEngine>(timeouts, true));
        break;
    }
    // For a ring whose song cannot sound.
    engines.push_back(std::make_unique<ToneEngine>(timeouts));
    return engines;
}
