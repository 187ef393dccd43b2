// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/MpvClient.h"

#include <QString>

// libmpv's client functions, looked up when the player first needs them rather
// than bound when the program starts: the window then shows without waiting
// for the dynamic loader to map libmpv and the many libraries it pulls in.
//
// The header gives the functions' types (MpvClient holds them); the library
// is never linked, and is loaded by the full path of the system's copy that
// the program was built against. Loading it twice (two players) maps it once. It is never
// unloaded: its libraries keep threads and exit handlers of their own.
class MpvLibrary : public MpvClient
{
public:
    // Loads libmpv. Throws AppError when it is missing, or too old for the
    // client API the player was built against.
    MpvLibrary();

    // mpv's text for an error code.
    QString errorText(int error) const;
};
