// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SongOpening.h"

#include "core/AppError.h"

#include <QScopeGuard>
#include <QTimer>
#include <utility>

// One flag, m_opening, spans the player's open; events served meanwhile consult it and leave a
// mark, which releaseHeld() turns into zero-delay timers.
SongOpening::SongOpening(
    SongPlayer &player, QObject *context, std::function<void()> heldTick, std::function<void()> heldClose)
    : m_player(player), m_context(context), m_heldTick(std::move(heldTick)), m_heldClose(std::move(heldClose))
{}

bool SongOpening::holdsTick()
{
    if (m_opening)
        m_tickWaits = true;
    return m_opening;
}

bool SongOpening::holdsClose()
{
    if (m_opening)
        m_closeWaits = true;
    return m_opening;
}

void SongOpening::refuseSecondOpen() const
{
    if (m_opening)
        throw AppError(QStringLiteral("Cannot open the song: another song is being opened"));
}

void SongOpening::open()
{
    // Comes before the flag is touched, so a refused nested open leaves the outer one's flag set.
    refuseSecondOpen();
    m_opening = true;
    // Clears the flag even when the open throws; otherwise all later opens would be refused.
    const auto opened = qScopeGuard([this] { m_opening = false; });
    m_player.open();
}

void SongOpening::releaseHeld()
{
    if (m_opening)
        return;
    // From the event loop, after the handler has returned.
    if (std::exchange(m_tickWaits, false))
        QTimer::singleShot(0, m_context, m_heldTick);
    // Queued after the tick. Several held closes leave one mark and so run once.
    if (std::exchange(m_closeWaits, false))
        QTimer::singleShot(0, m_context, m_heldClose);
}
