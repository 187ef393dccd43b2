// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the four settings in a loop, the way the window's close does, until
// it is killed: round r writes HR=r, MIN=r, Sleep=r and Song=/music/wake-r.mp3,
// or /music/wake-r.flac when r is odd (so that the file grows and shrinks by
// turns).
//   settings_writer SETTINGS_PATH FIRST_ROUND [ROUNDS]
// Prints "ready" once it is about to write, so that a test can time its kill.
// Ends by itself after ROUNDS rounds (a million unless given), or when its
// parent goes away.

#include "core/settings/AlarmChoices.h"
#include "core/settings/IniFile.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: settings_writer SETTINGS_PATH FIRST_ROUND [ROUNDS]\n");
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 1;

    using namespace AlarmChoices;
    IniFile ini(QString::fromLocal8Bit(argv[1]));
    const qint32 first = qint32(std::atol(argv[2]));
    const qint32 rounds = argc == 4 ? qint32(std::atol(argv[3])) : 1000000;
    const QString hourKey = keyName(Hours), minuteKey = keyName(Minutes), intervalKey = keyName(Intervals),
                  songKey = keyName(Song);
    ini.readBytes(Section, songKey, QByteArray()); // the file system code is loaded
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (qint32 round = first; round < first + rounds; ++round) {
        ini.writeInteger(Section, hourKey, round);
        ini.writeInteger(Section, minuteKey, round);
        ini.writeInteger(Section, intervalKey, round);
        ini.writeBytes(Section, songKey,
            QStringLiteral("/music/wake-%1.%2")
                .arg(round)
                .arg(round % 2 != 0 ? QStringLiteral("flac") : QStringLiteral("mp3"))
                .toUtf8());
    }
    return 0;
}
