#pragma once

#include "core/alarm/RingPlayer.h"

#include <chrono>
#include <thread>

// Polls the player (no event loop, as the window's tick would) until it
// reports `mode`; false when it has not within `timeout`.
inline bool waitForMode(RingPlayer &player, int mode, std::chrono::steady_clock::duration timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (player.mode() != mode) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
