// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SinkRecorder.h"

#include <thread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Captures the raw output of a parec child through a pipe and works out when sound was heard in
// it. start() spawns the child and a reader thread, which appends samples and one arrival stamp
// per read under m_mutex. The public queries take that mutex, find their first sample by time and
// measure 10 ms windows from there; the private helpers they use do not lock, so their caller must
// hold it. The waiting calls repeat a query and sleep without the lock, which lets the reader go
// on.
extern char **environ;

namespace {

constexpr std::size_t Window = SinkRecorder::Rate / 100; // 10 ms

// Turns a level relative to full scale into a 16-bit magnitude: -40 gives 32768 * 0.01 = 327.68.
double amplitudeOf(double dbfs)
{
    return 32768.0 * std::pow(10.0, dbfs / 20.0);
}

SinkRecorder::Clock::duration samplesToDuration(double samples)
{
    return std::chrono::duration_cast<SinkRecorder::Clock::duration>(
        std::chrono::duration<double>(samples / SinkRecorder::Rate));
}

} // namespace

SinkRecorder::~SinkRecorder()
{
    stop();
}

bool SinkRecorder::start()
{
    stop();
    {
        std::lock_guard lock(m_mutex);
        m_samples.clear();
        m_chunks.clear();
    }

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string latency = "--latency-msec=" + std::to_string(m_latencyMs);
    const char *argv[] = {"parec", "--device=@DEFAULT_MONITOR@", "--format=s16le", "--rate=44100", "--channels=1",
        latency.c_str(), "--raw", nullptr};
    const int spawned = posix_spawnp(&m_pid, "parec", &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        m_pid = -1;
        m_error = "cannot run parec";
        return false;
    }
    m_fd = fds[0];
    m_reader = std::thread([this] { readLoop(); });

    // parec delivers silence continuously once it is connected.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_samples.empty())
                return true;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            stop();
            m_error = "parec ended at once (is a PulseAudio server reachable?)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    m_error = "parec recorded nothing";
    return false;
}

void SinkRecorder::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        m_pid = -1;
    }
    // The child is ended first, which lets the reader's blocked read() return, and the descriptor
    // is closed only after the join, so that the reader never uses a closed or reused one.
    if (m_reader.joinable())
        m_reader.join();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void SinkRecorder::readLoop()
{
    // A read takes whatever has piled up, so that the arrival stamp belongs to
    // the chunk's last sample and the ones before it are counted back from it.
    std::vector<char> buffer(1 << 16);
    std::size_t carried = 0; // an odd byte left from the previous read
    for (;;) {
        // New bytes go behind a carried one, to keep samples whole. After a read of 5 bytes, 2
        // samples are stored and the fifth byte moves to the front; the next read starts at
        // buffer[1].
        const ssize_t n = ::read(m_fd, buffer.data() + carried, buffer.size() - carried);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        const auto arrival = Clock::now();
        const std::size_t bytes = carried + static_cast<std::size_t>(n);
        const std::size_t count = bytes / 2;
        {
            std::lock_guard lock(m_mutex);
            const std::size_t first = m_samples.size();
            m_samples.resize(first + count);
            std::memcpy(m_samples.data() + first, buffer.data(), count * 2);
            m_chunks.push_back({arrival, m_samples.size()});
        }
        carried = bytes % 2;
        if (carried)
            buffer[0] = buffer[bytes - 1];
    }
}

// A chunk that came in late (parec or this reader kept waiting by a busy
// machine) holds samples taken earlier than its arrival says. Every chunk that
// came after it bounds them as well, counting back over the samples between:
// a sample's time is the earliest of these bounds over the next second.
SinkRecorder::Clock::time_point SinkRecorder::timeOf(std::size_t i) const
{
    // The first chunk that ends past i holds it: with ends 100 and 250, sample 99 is in the first
    // and sample 100 in the second.
    const auto chunk = std::upper_bound(
        m_chunks.begin(), m_chunks.end(), i, [](std::size_t index, const Chunk &c) { return index < c.end; });
    // An index past the recording gets the latest arrival, so there must be at least one chunk.
    if (chunk == m_chunks.end())
        return m_chunks.back().arrival;
    // The last sample has the arrival time itself. With end 1000, sample 558 lies 441 samples
    // before it, which is 10 ms earlier.
    Clock::time_point time = chunk->arrival - samplesToDuration(double(chunk->end - 1 - i));
    const auto horizon = chunk->arrival + std::chrono::seconds(1);
    // Say a chunk ending at 441 arrives at 50 ms and the next, ending at 882, at 52 ms. Sample 440
    // is at 50 ms by its own chunk, but 441 samples before 52 ms by the next: 42 ms is taken.
    for (auto later = std::next(chunk); later != m_chunks.end() && later->arrival <= horizon; ++later)
        time = std::min(time, later->arrival - samplesToDuration(double(later->end - 1 - i)));
    return time;
}

