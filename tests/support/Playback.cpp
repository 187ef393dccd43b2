// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Playback.h"

#include "support/SinkRecorder.h"

#include <QTest>

#include <thread>

using namespace std::chrono_literals;

bool waitForMode(RingPlayer &player, PlayerMode mode, std::chrono::steady_clock::duration timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (player.mode() != mode) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void checkPlaysOnce(RingPlayer &player, const SinkRecorder &recorder, std::chrono::milliseconds loudFor)
{
    using Clock = SinkRecorder::Clock;
    const auto requested = Clock::now();
    player.play();
    QCOMPARE(player.mode(), int(ModePlaying));
    QVERIFY(waitForMode(player, ModeStopped, 5s));
    const auto stopped = Clock::now();
    // The recording must reach past the stop before the silence check at the end can mean
    // anything.
    QVERIFY(recorder.waitRecorded(stopped + 300ms));
    const auto heard = recorder.firstSoundAfter(requested);
    QVERIFY2(heard, "the song was not heard");
    QVERIFY2(*heard - requested < 500ms, "the song started late");
    const double loud = recorder.loudFraction(*heard, *heard + loudFor);
    QVERIFY2(loud > 0.9, qPrintable(QStringLiteral("loud for %1 of the tone").arg(loud)));
    // The first 150 ms after the reported stop are left unchecked; sound there does not fail the
    // test.
    QVERIFY(!recorder.soundBetween(stopped + 150ms, stopped + 300ms));
}
