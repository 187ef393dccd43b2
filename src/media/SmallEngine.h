// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/StuckFiles.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

class SoundFile;

// A light song player: libsndfile decodes, the sound server plays.
//
// open() takes a descriptor of the song and judges it on a worker thread,
// waiting a bounded time. Nothing of the player runs while the song waits:
// play() starts a thread that connects to the sound server, plays the song
// from its start and lets the server go at its end (or at stop()). When there
// is no server at play(), that ring is silent; the next play() tries again.
//
// All calls come from one thread.
class SmallEngine
{
public:
    enum class Opened {
        Taken,    // the song is open
        Refused,  // it is no song that can be played; `error` says why
        NotMine,  // a format this engine does not read
        TimedOut, // the file did not answer in time
    };

    SmallEngine() = default;
    // Stops the song, waiting for its thread at most `exitWait`.
    ~SmallEngine();
    SmallEngine(const SmallEngine &) = delete;
    SmallEngine &operator=(const SmallEngine &) = delete;

    // Takes over `fd` (a regular file open for reading, `key` its device and
    // inode) and judges the file it reads, for at most `timeout`, serving the
    // window's events meanwhile when `serve` is set (see waitForOpen). A
    // judging that times out is left to finish on its own, noted in
    // StuckFiles until it does.
    Opened open(int fd, StuckFiles::Key key, std::chrono::milliseconds timeout, bool serve, QString &error);
    bool isOpen() const { return m_song != nullptr; }

    // Plays the song from its start; a song playing plays on. Waits, at most
    // startWait, until the song's first sound has been decoded: false when
    // it could not be (the file was emptied or overwritten since it was
    // opened), and the song is then not playing.
    bool play();
    std::chrono::milliseconds startWait{300};
    // Whether the song plays (until its last sound has been played).
    bool playing() const;
    // Stops the song and waits at most `wait` for its thread to let go of the
    // sound server. A thread that does not answer in time is left to finish
    // on its own, and the song goes with it.
    void stop(std::chrono::milliseconds wait);

    std::chrono::milliseconds exitWait{3000};

private:
    struct Run
    {
        std::atomic<bool> stop{false};
        std::atomic<bool> playing{true};
    };
    static void playOn(std::shared_ptr<SoundFile> song, std::shared_ptr<Run> run, std::promise<bool> decoded,
        std::promise<void> finished);

    std::shared_ptr<SoundFile> m_song;
    std::shared_ptr<Run> m_run;
    std::shared_future<void> m_finished;
};
