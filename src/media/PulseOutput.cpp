// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/PulseOutput.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <pulse/timeval.h>

#include <cstdint>

namespace {
// What the server holds of the stream, queued ahead of the sink: how long the
// thread that feeds it may be kept waiting (a machine busy with other work)
// before a gap is heard; two seconds, as paplay's. pa_simple asks the server
// to adjust the latency, and it splits a stream's tlength in half: the sink's
// latency, and the stream's queue with two requests more (asked for 400 ms,
// PulseAudio queued 220 ms and asked its sink for 180). A sink renders ahead
// no more than its own latency, whatever a stream asks; a stop is heard at
// once all the same: it ends the stream, and what it holds with it.
constexpr int QueuedMilliseconds = 2000;
// The size of the writes the server asks for.
constexpr int RequestMilliseconds = 20;
// The sound starts once this much is queued, and again after a gap.
constexpr int StartMilliseconds = 100;

std::uint32_t bytesOf(int milliseconds, const pa_sample_spec &format)
{
    return std::uint32_t(pa_usec_to_bytes(pa_usec_t(milliseconds) * PA_USEC_PER_MSEC, &format));
}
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
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = bytesOf(2 * QueuedMilliseconds + 2 * RequestMilliseconds, sampleFormat);
    attr.prebuf = bytesOf(StartMilliseconds, sampleFormat);
    attr.minreq = bytesOf(RequestMilliseconds, sampleFormat);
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