// Halves the range by timeOf(), relying on times that rise with the index. Gives m_samples.size()
// when no sample is that late.
std::size_t SinkRecorder::firstSampleAtOrAfter(Clock::time_point t) const
{
    // No sample is placed later than its own chunk's arrival says: the first
    // one whose chunk came at t or later is where the search begins.
    const auto chunk = std::lower_bound(
        m_chunks.begin(), m_chunks.end(), t, [](const Chunk &c, Clock::time_point when) { return c.arrival < when; });
    if (chunk == m_chunks.end())
        return m_samples.size();
    const std::size_t start = chunk == m_chunks.begin() ? 0 : std::prev(chunk)->end;
    const double back = std::chrono::duration<double>(chunk->arrival - t).count() * Rate;
    // Samples below this index are before t by their own chunk's stamp already, and later chunks
    // can only move them earlier. With end 1000 and an arrival 5 ms after t, back is 220.5 and the
    // index is ceil(778.5) = 779.
    const double index = std::ceil(double(chunk->end) - 1.0 - back);
    // The index can fall before the chunk, or below zero, when t lies well before the arrival; it
    // is held at the chunk's start before it becomes unsigned.
    std::size_t low = index <= double(start) ? start : std::size_t(index);
    std::size_t high = m_samples.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (timeOf(middle) < t)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The caller makes sure that from + Window does not pass the end of m_samples.
double SinkRecorder::windowRms(std::size_t from) const
{
    double sum = 0;
    for (std::size_t i = from; i < from + Window; ++i)
        sum += double(m_samples[i]) * double(m_samples[i]);
    return std::sqrt(sum / Window);
}

std::optional<SinkRecorder::Clock::time_point> SinkRecorder::firstSoundAfter(
    Clock::time_point since, double thresholdDbfs) const
{
    std::lock_guard lock(m_mutex);
    const double threshold = amplitudeOf(thresholdDbfs);
    for (std::size_t i = firstSampleAtOrAfter(since); i + Window <= m_samples.size(); ++i) {
        // The sample itself must be loud too, or a quiet one just before the sound would count
        // because its window reaches into it. Tested first, it also spares most quiet samples the
        // sum over 441.
        if (std::abs(double(m_samples[i])) > threshold && windowRms(i) > threshold)
            return timeOf(i);
    }
    return std::nullopt;
}

double SinkRecorder::loudFraction(Clock::time_point from, Clock::time_point to, double thresholdDbfs) const
{
    std::lock_guard lock(m_mutex);
    const double threshold = amplitudeOf(thresholdDbfs);
    std::size_t windows = 0;
    std::size_t loud = 0;
    // Windows do not overlap, and one counts only if its last sample is no later than `to`. An
    // interval shorter than a window therefore gives 0.
    for (std::size_t i = firstSampleAtOrAfter(from); i + Window <= m_samples.size() && timeOf(i + Window - 1) <= to;
         i += Window) {
        ++windows;
        if (windowRms(i) > threshold)
            ++loud;
    }
    return windows ? double(loud) / double(windows) : 0.0;
}

bool SinkRecorder::soundBetween(Clock::time_point from, Clock::time_point to, double thresholdDbfs) const
{
    return loudFraction(from, to, thresholdDbfs) > 0;
}

SinkRecorder::Heard SinkRecorder::heardBetween(Clock::time_point from, Clock::time_point to, double thresholdDbfs) const
{
    std::lock_guard lock(m_mutex);
    const double threshold = amplitudeOf(thresholdDbfs);
    std::size_t loud = 0;
    std::size_t quiet = 0; // quiet windows since the last loud one
    std::size_t longest = 0;
    for (std::size_t i = firstSampleAtOrAfter(from); i + Window <= m_samples.size() && timeOf(i + Window - 1) <= to;
         i += Window) {
        if (windowRms(i) > threshold) {
            if (loud > 0)
                longest = std::max(longest, quiet);
            ++loud;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return {std::chrono::milliseconds(loud * 10), std::chrono::milliseconds(longest * 10)};
}

std::chrono::milliseconds SinkRecorder::lost() const
{
    std::lock_guard lock(m_mutex);
    if (m_chunks.size() < 2)
        return std::chrono::milliseconds(0);
    const auto span = m_chunks.back().arrival - m_chunks.front().arrival;
    const auto brought = samplesToDuration(double(m_chunks.back().end - m_chunks.front().end));
    return std::max(
        std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(span - brought));
}

std::optional<SinkRecorder::Clock::time_point> SinkRecorder::recordedUntil() const
{
    std::lock_guard lock(m_mutex);
    if (m_chunks.empty())
        return std::nullopt;
    return m_chunks.back().arrival;
}

bool SinkRecorder::waitRecorded(Clock::time_point until) const
{
    const auto deadline = std::max(until, Clock::now()) + std::chrono::seconds(3);
    for (;;) {
        const auto recorded = recordedUntil();
        if (recorded && *recorded >= until)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Looks before it checks the deadline, so a sound already recorded is found even when the deadline
// has passed.
std::optional<SinkRecorder::Clock::time_point> SinkRecorder::waitForSound(
    Clock::time_point since, Clock::time_point deadline, double thresholdDbfs) const
{
    for (;;) {
        if (const auto heard = firstSoundAfter(since, thresholdDbfs))
            return heard;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
