// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/MediaPlayer.h"

#include "core/AppError.h"
#include "core/UniqueFd.h"
#include "core/alarm/PlayRefused.h"
#include "media/OpenWait.h"
#include "media/StuckFiles.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <optional>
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

MediaPlayer::MediaPlayer(PlayerTimeouts timeouts, PlayerEngines engines)
    : MediaPlayer(timeouts, makeEngines(engines, timeouts))
{}

MediaPlayer::MediaPlayer(PlayerTimeouts timeouts, EngineList engines)
    : m_timeouts(timeouts), m_engines(std::move(engines))
{}

MediaPlayer::~MediaPlayer()
{
    closeSong();
    // Each engine, going, waits a bounded time for what it holds.
}

void MediaPlayer::prepare()
{
    if (!m_engines.empty())
        m_engines.front()->prepare();
}

void MediaPlayer::open()
{
    if (m_opening)
        throw AppError(QStringLiteral("Cannot open the song: another song is being opened"));
    m_opening = true;
    const auto opened = qScopeGuard([this] {
        m_opening = false;
        // What an engine keeps between songs is kept only while it plays one.
        letIdleEnginesGo();
    });
    closeSong();
    m_openFailed = true; // until an engine takes the song
    if (fileName().isEmpty())
        throw AppError(QStringLiteral("Cannot open the song: no file name"));

    // The path's bytes as they are: only a relative one is completed, from
    // the working directory. The file is opened by the player itself, so a
    // name that looks like a URL is just a (missing) file of that name.
    m_path = fileName().startsWith('/') ? fileName() : workingDirectory() + fileName();
    if (m_path.contains('\0'))
        refuse(QStringLiteral("the file name holds a NUL byte"));

    const SongOpener opener = [this](std::chrono::steady_clock::time_point deadline) { return openSong(deadline); };
    QString found; // what an engine that left the song to the next one found in it
    for (const std::unique_ptr<SongEngine> &engine : m_engines) {
        if (engine->soundsWithoutSong())
            continue;
        EngineOpen answer = engine->open(opener);
        switch (answer.answer) {
        case EngineOpen::Answer::Taken:
            m_engine = engine.get();
            m_silenceReported = false;
            m_openFailed = false;
            m_open = true;
            return;
        case EngineOpen::Answer::NotMine:
            if (found.isEmpty())
                found = answer.reason;
            continue;
        case EngineOpen::Answer::Broken: {
            m_path.clear();
            throw AppError(answer.reason);
        }
        case EngineOpen::Answer::Refused:
        case EngineOpen::Answer::TimedOut:
            if (!found.isEmpty())
                refuse(QStringLiteral("%1 (%2: %3)").arg(found, engine->name(), answer.reason));
            refuse(answer.reason);
        }
    }
    refuse(found.isEmpty() ? QStringLiteral("no engine plays it") : found);
}

void MediaPlayer::refuse(const QString &why)
{
    const QString shown = shownPath();
    m_path.clear();
    throw AppError(QStringLiteral("Cannot open %1: %2").arg(shown, why));
}

QString MediaPlayer::shownPath() const
{
    return QFile::decodeName(m_path);
}

SongFile MediaPlayer::openSong(std::chrono::steady_clock::time_point deadline) const
{
    // Every step of it, the path's lookup included, may hang on a stalled
    // file system: they run on a thread of their own, and one that does not
    // return in time is left stuck there as a read would be. The window's
    // events are served meanwhile during an open.
    const StuckFiles::Key lookup = StuckFiles::lookupKey(m_path);
    SongFile song;
    song.error = StuckFiles::refusal(lookup);
    if (!song.error.isEmpty())
        return song;
    std::optional<SongFile> opened
        = runBounded([path = m_path] { return openSongFile(path); }, lookup, deadline, m_opening);
    if (opened)
        return std::move(*opened);
    song.error = QStringLiteral("timed out");
    song.timedOut = true;
    return song;
}

