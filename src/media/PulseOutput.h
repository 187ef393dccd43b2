// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <atomic>
#include <chrono>

struct pa_simple;

// One playback stream on the sound server, in 32-bit float samples at the
// song's own rate and channel count (the server converts to what its sink
// plays). It connects when opened and lets go when destroyed.
//
// Every call may block on the server: use it from a worker thread.
class PulseOutput
{
public:
    PulseOutput() = default;
    ~PulseOutput();
    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    // How long a server that took the connection has to answer it.
    static constexpr std::chrono::milliseconds AnswerTimeout{4000};

    // Connects and creates the stream; false, with the server's reason in
    // `error`, when there is no server, it does not answer within
    // AnswerTimeout, it refuses the stream, or `stop` is set while the
    // server is awaited.
    bool open(int channels, int rate, QString &error, const std::atomic<bool> *stop = nullptr);
    // Queues `frames` interleaved frames, waiting while the stream's buffer is
    // full; false when the stream has failed (the server went away).
    bool write(const float *samples, long frames);
    // Waits until what was queued has been played.
    void drain();

private:
    pa_simple *m_stream = nullptr;
    int m_channels = 0;
};
