// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/RingPlayer.h"

#include <chrono>

class SinkRecorder;

// Polls the player (no event loop, as the window's tick would) until it
// reports `mode`; false when it has not within `timeout`.
bool waitForMode(RingPlayer &player, PlayerMode mode, std::chrono::steady_clock::duration timeout);

// Plays the open song once and checks, on what `recorder` heard, that it
// started within half a second of the request, was loud through most of its
// first `loudFor`, that the player then reported it stopped, and that the
// sink was silent after that. A failed check ends this function, not the
// test: look at QTest::currentTestFailed() before going on.
void checkPlaysOnce(RingPlayer &player, const SinkRecorder &recorder, std::chrono::milliseconds loudFor);
