// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/RingPlayer.h"

#include <QByteArray>

// What the window needs of the song player: the song's path, and opening,
// closing and playing it.
class SongPlayer : public RingPlayer
{
public:
    // The song's path as the file system has it: bytes, not text.
    const QByteArray &fileName() const { return m_fileName; }
    void setFileName(const QByteArray &fileName) { m_fileName = fileName; }

    // Starts, ahead of the first open, whatever the player needs to open a
    // song quickly. Opening works without it, only later.
    virtual void prepare() = 0;
    // Opens fileName(), paused at its start. Fails (AppError) with the
    // reason when it cannot be opened.
    virtual void open() = 0;
    // Stops and closes the song.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

private:
    QByteArray m_fileName;
};
