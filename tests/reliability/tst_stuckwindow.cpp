// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself, its window's thread stuck: the path of a folder whose
// file system never answers (a FUSE mount with no server behind it) typed
// into the song dialog, as a user types it, a few seconds before the alarm.
// The dialog looks the path up on the window's thread, which waits there
// across the alarm's second; the watch of the ticks sounds the alarm tone in
// the alarm minute. Then the file system is let go (its connection ended),
// the dialog comes back and is cancelled, and the program ends as asked.
//
// Real X server (Xvfb, with openbox and with no window manager), real key
// presses (xdotool), the program's clock faked by libfaketime, sound
// recorded from the test's own sound server.

#include "support/ArmedProgram.h"
#include "support/Files.h"
#include "support/HangingFolder.h"
#include "support/SinkRecorder.h"
#include "support/SoundServer.h"
#include "support/Waits.h"
#include "support/XServer.h"

#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

using namespace std::chrono_literals;
using Steady = SinkRecorder::Clock;

namespace {

const QByteArray Song = TOVARO_TEST_DATA "/tone.mp3"; // a steady 440 Hz, 1.5 s

} // namespace

class TestStuckWindow : public QObject
{
    Q_OBJECT

    SoundServer sound;

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("a FUSE folder of the test's own needs root");
        QVERIFY2(sound.start(), qPrintable(sound.error()));
        sound.useInThisProcess();
    }

    void toneWhileTheDialogWaitsOnAStalledFolder_data() { addWindowManagerRows(); }
    void toneWhileTheDialogWaitsOnAStalledFolder()
    {
        QFETCH(XServer::WindowManager, windowManager);
        HangingFolder stalled; // before the program starts, so that it sees the mount
        QVERIFY2(!stalled.path().isEmpty(), stalled.error());
        XServer x;
        QVERIFY2(x.start(windowManager), qPrintable(x.error()));
        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());

        ArmedProgram program(alarmSettings(7, 30, 15, Song), "UTC", ArmedProgram::ClockMode::SetByHand);
        program.setClock(utc(3, 2, 7, 29, 25));
        // However the test ends, the folder is let go before the program is
        // ended: a program that waits on it could not end before.
        const auto letGo = qScopeGuard([&] { stalled.release(); });
        QVERIFY2(program.start(x, sound), qPrintable(program.error()));
        const qint64 pid = program.processId();
        const QString window = x.giveKeyboard(QStringLiteral("Tovaro"));
        QVERIFY2(!window.isEmpty(), "the window is not shown, or does not become active");

        // 選歌 has the keyboard; the dialog comes up over the window.
        const QStringList before = x.visibleWindows();
        x.xdotool({"key", "--window", window, "space"});
        QString dialog;
        QVERIFY2(waitFor(
                     [&] {
                         for (const QString &title : x.visibleWindows()) {
                             if (!before.contains(title))
                                 dialog = title;
                         }
                         return !dialog.isEmpty();
                     },
                     15000),
            "the song dialog did not show");
        const QString dialogWindow = x.giveKeyboard(dialog);
        QVERIFY2(!dialogWindow.isEmpty(), "the song dialog does not become active");
        QVERIFY2(program.fakeNow() < utc(3, 2, 7, 29, 58), "too late to type the folder before the alarm");
        x.xdotool({"type", "--window", dialogWindow, QString::fromLocal8Bit(stalled.path() + "/wake.mp3")});
        QVERIFY2(waitFor([&] { return waitsInFuse(pid, pid); }, 10000),
            "the window's thread does not wait on the stalled folder");
        QVERIFY2(
            program.fakeNow() < utc(3, 2, 7, 30, 0), "the window's thread was stuck only after the alarm's second");

        // The alarm minute: the tone, heard while the window's thread still waits.
        const auto alarm = program.realTimeOf(utc(3, 2, 7, 30, 0));
        const auto heard = recorder.waitForSound(alarm - 200ms, alarm + 30s);
        QVERIFY2(heard, qPrintable("nothing rang in the alarm minute; the program said:\n" + program.log()));
        QVERIFY2(*heard < program.realTimeOf(utc(3, 2, 7, 31, 0)), "the tone came after the alarm minute");
        QVERIFY2(waitsInFuse(pid, pid), "the window's thread came back before the tone: the test proves nothing");
        QVERIFY(recorder.waitRecorded(*heard + 4s));
        const double loud = recorder.loudFraction(*heard + 2s, *heard + 4s, -20);
        QVERIFY2(loud > 0.25 && loud < 0.6,
            qPrintable(QStringLiteral("not the alarm tone's beeps: loud %1 % of the time").arg(loud * 100)));

        // The file system goes away: the dialog comes back, and is cancelled.
        stalled.release();
        QVERIFY2(waitFor([&] { return !waitsInFuse(pid, pid); }, 10000), "the window's thread still waits");
        x.xdotool({"key", "--window", dialogWindow, "Escape"});
        QVERIFY2(waitFor([&] { return !x.visibleWindows().contains(dialog); }, 15000), "the dialog stayed");
        QVERIFY2(program.isRunning(), qPrintable(program.log()));
        program.stop();
    }
};

QTEST_GUILESS_MAIN(TestStuckWindow)
#include "tst_stuckwindow.moc"
