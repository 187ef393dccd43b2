// SPDX-License-Identifier: GPL-3.0-or-later
// A bench-only libmpv client for the experiments in results.md: it starts mpv
// the way the program's MediaPlayer does (MpvSetup: the same options, the same
// start), loads a song paused, and lets one option or behaviour at a time be
// changed, to see what each costs in memory, idle CPU, wakeups and start
// latency. It links libmpv; the player loads it at run time.
//
//   bench_mpvprobe [VARIANTS] idle SONG SETTLE_S MEASURE_S
//       Loads SONG paused; after SETTLE_S prints "rss KB" and "pss KB" (from
//       /proc/self/smaps_rollup); then prints, per thread and in total, the CPU
//       time (schedstat) and voluntary context switches over MEASURE_S:
//       "thread NAME CPU_MS WAKEUPS" and "total CPU_MS WAKEUPS".
//   bench_mpvprobe [VARIANTS] start SONG IDLE_MS HOLD_MS
//       Loads SONG paused, waits IDLE_MS, prints "play T" (CLOCK_REALTIME)
//       and unpauses, then holds HOLD_MS.
//   bench_mpvprobe [VARIANTS] open SONG COUNT
//       Prints "open N MS" for COUNT loads (the first includes mpv's start),
//       and "created MS initialized MS": when mpv_create() and
//       mpv_initialize() had returned, counted from the start.
//
// VARIANTS:
//   --base player|bare  player: MediaPlayer's options (default); bare: mpv's
//                       defaults, audio only, paused (built-in scripts on)
//   --set NAME=VALUE    one more option, set after the base ones; mpv must
//                       know it
//   --poll get|observe|none
//                       what a 1 s tick does (default get): get asks mpv for
//                       "pause" as MediaPlayer::mode() does; observe reads it
//                       from property-change events; none does nothing
//   --release-audio     while waiting, no audio track is selected (aid=no),
//                       so mpv holds no audio output; play selects it again
#include "media/MpvSetup.h"

#include <mpv/client.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

// libmpv's functions as linked to the probe, for MpvSetup.
MpvClient linkedMpv()
{
    MpvClient client;
    client.client_api_version = &::mpv_client_api_version;
    client.create = &::mpv_create;
    client.initialize = &::mpv_initialize;
    client.terminate_destroy = &::mpv_terminate_destroy;
    client.set_option_string = &::mpv_set_option_string;
    client.error_string = &::mpv_error_string;
    client.request_event = &::mpv_request_event;
    client.hook_add = &::mpv_hook_add;
    client.hook_continue = &::mpv_hook_continue;
    client.observe_property = &::mpv_observe_property;
    client.set_wakeup_callback = &::mpv_set_wakeup_callback;
    client.command = &::mpv_command;
    client.wait_event = &::mpv_wait_event;
    client.get_property = &::mpv_get_property;
    client.get_property_string = &::mpv_get_property_string;
    client.set_property = &::mpv_set_property;
    client.set_property_string = &::mpv_set_property_string;
    client.free = &::mpv_free;
    return client;
}

// clang-format off
const MpvSetup::Option BareOptions[] = {
    {"vid", "no", true},
    {"idle", "yes", true},
    {"pause", "yes", true},
    {"keep-open", "yes", true},
};
// clang-format on

struct Probe
{
    mpv_handle *mpv = nullptr;
    std::string poll = "get";
    bool releaseAudio = false;
    bool paused = true; // as last seen in events (observe)

    void handle(const mpv_event *ev)
    {
        if (ev->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            const auto *p = static_cast<const mpv_event_property *>(ev->data);
            if (!std::strcmp(p->name, "pause") && p->format == MPV_FORMAT_FLAG)
                paused = *static_cast<int *>(p->data) != 0;
        }
    }

    void load(const char *song)
    {
        int yes = 1;
        mpv_set_property(mpv, "pause", MPV_FORMAT_FLAG, &yes);
        // With no track selected at all, mpv ends the song at once: a song
        // loads with its audio, as in the player.
        if (releaseAudio)
            mpv_set_property_string(mpv, "aid", "auto");
        const char *args[] = {"loadfile", song, "replace", nullptr};
        mpv_command(mpv, args);
        // "replace" first ends the song loaded before, if any: only an end
        // after this song's start tells that it failed.
        bool started = false;
        for (;;) {
            const mpv_event *ev = mpv_wait_event(mpv, 10);
            handle(ev);
            if (ev->event_id == MPV_EVENT_FILE_LOADED)
                break;
            if (ev->event_id == MPV_EVENT_START_FILE)
                started = true;
            if ((ev->event_id == MPV_EVENT_END_FILE && started) || ev->event_id == MPV_EVENT_NONE) {
                std::fprintf(stderr, "load failed\n");
                std::exit(1);
            }
        }
        if (releaseAudio)
            mpv_set_property_string(mpv, "aid", "no");
    }

    // What the window's tick costs the player: one mode() call.
    void tick()
    {
        while (true) {
            const mpv_event *ev = mpv_wait_event(mpv, 0);
            if (ev->event_id == MPV_EVENT_NONE)
                break;
            handle(ev);
        }
        if (poll == "get") {
            int v = 0;
            mpv_get_property(mpv, "pause", MPV_FORMAT_FLAG, &v);
            paused = v != 0;
        }
    }