SongFile MediaPlayer::openSongFile(const QByteArray &path)
{
    SongFile song;
    const auto fail = [&song](const QString &why) {
        song.fd.reset();
        song.error = why;
        return std::move(song);
    };
    const auto failWithErrno = [&fail](int error) { return fail(QString::fromLocal8Bit(std::strerror(error))); };

    // First a handle that only names the file (O_PATH): opening that reads
    // nothing and wakes no device, so a FIFO, a serial port or a tape is
    // found out before anything opens it.
    const UniqueFd named(::open(path.constData(), O_PATH | O_CLOEXEC));
    if (!named.valid())
        return failWithErrno(errno);
    struct stat status = {};
    if (::fstat(named.get(), &status) != 0)
        return failWithErrno(errno);
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("not a file"));
    song.key = {status.st_dev, status.st_ino, {}};
    const QString stuck = StuckFiles::refusal(song.key);
    if (!stuck.isEmpty())
        return fail(stuck);
    // Then the file for reading, through that handle: the very file checked,
    // whatever the name leads to by now. O_NONBLOCK all the same, in case it
    // is something else after all.
    const QByteArray viaHandle = "/proc/self/fd/" + QByteArray::number(named.get());
    song.fd.reset(::open(viaHandle.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!song.fd.valid())
        return failWithErrno(errno);
    struct stat opened = {};
    if (::fstat(song.fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != status.st_dev
        || opened.st_ino != status.st_ino)
        return fail(QStringLiteral("not a file"));
    // A regular file reads as usual from here on.
    const int flags = ::fcntl(song.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(song.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failWithErrno(errno);
    return song;
}

void MediaPlayer::play()
{
    const AppError noSong(QStringLiteral("No MCI device open"));
    if (m_opening)
        throw noSong;
    if (toneSounds())
        return; // this ring's tone sounds on
    if (!m_open) {
        // The song could not be opened (again): the tone rings for it.
        if (m_openFailed)
            startTone();
        throw noSong;
    }
    const QString silent = m_engine->play();
    if (silent.isEmpty()) {
        stopTone();
        m_silenceReported = false;
        ringSounds(true);
        return;
    }
    // Never a silent ring: the alarm tone sounds in the song's place.
    startTone();
    if (m_silenceReported)
        return;
    m_silenceReported = true;
    throw PlayRefused(QStringLiteral("Cannot play %1: %2").arg(shownPath(), silent));
}

PlayerMode MediaPlayer::mode()
{
    if (m_opening)
        return ModeNotReady;
    if (toneSounds())
        return ModePlaying;
    const bool playing = m_open && m_engine->playing();
    if (!playing)
        ringSounds(false); // the song, or the tone, has ended
    if (!m_open)
        return ModeNotReady;
    return playing ? ModePlaying : ModeStopped;
}

void MediaPlayer::ringSounds(bool sounds)
{
    if (sounds == m_ringing)
        return;
    m_ringing = sounds;
    if (!m_loudness)
        return;
    if (sounds)
        m_loudness->ringStarted();
    else
        m_loudness->ringEnded();
}

bool MediaPlayer::toneSounds() const
{
    return m_toneOn && m_tone->playing();
}

void MediaPlayer::startTone()
{
    m_tone = nullptr;
    for (const std::unique_ptr<SongEngine> &engine : m_engines) {
        if (engine->soundsWithoutSong()) {
            m_tone = engine.get();
            break;
        }
    }
    if (!m_tone)
        return;
    // It reads no file: an opener that has none.
    const SongOpener none = [](std::chrono::steady_clock::time_point) {
        SongFile nothing;
        nothing.error = QStringLiteral("no song");
        return nothing;
    };
    m_toneOn = m_tone->open(none).answer == EngineOpen::Answer::Taken && m_tone->play().isEmpty();
    if (m_toneOn)
        ringSounds(true);
}

void MediaPlayer::stopTone()
{
    if (!m_toneOn)
        return;
    m_tone->stop(m_timeouts.settle);
    m_toneOn = false;
}

void MediaPlayer::close()
{
    if (m_opening)
        return; // called back while an open waits: that open closed the song already
    m_openFailed = false;
    closeSong();
    letIdleEnginesGo();
}

void MediaPlayer::letIdleEnginesGo()
{
    for (const std::unique_ptr<SongEngine> &engine : m_engines) {
        if (!m_open || engine.get() != m_engine)
            engine->letGo();
    }
}

void MediaPlayer::closeSong()
{
    stopTone();
    ringSounds(false);
    if (!m_open)
        return;
    m_engine->stop(m_timeouts.settle);
    m_engine = nullptr;
    m_open = false;
    m_path.clear();
}
