// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/SongPlayer.h"

#include <QObject>
#include <QPointer>
#include <functional>

// The window's guard for the song's open. While the player opens a song it
// serves the window's events (the window paints on): a tick or a close that
// comes meanwhile is held, and runs once the open is done.
class SongOpening
{
public:
    // heldTick and heldClose run, each once, after an open that held them,
    // from the event loop (context's thread, never after context is gone).
    SongOpening(SongPlayer &player, QObject *context, std::function<void()> heldTick, std::function<void()> heldClose);

    bool inProgress() const { return m_opening; }

    // Opens the player's song (SongPlayer::open(), whose failure it passes on).
    void open();

    // A tick, or a close, that comes while the song opens: true when it is
    // held (the caller does nothing now).
    bool holdsTick();
    bool holdsClose();

private:
    SongPlayer &m_player;
    QPointer<QObject> m_context;
    std::function<void()> m_heldTick;
    std::function<void()> m_heldClose;
    bool m_opening = false;
    bool m_tickWaits = false;  // a tick came while the song opened
    bool m_closeWaits = false; // a close came while the song opened
};
