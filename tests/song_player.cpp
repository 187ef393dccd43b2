// SPDX-License-Identifier: GPL-3.0-or-later
// Plays a song once through the program's player, for the tests that hold a
// player up from outside (a process can be stopped and resumed, a thread
// cannot): tst_mediaplayer.
//
//   song_player small|libmpv SONG
//
// Prints "playing" once play() has returned, and exits 0 when the song has
// played to its end (1 when it could not play, or has not ended a minute on).
#include "core/AppError.h"
#include "media/MediaPlayer.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || (args.at(1) != QLatin1String("small") && args.at(1) != QLatin1String("libmpv"))) {
        std::fprintf(stderr, "usage: song_player small|libmpv SONG\n");
        return 2;
    }
    try {
        MediaPlayer player(PlayerTimeouts(),
            args.at(1) == QLatin1String("small") ? PlayerEngines::ByFile : PlayerEngines::FallbackOnly);
        player.FileName = QFile::encodeName(args.at(2));
        player.open();
        player.play();
        std::printf("playing\n");
        std::fflush(stdout);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (player.mode() == ModePlaying && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return player.mode() == ModeStopped ? 0 : 1;
    } catch (const AppError &error) {
        std::fprintf(stderr, "song_player: %s\n", qPrintable(error.text()));
        return 1;
    }
}
