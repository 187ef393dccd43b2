// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the settings file the program writes for an alarm: what a save of
// these choices puts into a new file, byte for byte, so that the bench's
// scripts spell no section or key of their own.
//
//   bench_settings HOUR MINUTE INTERVAL SONG
//       HOUR and MINUTE as the lists' positions (the hour and the minute),
//       INTERVAL the minutes between rings, SONG the song's path.

#include "core/settings/ChoicesStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fputs("usage: bench_settings HOUR MINUTE INTERVAL SONG\n", stderr);
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    ChoicesToSave choices;
    choices.hourIndex = std::atoi(argv[1]);
    choices.minuteIndex = std::atoi(argv[2]);
    choices.intervalText = QString::fromLocal8Bit(argv[3]);
    choices.song = QByteArray(argv[4]);
    const SaveOutcome saved = ChoicesStore(dir.path() + QStringLiteral("//VeVazer.ini")).save(choices);
    QFile file(dir.filePath(QStringLiteral("VeVazer.ini")));
    if (saved.kind != SaveOutcome::Saved || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_settings: %s\n", qPrintable(saved.failure));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()) ? 0 : 1;
}
