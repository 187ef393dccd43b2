// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/SmallEngine.h"

#include "media/OpenWait.h"
#include "media/PulseOutput.h"
#include "media/SoundFile.h"

#include <mutex>
#include <thread>
#include <vector>

namespace {
// Frames decoded and queued at a time: a stop is seen within about this much sound.
constexpr long ChunkFrames = 1024;
} // namespace

SmallEngine::SmallEngine(PlayerTimeouts timeouts) : m_timeouts(timeouts)
{}

SmallEngine::~SmallEngine()
{
    stop(m_timeouts.exit);
}

EngineOpen SmallEngine::open(const SongOpener &opener)
{
    stop(m_timeouts.exit);
    const auto deadline = std::chrono::steady_clock::now() + m_timeouts.load;
    SongFile file = opener(deadline);
    if (!file.fd.valid())
        return {file.timedOut ? EngineOpen::Answer::TimedOut : EngineOpen::Answer::Refused, file.error};

    // Reading the file may hang (a stalled file system): the judging runs on
    // a thread of its own, and a late one finishes (and cleans up) unwatched.
    std::optional<SoundFile::Opened> judged = runBounded(
        [fd = std::move(file.fd)]() mutable { return SoundFile::open(std::move(fd)); }, file.key, deadline, true);
    if (!judged)
        return {EngineOpen::Answer::TimedOut, QStringLiteral("timed out")};
    SoundFile::Opened result = std::move(*judged);
    switch (result.verdict) {
    case SoundFile::Verdict::Taken:
        m_song = std::move(result.file);
        return {EngineOpen::Answer::Taken, {}};
    case SoundFile::Verdict::NotMine:
        return {EngineOpen::Answer::NotMine, result.error};
    case SoundFile::Verdict::Refused:
        break;
    }
    return {EngineOpen::Answer::Refused, result.error};
}

QString SmallEngine::play()
{
    const QString silent
        = QStringLiteral("the file no longer holds sound that can be played (it was changed after it was opened)");
    if (!m_song)
        return silent;
    if (playing())
        return {};
    std::promise<bool> decoded;
    std::future<bool> firstSound = decoded.get_future();
    // The thread holds the song too: it lets it go when it ends, and the song
    // is never read twice at once.
    m_play.start([song = m_song, decoded = std::move(decoded)](
                     PlayThread::Run &run) mutable { playOn(*song, run, std::move(decoded)); });
    // A read that does not answer in time is taken for a song that plays.
    if (firstSound.wait_for(m_timeouts.firstSound) != std::future_status::ready || firstSound.get())
        return {};
    return silent;
}

bool SmallEngine::playing()
{
    return m_play.running();
}

void SmallEngine::stop(std::chrono::milliseconds wait)
{
    m_play.stop(wait);
    m_song.reset();
}

void SmallEngine::playOn(SoundFile &song, PlayThread::Run &run, std::promise<bool> decoded)
{
    // The first chunk is decoded before the sound server is called.
    std::vector<float> buffer(std::size_t(ChunkFrames) * std::size_t(song.channels()));
    long frames = song.rewind() ? song.readFrames(buffer.data(), ChunkFrames) : 0;
    decoded.set_value(frames > 0);
    int channels = song.channels();
    int rate = song.rate();
    auto output = std::make_unique<PulseOutput>();
    QString error;
    bool playing = frames > 0 && !run.stop && output->open(channels, rate, error, &run.stop);
    while (playing) {
        while (!run.stop && frames > 0 && output->write(buffer.data(), frames))
            frames = song.readFrames(buffer.data(), ChunkFrames);
        if (run.stop || frames > 0)
            break; // stopped, or the server went away
        // The end of a part: the next one of a chained Ogg plays on, in
        // a stream of its own when its layout differs.
        if (!song.nextPart()) {
            output->drain();
            break;
        }
        buffer.resize(std::size_t(ChunkFrames) * std::size_t(song.channels()));
        frames = song.readFrames(buffer.data(), ChunkFrames);
        if (song.channels() != channels || song.rate() != rate) {
            output->drain();
            channels = song.channels();
            rate = song.rate();
            output = std::make_unique<PulseOutput>();
            playing = !run.stop && output->open(channels, rate, error, &run.stop);
        }
    }
    // The stream is gone from here on.
}
