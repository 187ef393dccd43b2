// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/PulseOutput.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <pulse/timeval.h>

#include <cstdint>

namespace {
// The stream's buffer. pa_simple asks the server to adjust the latency, and
// it splits the 400 ms in half: 180 ms of latency asked of the sink, 220 ms
// queued for the stream (two requests of 20 ms more). The queue is the time
// the thread feeding it may be kept waiting before a gap is heard; that
// thread runs at realtime priority where it may (PlayThread), so a machine
// busy with other work does not keep it that long. A longer buffer asks the
// sink for more latency as well: a change of the output (a new default, the
// volume raised for the ring) then waits for it, and under libfaketime's fast
// clock the drain at the song's end timed out and cut the song. A stop is
// heard at once all the same: it ends the stream, and what it holds with it.
constexpr int BufferMilliseconds = 400;
} // namespace

PulseOutput::~PulseOutput()
{
    if (m_stream)
        pa_simple_free(m_stream);
}

bool PulseOutput::open(int channels, int rate, QString &error)
{
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.channels = static_cast<std::uint8_t>(channels);
    sampleFormat.rate = static_cast<std::uint32_t>(rate);
    if (!pa_sample_spec_valid(&sampleFormat)) {
        error = QStringLiteral("the sound's format cannot be played");
        return false;
    }
    const std::uint32_t bytes = std::uint32_t(pa_usec_to_bytes(BufferMilliseconds * PA_USEC_PER_MSEC, &sampleFormat));
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = bytes;
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(-1);

    int code = 0;
    m_stream
        = pa_simple_new(nullptr, "Tovaro", PA_STREAM_PLAYBACK, nullptr, "Alarm", &sampleFormat, nullptr, &attr, &code);
    if (!m_stream) {
        error = QString::fromUtf8(pa_strerror(code));
        return false;
    }
    m_channels = channels;
    return true;
}

bool PulseOutput::write(const float *samples, long frames)
{
    int code = 0;
    return m_stream
        && pa_simple_write(m_stream, samples, std::size_t(frames) * std::size_t(m_channels) * sizeof(float), &code)
        == 0;
}

void PulseOutput::drain()
{
    int code = 0;
    if (m_stream)
        pa_simple_drain(m_stream, &code);
}
