// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

// Records what the PulseAudio default sink plays, through its monitor source,
// so that a test can tell when sound was heard.
//
// It runs `parec` (mono, 16 bit, 44.1 kHz, 10 ms latency unless given) and reads its output
// on a thread of its own, stamping each chunk with the steady clock as it
// arrives; each sample is then placed in time counting back from the arrival
// of its chunk or of a chunk soon after it, whichever comes out earliest, so
// that a chunk held up on a busy machine does not move its sound later. Times
// found here are, if anything, late by parec's latency.
class SinkRecorder
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int Rate = 44100;

    // `latencyMs`: how much parec asks the server to hold for it. The tests
    // keep 10 ms; a deep recorder (a second or more) is one that a busy
    // machine does not make lose sound, to check the first one against.
    explicit SinkRecorder(int latencyMs = 10) : m_latencyMs(latencyMs) {}
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder &) = delete;
    SinkRecorder &operator=(const SinkRecorder &) = delete;

    // Starts recording and returns once the first data has come in; false
    // (with error() telling why) when parec cannot be started or stays silent.
    bool start();
    // Stops recording; what was recorded stays available.
    void stop();
    const char *error() const { return m_error; }

    // The time of the first sample after `since` that starts a loud stretch:
    // its magnitude and the RMS level of the 10 ms from it are both above
    // thresholdDbfs. Nothing when no such sample has been recorded (yet).
    std::optional<Clock::time_point> firstSoundAfter(Clock::time_point since, double thresholdDbfs = -40) const;
    // The fraction of 10 ms windows between from and to whose RMS level is
    // above thresholdDbfs (0 when none of the interval was recorded).
    double loudFraction(Clock::time_point from, Clock::time_point to, double thresholdDbfs = -40) const;
    // Whether any 10 ms window between from and to is above thresholdDbfs.
    bool soundBetween(Clock::time_point from, Clock::time_point to, double thresholdDbfs = -40) const;
    // What was heard of a sound between from and to, counted in 10 ms
    // windows above thresholdDbfs: how long it was loud, and the longest
    // quiet stretch between its first and last loud window.
    struct Heard
    {
        std::chrono::milliseconds loud{0};
        std::chrono::milliseconds longestGap{0};
    };
    Heard heardBetween(Clock::time_point from, Clock::time_point to, double thresholdDbfs = -40) const;
    // The sound the recorder did not get: the time its chunks' arrivals span
    // beyond the samples they brought (the server dropped what parec did not
    // read in time). Zero for a recorder that kept up.
    std::chrono::milliseconds lost() const;
    // The time of the latest recorded sample.
    std::optional<Clock::time_point> recordedUntil() const;
    // Waits until the recording reaches `until`; false when it has not 3 s
    // after that (or after now, for a moment already past).
    bool waitRecorded(Clock::time_point until) const;
    // Waits until a sound after `since` is recorded, as firstSoundAfter()
    // finds it, or until `deadline`; the moment the sound began, if it came.
    std::optional<Clock::time_point> waitForSound(
        Clock::time_point since, Clock::time_point deadline, double thresholdDbfs = -40) const;

private:
    struct Chunk
    {
        Clock::time_point arrival; // when the chunk's last sample came in
        std::size_t end;           // index one past its last sample in m_samples
    };

    void readLoop();
    // The time of sample i, from the chunk that holds it.
    Clock::time_point timeOf(std::size_t i) const;
    std::size_t firstSampleAtOrAfter(Clock::time_point t) const;
    double windowRms(std::size_t from) const;

    mutable std::mutex m_mutex;
    std::vector<short> m_samples;
    std::vector<Chunk> m_chunks;
    std::thread m_reader;
    pid_t m_pid = -1;
    int m_fd = -1;
    const char *m_error = "";
    int m_latencyMs = 10;
};