    void play()
    {
        if (releaseAudio)
            mpv_set_property_string(mpv, "aid", "auto");
        int no = 0;
        mpv_set_property(mpv, "pause", MPV_FORMAT_FLAG, &no);
    }
};

double wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ThreadStat
{
    std::string name;
    double cpuMs = 0;
    long wakeups = 0;
};

std::map<int, ThreadStat> threadStats()
{
    std::map<int, ThreadStat> out;
    DIR *dir = opendir("/proc/self/task");
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadStat st;
        st.name = readFile(base + "/comm");
        if (!st.name.empty() && st.name.back() == '\n')
            st.name.pop_back();
        st.cpuMs = std::strtod(readFile(base + "/schedstat").c_str(), nullptr) / 1e6;
        std::istringstream status(readFile(base + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                st.wakeups = std::strtol(line.c_str() + 24, nullptr, 10);
        out[std::atoi(e->d_name)] = st;
    }
    closedir(dir);
    return out;
}

// Ticks every second (on whole-second steps of the steady clock) for `seconds`.
void tickFor(Probe &p, double seconds)
{
    const auto end = Steady::now() + std::chrono::duration<double>(seconds);
    auto next = Steady::now() + std::chrono::seconds(1);
    while (next <= end) {
        std::this_thread::sleep_until(next);
        p.tick();
        next += std::chrono::seconds(1);
    }
    std::this_thread::sleep_until(end);
}

int usage()
{
    std::fprintf(stderr,
        "usage: bench_mpvprobe [--base player|bare] [--set N=V]... [--poll get|observe|none]"
        " [--release-audio] idle SONG SETTLE_S MEASURE_S | start SONG IDLE_MS HOLD_MS"
        " | open SONG COUNT\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string base = "player";
    std::vector<std::pair<std::string, std::string>> extraValues;
    Probe p;
    int i = 1;
    for (; i < argc && !std::strncmp(argv[i], "--", 2); ++i) {
        const std::string a = argv[i];
        if (a == "--base" && i + 1 < argc)
            base = argv[++i];
        else if (a == "--set" && i + 1 < argc) {
            const std::string kv = argv[++i];
            const auto eq = kv.find('=');
            extraValues.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
        } else if (a == "--poll" && i + 1 < argc)
            p.poll = argv[++i];
        else if (a == "--release-audio")
            p.releaseAudio = true;
        else
            return usage();
    }
    if (argc - i < 3)
        return usage();
    const std::string mode = argv[i];
    const char *song = argv[i + 1];

    const MpvClient client = linkedMpv();
    std::vector<MpvSetup::Option> extra;
    for (const auto &[k, v] : extraValues)
        extra.push_back({k.c_str(), v.c_str(), true});
    std::setlocale(LC_NUMERIC, "C");
    const auto t0 = Steady::now();
    const auto msSince
        = [](Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); };
    // The player's start in its two steps, timed apart.
    const MpvSetup::Result created = MpvSetup::create(
        client, base == "bare" ? std::span<const MpvSetup::Option>(BareOptions) : MpvSetup::options(), extra);
    const double createMs = msSince(t0);
    const MpvSetup::Result started = MpvSetup::initialize(client, created);
    if (!started.mpv) {
        std::fprintf(stderr, "mpv did not start: %s\n", started.why(client).c_str());
        return 1;
    }
    p.mpv = started.mpv;
    const double initMs = msSince(t0);
    if (p.poll == "observe")
        mpv_observe_property(p.mpv, 0, "pause", MPV_FORMAT_FLAG);

    if (mode == "open") {
        const int count = std::atoi(argv[i + 2]);
        for (int n = 1; n <= count; ++n) {
            const auto t = n == 1 ? t0 : Steady::now();
            p.load(song);
            std::printf("open %d %.3f\n", n, msSince(t));
            if (n == 1)
                std::printf("created %.3f initialized %.3f\n", createMs, initMs);
            std::fflush(stdout);
        }
    } else if (mode == "start" && argc - i >= 4) {
        p.load(song);
        tickFor(p, std::atof(argv[i + 2]) / 1000.0);
        std::printf("play %.6f\n", wallSeconds());
        std::fflush(stdout);
        p.play();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[i + 3])));
    } else if (mode == "idle" && argc - i >= 4) {
        p.load(song);
        tickFor(p, std::atof(argv[i + 2]));
        const std::string rollup = readFile("/proc/self/smaps_rollup");
        for (const char *key : {"Rss:", "Pss:"}) {
            const auto at = rollup.find(key);
            std::printf("%s %ld\n", key[0] == 'R' ? "rss" : "pss",
                at == std::string::npos ? -1L : std::strtol(rollup.c_str() + at + 4, nullptr, 10));
        }
        const auto before = threadStats();
        tickFor(p, std::atof(argv[i + 3]));
        const auto after = threadStats();
        double cpu = 0;
        long wakeups = 0;
        for (const auto &[tid, a] : after) {
            const auto b = before.find(tid);
            const double c = a.cpuMs - (b == before.end() ? 0 : b->second.cpuMs);
            const long w = a.wakeups - (b == before.end() ? 0 : b->second.wakeups);
            std::printf("thread %s %.3f %ld\n", a.name.c_str(), c, w);
            cpu += c;
            wakeups += w;
        }
        std::printf("total %.3f %ld\n", cpu, wakeups);
    } else {
        return usage();
    }
    std::fflush(stdout);
    mpv_terminate_destroy(p.mpv);
    return 0;
}
