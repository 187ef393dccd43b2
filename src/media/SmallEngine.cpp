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

SmallEngine::~SmallEngine()
{
    stop(exitWait);
}

SmallEngine::Opened SmallEngine::open(
    int fd, StuckFiles::Key key, std::chrono::milliseconds timeout, bool serve, QString &error)
{
    stop(exitWait);
    m_song.reset();

    // Reading the file may hang (a stalled file system): the judging runs on
    // a thread of its own, and a late one finishes (and cleans up) unwatched.
    struct Probe
    {
        std::mutex mutex;
        bool finished = false;
        bool abandoned = false; // noted in StuckFiles
        SoundFile::Opened result;
    };
    auto probe = std::make_shared<Probe>();
    std::thread([probe, fd, key] {
        SoundFile::Opened result = SoundFile::open(fd);
        const std::lock_guard lock(probe->mutex);
        probe->result = std::move(result);
        probe->finished = true;
        if (probe->abandoned)
            StuckFiles::release(key);
    }).detach();

    const bool finished = waitForOpen(
        [&probe] {
            const std::lock_guard lock(probe->mutex);
            return probe->finished;
        },
        std::chrono::steady_clock::now() + timeout, serve);
    std::unique_lock lock(probe->mutex);
    if (!finished && !probe->finished) {
        probe->abandoned = true;
        StuckFiles::hold(key);
        error = QStringLiteral("timed out");
        return Opened::TimedOut;
    }
    SoundFile::Opened result = std::move(probe->result);
    error = result.error;
    switch (result.verdict) {
    case SoundFile::Verdict::Taken:
        m_song = std::move(result.file);
        return Opened::Taken;
    case SoundFile::Verdict::NotMine:
        return Opened::NotMine;
    case SoundFile::Verdict::Refused:
        break;
    }
    return Opened::Refused;
}

bool SmallEngine::play()
{
    if (!m_song)
        return false;
    if (playing())
        return true;
    if (m_run)
        m_finished.wait(); // it has played to its end: nothing is left to wait for
    m_run = std::make_shared<Run>();
    std::promise<void> finished;
    m_finished = finished.get_future().share();
    std::promise<bool> decoded;
    std::future<bool> firstSound = decoded.get_future();
    std::thread(&SmallEngine::playOn, m_song, m_run, std::move(decoded), std::move(finished)).detach();
    // A read that does not answer in time is taken for a song that plays.
    return firstSound.wait_for(startWait) != std::future_status::ready || firstSound.get();
}

bool SmallEngine::playing() const
{
    return m_run && m_run->playing.load();
}

void SmallEngine::stop(std::chrono::milliseconds wait)
{
    if (!m_run)
        return;
    m_run->stop = true;
    if (m_finished.wait_for(wait) != std::future_status::ready)
        m_song.reset(); // still held by that thread: it must not be read twice at once
    m_run.reset();
    m_finished = {};
}

void SmallEngine::playOn(
    std::shared_ptr<SoundFile> song, std::shared_ptr<Run> run, std::promise<bool> decoded, std::promise<void> finished)
{
    {
        // The first chunk is decoded before the sound server is called.
        std::vector<float> buffer(std::size_t(ChunkFrames) * std::size_t(song->channels()));
        long frames = song->rewind() ? song->readFrames(buffer.data(), ChunkFrames) : 0;
        decoded.set_value(frames > 0);
        int channels = song->channels();
        int rate = song->rate();
        auto output = std::make_unique<PulseOutput>();
        QString error;
        bool playing = frames > 0 && !run->stop && output->open(channels, rate, error);
        while (playing) {
            while (!run->stop && frames > 0 && output->write(buffer.data(), frames))
                frames = song->readFrames(buffer.data(), ChunkFrames);
            if (run->stop || frames > 0)
                break; // stopped, or the server went away
            // The end of a part: the next one of a chained Ogg plays on, in
            // a stream of its own when its layout differs.
            if (!song->nextPart()) {
                output->drain();
                break;
            }
            buffer.resize(std::size_t(ChunkFrames) * std::size_t(song->channels()));
            frames = song->readFrames(buffer.data(), ChunkFrames);
            if (song->channels() != channels || song->rate() != rate) {
                output->drain();
                channels = song->channels();
                rate = song->rate();
                output = std::make_unique<PulseOutput>();
                playing = !run->stop && output->open(channels, rate, error);
            }
        }
        // The stream is gone from here on.
    }
    run->playing = false;
    finished.set_value();
}
