// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/Engines.h"

#include "media/MpvEngine.h"
#include "media/SmallEngine.h"
#include "media/ToneEngine.h"

// A song goes to the first engine that does not answer NotMine, and an
// engine's Refused ends the search for the whole song: an engine refuses only
// what no engine after it should see. The small engine comes first: it costs
// next to nothing, and it refuses what is plainly no song (a program, a
// picture, text) before libmpv is loaded for it. libmpv takes any song it
// loads, so nothing after it is offered a song. The alarm tone comes last:
// it is offered no song, and sounds when the song's engine cannot.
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
    engines.push_back(std::make_unique<ToneEngine>(timeouts));
    return engines;
}
