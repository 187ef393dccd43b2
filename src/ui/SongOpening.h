// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/SongPlayer.h"

#include <QObject>
#include <QPointer>
#include <functional>

// The window's guard for the song's open, the one place that knows whether a
// song is being opened. While the player opens a song it serves the window's
// events (the window paints on): a tick or a close that comes meanwhile is
// held, and runs from the event loop once the handler that opened is over (a
// close then waits for the open's report, if any: see ReportQueue). A second
// open that comes meanwhile, whatever asked for
// it (an accessibility action presses a button while user input waits),
// fails and changes nothing.
class SongOpening
{
public:
    // heldTick and heldClose run, each once, after the handler whose open
    // held them, from the event loop (never after context is gone).
    SongOpening(SongPlayer &player, QObject *context, std::function<void()> heldTick, std::function<void()> heldClose);

    bool inProgress() const { return m_opening; }

    // Opens the player's song (SongPlayer::open(), whose failure it passes
    // on). Fails (AppError) while another open is in progress.
    void open();
    // Fails (AppError) while a song is being opened: for a handler that is
    // about to change the song.
    void refuseSecondOpen() const;

    // A tick, or a close, that comes while the song opens: true when it is
    // held (the caller does nothing now).
    bool holdsTick();
    bool holdsClose();
    // Called when a handler is over: lets what was held run, unless a song
    // is still being opened (the handler ran inside that open).
    void releaseHeld();

private:
    SongPlayer &m_player;
    QPointer<QObject> m_context;
    std::function<void()> m_heldTick;
    std::function<void()> m_heldClose;
    bool m_opening = false;
    bool m_tickWaits = false;  // a tick came while the song opened
    bool m_closeWaits = false; // a close came while the song opened
};
