// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/MediaPlayer.h"

#include "core/AppError.h"
#include "media/MpvEngine.h"
#include "media/SmallEngine.h"
#include "media/StuckFiles.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The working directory as the file system's bytes, with a trailing '/'.
QByteArray workingDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()))
            break;
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    QByteArray dir(buffer.data());
    if (!dir.endsWith('/'))
        dir += '/';
    return dir;
}

} // namespace

MediaPlayer::MediaPlayer(PlayerTimeouts timeouts, PlayerEngines engines) : m_timeouts(timeouts), m_engines(engines)
{}

MediaPlayer::~MediaPlayer()
{
    closeSong();
    // The fallback engine, if any, waits a bounded time for mpv to shut down.
}

void MediaPlayer::prepare()
{
    if (m_engines == PlayerEngines::FallbackOnly)
        fallback().prepare();
}

MpvEngine &MediaPlayer::fallback()
{
    if (!m_mpv)
        m_mpv = std::make_unique<MpvEngine>(m_timeouts, m_engines == PlayerEngines::FallbackOnly);
    return *m_mpv;
}

void MediaPlayer::open()
{
    if (m_opening)
        throw AppError(QStringLiteral("Cannot open the song: another song is being opened"));
    m_opening = true;
    const auto opened = qScopeGuard([this] {
        m_opening = false;
        // libmpv's instance, and the memory it holds, are kept only for a
        // song it plays.
        if (!m_open || m_small)
            letFallbackGo();
    });
    closeSong();
    if (FileName.isEmpty())
        throw AppError(QStringLiteral("Cannot open the song: no file name"));

    // The path's bytes as they are: only a relative one is completed, from
    // the working directory. The file is opened by the player itself, so a
    // name that looks like a URL is just a (missing) file of that name.
    m_path = FileName.startsWith('/') ? FileName : workingDirectory() + FileName;
    if (m_path.contains('\0')) {
        const QString shown = shownPath();
        m_path.clear();
        throw AppError(QStringLiteral("Cannot open %1: the file name holds a NUL byte").arg(shown));
    }

    QString found; // what the small engine found in a file it left to libmpv
    if (m_engines == PlayerEngines::ByFile && openSmall(found)) {
        m_open = true;
        return;
    }

    QString error;
    try {
        error = fallback().open(
            [this](QString &why, StuckFiles::Key &key) {
                const int fd = openSongFile(why);
                key = m_key;
                return fd;
            },
            true);
    } catch (const AppError &) {
        m_path.clear();
        throw;
    }
    if (!error.isEmpty()) {
        const QString shown = shownPath();
        m_path.clear();
        if (!found.isEmpty())
            error = QStringLiteral("%1 (the media player: %2)").arg(found, error);
        throw AppError(QStringLiteral("Cannot open %1: %2").arg(shown, error));
    }
    m_open = true;
}

bool MediaPlayer::openSmall(QString &found)
{
    QString error;
    const int fd = openSongFile(error);
    SmallEngine::Opened opened = SmallEngine::Opened::Refused;
    if (fd >= 0) {
        auto small = std::make_unique<SmallEngine>();
        small->exitWait = m_timeouts.exit;
        opened = small->open(fd, m_key, m_timeouts.load, true, error);
        if (opened == SmallEngine::Opened::Taken) {
            m_small = std::move(small);
            m_silenceReported = false;
            return true;
        }
        if (opened == SmallEngine::Opened::NotMine) {
            found = error;
            return false;
        }
    }
    const QString shown = shownPath();
    m_path.clear();
    throw AppError(QStringLiteral("Cannot open %1: %2").arg(shown, error));
}

QString MediaPlayer::shownPath() const
{
    return QFile::decodeName(m_path);
}

int MediaPlayer::openSongFile(QString &error)
{
    // First a handle that only names the file (O_PATH): opening that reads
    // nothing and wakes no device, so a FIFO, a serial port or a tape is
    // found out before anything opens it.
    const int pathFd = ::open(m_path.constData(), O_PATH | O_CLOEXEC);
    if (pathFd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat named = {};
    const bool statted = ::fstat(pathFd, &named) == 0;
    const int statError = errno;
    if (!statted || !S_ISREG(named.st_mode)) {
        error = statted ? QStringLiteral("not a file") : QString::fromLocal8Bit(std::strerror(statError));
        ::close(pathFd);
        return -1;
    }
    m_key = {named.st_dev, named.st_ino};
    error = StuckFiles::refusal(m_key);
    if (!error.isEmpty()) {
        ::close(pathFd);
        return -1;
    }
    // Then the file for reading, through that handle: the very file checked,
    // whatever the name leads to by now. O_NONBLOCK all the same, in case it
    // is something else after all.
    const QByteArray viaHandle = "/proc/self/fd/" + QByteArray::number(pathFd);
    const int fd = ::open(viaHandle.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int openError = errno;
    ::close(pathFd);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(openError));
        return -1;
    }
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev
        || opened.st_ino != named.st_ino) {
        error = QStringLiteral("not a file");
        ::close(fd);
        return -1;
    }
    // A regular file reads as usual from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

void MediaPlayer::play()
{
    if (!m_open || m_opening)
        throw AppError(QStringLiteral("No MCI device open"));
    if (m_small) {
        if (m_small->play()) {
            m_silenceReported = false;
            return;
        }
        if (m_silenceReported)
            return;
        m_silenceReported = true;
        throw PlayRefused(QStringLiteral("Cannot play %1: the file no longer holds sound that can be played "
                                         "(it was changed after it was opened)")
                              .arg(shownPath()));
    }
    m_mpv->play();
}

int MediaPlayer::mode()
{
    if (!m_open || m_opening)
        return ModeNotReady;
    if (m_small)
        return m_small->playing() ? ModePlaying : ModeStopped;
    return m_mpv->playing() ? ModePlaying : ModeStopped;
}

void MediaPlayer::close()
{
    if (m_opening)
        return; // called back while an open waits: that open closed the song already
    closeSong();
    letFallbackGo();
}

void MediaPlayer::letFallbackGo()
{
    if (m_engines != PlayerEngines::ByFile || (m_open && !m_small) || !m_mpv)
        return;
    m_mpv->release();
    m_mpv.reset();
}

void MediaPlayer::closeSong()
{
    if (!m_open)
        return;
    if (m_small) {
        m_small->stop(m_timeouts.settle);
        m_small.reset();
        m_open = false;
        m_path.clear();
        return;
    }
    m_mpv->stop();
    m_open = false;
    m_path.clear();
}
