// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the program's own MediaPlayer the way the window does, for the bench.
//
//   bench_player start SONG IDLE_MS HOLD_MS
//       Opens SONG (as arming does), waits IDLE_MS with the song open and
//       paused, then plays it as the tick does. Prints the wall-clock time
//       (CLOCK_REALTIME, seconds) just before play() as "play T", how long
//       play() took as "call MS", and when mode() first answered 2 as
//       "mode2 MS". The recorder outside times the first audible sample.
//   bench_player open SONG COUNT
//       Opens SONG COUNT times in a row and prints "open N MS" for each; the
//       first open of a process includes loading libmpv and starting mpv.
//   bench_player open-started SONG COUNT
//       The same once mpv has started: prepare() (as the window calls it
//       when it is first shown), 2 s to let it finish, then the opens.
//   bench_player open-frames SONG COUNT
//       Opens SONG COUNT times with a 16 ms "frame" timer running, as the
//       window's painting would, and prints "open N MS maxgap MS": how long
//       the open took and the longest time between two frames meanwhile.
//   bench_player rss-refused SONG
//       Opens SONG, which must be refused (a MIDI file), waits 1 s and prints
//       "rss KB" (VmRSS): what the player keeps after a song it cannot play.
#include "core/AppError.h"
#include "media/MediaPlayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

double wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

long rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int usage()
{
    std::fprintf(stderr,
        "usage: bench_player start SONG IDLE_MS HOLD_MS | open SONG COUNT | open-started SONG COUNT | "
        "open-frames SONG COUNT | rss-refused SONG\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return usage();
    try {
        MediaPlayer mp;
        mp.setFileName(QFile::encodeName(args.at(2)));
        if (args.at(1) == QLatin1String("start") && args.size() >= 5) {
            mp.open();
            std::this_thread::sleep_for(std::chrono::milliseconds(args.at(3).toInt()));
            const double wall = wallSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            mp.play();
            const double call = msSince(t0);
            double mode2 = -1;
            while (msSince(t0) < 2000) {
                if (mp.mode() == ModePlaying) {
                    mode2 = msSince(t0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::printf("play %.6f\ncall %.3f\nmode2 %.3f\n", wall, call, mode2);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(args.at(4).toInt()));
            mp.close();
            return 0;
        }
        if (args.at(1) == QLatin1String("rss-refused")) {
            try {
                mp.open();
                std::fprintf(stderr, "bench_player: the song was not refused\n");
                return 1;
            } catch (const AppError &) {}
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::printf("rss %ld\n", rssKb());
            return 0;
        }
        if (args.size() < 4)
            return usage();
        if (args.at(1) == QLatin1String("open-frames")) {
            const int count = args.at(3).toInt();
            for (int i = 1; i <= count; ++i) {
                auto last = std::chrono::steady_clock::now();
                double maxGap = 0;
                QTimer frames;
                QObject::connect(&frames, &QTimer::timeout, [&] {
                    maxGap = std::max(maxGap, msSince(last));
                    last = std::chrono::steady_clock::now();
                });
                frames.start(16);
                const auto t0 = std::chrono::steady_clock::now();
                last = t0;
                mp.open();
                const double took = msSince(t0);
                maxGap = std::max(maxGap, msSince(last));
                std::printf("open %d %.3f maxgap %.3f\n", i, took, maxGap);
                std::fflush(stdout);
                mp.close();
            }
            return 0;
        }
        if (args.at(1) == QLatin1String("open") || args.at(1) == QLatin1String("open-started")) {
            if (args.at(1) == QLatin1String("open-started")) {
                mp.prepare();
                std::this_thread::sleep_for(std::chrono::seconds(2));
            }
            const int count = args.at(3).toInt();
            for (int i = 1; i <= count; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                mp.open();
                std::printf("open %d %.3f\n", i, msSince(t0));
                std::fflush(stdout);
            }
            mp.close();
            return 0;
        }
    } catch (const AppError &error) {
        std::fprintf(stderr, "bench_player: %s\n", qPrintable(error.text()));
        return 1;
    }
    return usage();
}
