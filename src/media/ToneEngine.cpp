// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ToneEngine.h"

#include "media/PulseOutput.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {
// Frames made and queued at a time: a stop is heard within about this much sound.
constexpr long ChunkFrames = 1024;

// The pattern, in milliseconds: a cycle of four beeps and a pause.
constexpr long CycleMs = 1000;
constexpr long BeepMs = 100;
constexpr long BeepEveryMs = 150;
constexpr long Beeps = 4;
// Each beep's rise and fall, so that it starts and stops without a click.
constexpr long RampMs = 5;

constexpr double Low = 880.0;   // Hz
constexpr double High = 1760.0; // Hz: the octave, for an edge that carries
// Peak level: 0.6 + 0.3 of full scale, about -1 dBFS (RMS about -6.5 dBFS
// while a beep sounds).
constexpr double LowLevel = 0.6;
constexpr double HighLevel = 0.3;
} // namespace

ToneEngine::ToneEngine(PlayerTimeouts timeouts) : m_timeouts(timeouts)
{}

ToneEngine::~ToneEngine()
{
    stop(m_timeouts.exit);
}

float ToneEngine::sampleAt(long frame)
{
    constexpr long PerMs = Rate / 1000;
    const long inCycle = frame % (CycleMs * PerMs);
    const long beep = inCycle / (BeepEveryMs * PerMs);
    const long inBeep = inCycle % (BeepEveryMs * PerMs);
    if (beep >= Beeps || inBeep >= BeepMs * PerMs)
        return 0.0f;
    const double ramp = std::min(
        {1.0, double(inBeep) / double(RampMs * PerMs), double(BeepMs * PerMs - inBeep) / double(RampMs * PerMs)});
    const double t = double(inBeep) / Rate;
    constexpr double TwoPi = 2 * std::numbers::pi;
    return float(ramp * (LowLevel * std::sin(TwoPi * Low * t) + HighLevel * std::sin(TwoPi * High * t)));
}

EngineOpen ToneEngine::open(const SongOpener &)
{
    stop(m_timeouts.exit);
    return {EngineOpen::Answer::Taken, {}};
}

QString ToneEngine::play()
{
    if (!playing())
        m_play.start(&ToneEngine::playOn);
    return {};
}

bool ToneEngine::playing()
{
    return m_play.running();
}

void ToneEngine::stop(std::chrono::milliseconds wait)
{
    m_play.stop(wait);
}

void ToneEngine::playOn(PlayThread::Run &run)
{
    PulseOutput output;
    QString error;
    if (output.open(1, Rate, error, &run.stop)) {
        constexpr long Frames = long(Length.count()) * Rate;
        std::vector<float> buffer(ChunkFrames);
        bool written = true;
        for (long frame = 0; written && !run.stop && frame < Frames; frame += ChunkFrames) {
            const long count = std::min(ChunkFrames, Frames - frame);
            for (long i = 0; i < count; ++i)
                buffer[std::size_t(i)] = sampleAt(frame + i);
            written = output.write(buffer.data(), count);
        }
        if (written && !run.stop)
            output.drain();
    }
}
