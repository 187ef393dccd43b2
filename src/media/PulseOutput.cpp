// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/PulseOutput.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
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

// How often a wait for the server looks at its stop flag.
constexpr pa_usec_t StopCheck = 50 * PA_USEC_PER_MSEC;

// Whether the server answers a connection within `within`, unless `stop`
// is set first. pa_simple_new waits libpulse's 30 s for a server that took
// the connection and does not answer, and cannot be stopped: it is called
// only once the server has just answered.
bool serverAnswers(std::chrono::milliseconds within, const std::atomic<bool> *stop, QString &error)
{
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) {
        error = QString::fromUtf8(pa_strerror(PA_ERR_INTERNAL));
        return false;
    }
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Tovaro");
    bool answered = false;
    if (!context) {
        error = QString::fromUtf8(pa_strerror(PA_ERR_INTERNAL));
    } else if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
    } else {
        const auto giveUp = std::chrono::steady_clock::now() + within;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                answered = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                error = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
                break;
            }
            if ((stop && *stop) || std::chrono::steady_clock::now() >= giveUp) {
                error = QString::fromUtf8(pa_strerror(PA_ERR_TIMEOUT));
                break;
            }
            if (pa_mainloop_prepare(loop, int(StopCheck)) < 0 || pa_mainloop_poll(loop) < 0
                || pa_mainloop_dispatch(loop) < 0) {
                error = QString::fromUtf8(pa_strerror(PA_ERR_INTERNAL));
                break;
            }
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return answered;
}

} // namespace

PulseOutput::~PulseOutput()
{
    if (m_stream)
        pa_simple_free(m_stream);
}

bool PulseOutput::open(int channels, int rate, QString &error, const std::atomic<bool> *stop)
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

    if (!serverAnswers(AnswerTimeout, stop, error))
        return false;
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
