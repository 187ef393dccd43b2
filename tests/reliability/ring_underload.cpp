// SPDX-License-Identifier: GPL-3.0-or-later
// Plays one song into the default sink and tells what of it was heard, for
// tests/reliability/underload.sh (which runs it beside a load, on a sound
// server of its own). Not a test: it prints figures and asserts nothing.
//
//   ring_underload small|libmpv|paplay SONG SECONDS
//
// small and libmpv play SONG through the program's own player (the small
// engine, or libmpv for every song), paplay plays it with the sound server's
// own client, for comparison. Two recorders listen to the sink's monitor at
// once: the tests' (SinkRecorder, 10 ms) and a deep one (2 s), which a busy
// machine does not make lose sound. For each it prints one line:
//
//   recorder MS latency MS heard S gap MS lost MS
//
// latency: from the request to the first loud sample; heard: how long the
// song was loud; gap: the longest quiet stretch inside it; lost: what the
// recorder itself did not get in time.
#include "core/AppError.h"
#include "media/MediaPlayer.h"
#include "support/SinkRecorder.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

using namespace std::chrono_literals;
using Clock = SinkRecorder::Clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Plays the song through the program's player; false when it did not play.
bool playWithPlayer(PlayerEngines engines, const QString &song, std::chrono::seconds length)
{
    try {
        MediaPlayer player(PlayerTimeouts(), engines);
        player.setFileName(QFile::encodeName(song));
        player.open();
        player.play();
        const auto deadline = Clock::now() + length + 10s;
        while (player.mode() == ModePlaying && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        player.close();
        return true;
    } catch (const AppError &error) {
        std::fprintf(stderr, "ring_underload: %s\n", qPrintable(error.text()));
        return false;
    }
}

bool playWithPaplay(const QString &song)
{
    const QByteArray path = QFile::encodeName(song);
    const char *argv[] = {"paplay", path.constData(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "paplay", nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString how = args.value(1);
    if (args.size() != 4 || (how != QLatin1String("small") && how != QLatin1String("libmpv") && how != "paplay")) {
        std::fprintf(stderr, "usage: ring_underload small|libmpv|paplay SONG SECONDS\n");
        return 2;
    }
    const std::chrono::seconds length(args.at(3).toInt());
    SinkRecorder tests;
    SinkRecorder deep(2000);
    if (!tests.start() || !deep.start()) {
        std::fprintf(stderr, "ring_underload: %s%s\n", tests.error(), deep.error());
        return 1;
    }
    const auto requested = Clock::now();
    const bool played = how == QLatin1String("paplay")
        ? playWithPaplay(args.at(2))
        : playWithPlayer(
            how == QLatin1String("small") ? PlayerEngines::ByFile : PlayerEngines::FallbackOnly, args.at(2), length);
    const auto ended = Clock::now();
    tests.waitRecorded(ended + 1500ms);
    deep.waitRecorded(ended + 1500ms);
    tests.stop();
    deep.stop();
    if (!played)
        return 1;
    for (const auto &[name, recorder] : {std::pair{10, &tests}, std::pair{2000, &deep}}) {
        const auto heard = recorder->firstSoundAfter(requested);
        if (!heard) {
            std::printf("recorder %d latency - heard 0 gap - lost %.0f\n", name, ms(recorder->lost()));
            continue;
        }
        // Counted in samples from the request on: a deep recorder's chunks
        // come seconds apart, and place the sound less well than they count it.
        const SinkRecorder::Heard what = recorder->heardBetween(requested, ended + 1500ms);
        std::printf("recorder %d latency %.0f heard %.2f gap %.0f lost %.0f\n", name, ms(*heard - requested),
            ms(what.loud) / 1000, ms(what.longestGap), ms(recorder->lost()));
    }
    return 0;
}
