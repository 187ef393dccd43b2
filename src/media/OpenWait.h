// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

// Waiting for a song to open without freezing the window: when `serve` is
// set and the caller is the application's thread, the events that are no
// user input (painting, the window manager's messages, timers) are handled
// meanwhile; user input waits until the open is over. Otherwise it just
// waits.
//
// True once `ready` holds, false when `deadline` passes first.
bool waitForOpen(const std::function<bool()> &ready, std::chrono::steady_clock::time_point deadline, bool serve);
