// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/PlayThread.h"
#include "media/PlayerTimeouts.h"
#include "media/SongEngine.h"

#include <future>
#include <memory>

class SoundFile;

// A light song engine: libsndfile decodes, the sound server plays.
//
// open() judges the song's file on a worker thread, waiting a bounded time.
// Nothing of the engine runs while the song waits: play() starts a thread
// that connects to the sound server, plays the song from its start and lets
// the server go at its end (or at stop()). When there is no server at
// play(), that ring is silent; the next play() tries again.
class SmallEngine : public SongEngine
{
public:
    explicit SmallEngine(PlayerTimeouts timeouts);
    // Stops the song, waiting for its thread at most the exit timeout.
    ~SmallEngine() override;

    QString name() const override { return QStringLiteral("the small engine"); }
    // A judging that times out is left to finish on its own, noted in
    // StuckFiles until it does.
    EngineOpen open(const SongOpener &opener) override;
    // Waits, at most the first-sound timeout, until the song's first sound
    // has been decoded: silent when it could not be (the file was emptied or
    // overwritten since it was opened).
    QString play() override;
    bool playing() override;
    // A playing thread that does not answer in time is left to finish on its
    // own, and the song goes with it.
    void stop(std::chrono::milliseconds wait) override;

private:
    static void playOn(SoundFile &song, PlayThread::Run &run, std::promise<bool> decoded);

    const PlayerTimeouts m_timeouts;
    std::shared_ptr<SoundFile> m_song;
    PlayThread m_play;
};
