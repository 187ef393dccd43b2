// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/StuckFiles.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Waiting for a song to open without freezing the window: when `serve` is
// set and the caller is the application's thread, the events that are no
// user input (painting, the window manager's messages, timers) are handled
// meanwhile; user input waits until the open is over. Otherwise it just
// waits.
//
// True once `ready` holds, false when `deadline` passes first.
bool waitForOpen(const std::function<bool()> &ready, std::chrono::steady_clock::time_point deadline, bool serve);

// Runs `work` on a thread of its own and waits until `deadline` for what it
// gives, as waitForOpen does. Work that has not finished by then (its file
// system does not answer) is left to finish on its own, noted in StuckFiles
// under `key` until it does, and what it gives then is dropped: nullopt.
template<typename Work>
auto runBounded(Work work, const StuckFiles::Key &key, std::chrono::steady_clock::time_point deadline, bool serve)
    -> std::optional<decltype(work())>
{
    using Result = decltype(work());
    struct Run
    {
        std::mutex mutex;
        bool finished = false;
        bool abandoned = false; // noted in StuckFiles
        std::optional<Result> result;
    };
    auto run = std::make_shared<Run>();
    std::thread([run, work = std::move(work), key]() mutable {
        Result result = work();
        const std::lock_guard lock(run->mutex);
        run->result.emplace(std::move(result));
        run->finished = true;
        if (run->abandoned)
            StuckFiles::release(key);
    }).detach();
    const bool finished = waitForOpen(
        [&run] {
            const std::lock_guard lock(run->mutex);
            return run->finished;
        },
        deadline, serve);
    const std::lock_guard lock(run->mutex);
    if (!finished && !run->finished) {
        run->abandoned = true;
        StuckFiles::hold(key);
        return std::nullopt;
    }
    return std::move(run->result);
}
