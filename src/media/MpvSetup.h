// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/MpvClient.h"

#include <span>
#include <string>

// mpv set up as the player's audio engine for one local file at a time: the
// options it starts with, and the start itself. The player and the bench's
// probe both start mpv here, so the probe measures the player's set-up and
// not a copy of it. No Qt.
//
// mpv reads and writes numbers with the C library and refuses to start unless
// LC_NUMERIC is "C": the caller sets that before a start, on its main thread
// (setlocale() is not safe beside other threads that read the locale).
class MpvSetup
{
public:
    struct Option
    {
        const char *name;
        const char *value;
        bool required; // false: an option that not every mpv version knows
    };

    // The player's options, in the order they are set.
    static std::span<const Option> options();

    // What a start step gave: an mpv handle, or why there is none.
    struct Result
    {
        mpv_handle *mpv = nullptr;
        int error = 0;                   // mpv's error code, when it gave one
        const Option *refused = nullptr; // the required option mpv refused
        // Why there is no handle, in mpv's words where it has them.
        std::string why(const MpvClient &client) const;
    };

    // Creates mpv and initialises it with the player's options.
    static Result start(const MpvClient &client);

    // The two steps of start(), for the bench to time apart (or to start from
    // other options): create() creates mpv and sets `options`, then `extra`;
    // a required option refused destroys it. initialize() initialises what
    // create() gave, or destroys it.
    static Result create(const MpvClient &client, std::span<const Option> options, std::span<const Option> extra);
    static Result initialize(const MpvClient &client, Result created);
};
