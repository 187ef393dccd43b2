// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/PlayThread.h"
#include "media/PlayerTimeouts.h"
#include "media/SongEngine.h"

// The alarm tone: made here, in code, so there is no file to lose. The
// player sounds it for a ring whose song cannot sound (see
// SongEngine::soundsWithoutSong()).
//
// Bursts of four short beeps a second, each 880 Hz with its octave (1760 Hz)
// close to full scale, for Length; mono at Rate, through a stream of its own
// on the sound server (PulseOutput), opened at play() and let go at the end or
// at stop(). With no sound server it is silent, and nothing waits for it.
class ToneEngine : public SongEngine
{
public:
    static constexpr int Rate = 48000;
    static constexpr std::chrono::seconds Length{30};

    explicit ToneEngine(PlayerTimeouts timeouts);
    // Stops the tone, waiting for its thread at most the exit timeout.
    ~ToneEngine() override;

    // The tone's sample at `frame` (from its start): a pure function of it.
    static float sampleAt(long frame);

    QString name() const override { return QStringLiteral("the alarm tone"); }
    bool soundsWithoutSong() const override { return true; }
    // Takes any open, reading nothing.
    EngineOpen open(const SongOpener &opener) override;
    // Starts the tone from its start on a thread of its own and returns at
    // once; a tone that sounds sounds on.
    QString play() override;
    bool playing() override;
    void stop(std::chrono::milliseconds wait) override;

private:
    static void playOn(PlayThread::Run &run);

    const PlayerTimeouts m_timeouts;
    PlayThread m_play;
};
