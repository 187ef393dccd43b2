// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/RingChanges.h"

#include <optional>
#include <string>

// Where a ring keeps what it changed on the outputs (RingChanges), so that a
// start after a crash, a kill or a logout during the ring can give the
// user's output back: "org.tovaro.Tovaro.ring-changes" in the user's runtime
// folder ($XDG_RUNTIME_DIR), only when that is a folder of the user's own
// that nobody else may enter (otherwise there is no file).
//
// Written atomically (a private temporary file renamed over it), mode 0600.
// Read as outside input: only a regular file of the user's own, private,
// with one link, of at most RingChanges::MaxTextBytes, parsed strictly.
class RingChangesFile
{
public:
    // The file in $XDG_RUNTIME_DIR.
    RingChangesFile();
    // The file in `folder`.
    explicit RingChangesFile(std::string folder);

    static constexpr const char *Name = "org.tovaro.Tovaro.ring-changes";

    // False when the folder is not private: then nothing is written or read.
    bool usable() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }

    // False when the file could not be written (nothing is left behind then).
    bool write(const RingChanges::Changes &changes) const;

    struct Found
    {
        bool present = false;                        // something is there under the file's name
        std::optional<RingChanges::Changes> changes; // unless it was not a file the program writes
    };
    Found read() const;
    void remove() const;

    // Whether the program that rang is still running (a second Tovaro of
    // the user's, ringing now): its changes are its own to give back.
    static bool stillRinging(long pid);

private:
    std::string m_path;
};
