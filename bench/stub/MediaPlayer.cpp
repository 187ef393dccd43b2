// A stand-in for the song player with no libmpv behind it, for the bench's
// "window without libmpv" figures only: what linking libmpv costs the program
// before a song is opened, and what the armed tick costs the window by
// itself. open() succeeds without opening anything, the song then stands
// "stopped" (mode 1) for ever, and play() does nothing.
#include "platform/MediaPlayer.h"

#include "platform/AppError.h"

MediaPlayer::MediaPlayer() = default;
MediaPlayer::~MediaPlayer() = default;

void MediaPlayer::open()
{
    if (FileName.isEmpty())
        throw AppError(QStringLiteral("Cannot open the song: no file name"));
    m_open = true;
}

void MediaPlayer::play()
{
    if (!m_open)
        throw AppError(QStringLiteral("No MCI device open"));
}

int MediaPlayer::mode()
{
    return m_open ? ModeStopped : ModeNotReady;
}

void MediaPlayer::close()
{
    m_open = false;
}
