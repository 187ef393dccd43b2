// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself and its error boxes, on an X display of the test's own
// with openbox: a box left up over a night (its song spoiled after it was
// opened) stops no ring, heard on the sound server's sink; and a close the
// window manager sends while a song's open is held up is kept, and runs once
// the open's box is dismissed.

#include "support/ArmedProgram.h"
#include "support/Files.h"
#include "support/SinkRecorder.h"
#include "support/SoundServerTest.h"
#include "support/XServer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString Tone = QStringLiteral(TOVARO_TEST_DATA "/tone.mp3");
const QString MainTitle = QStringLiteral("Tovaro");
const QString DialogTitle = QStringLiteral("Open");

QString activeWindow(const XServer &x)
{
    return QString::fromLatin1(x.xdotool({QStringLiteral("getactivewindow")}));
}

// Presses the box's OK with its key, as the user does.
void dismissBox(const XServer &x)
{
    const QString box = x.windowTitled(ReportTitle);
    x.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
    x.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
}

} // namespace

class TestProgramReports : public SoundServerTest
{
    Q_OBJECT

private slots:
    // The song is spoiled after it was opened: at 07:30 the alarm tone
    // sounds in its place and the box "Cannot play …" comes up, and is left
    // up. The tone replays in the alarm minute once it has ended (30 s), the
    // re-ring comes ten minutes after the latest ring, and the next morning
    // rings at 07:30, all under the one box.
    void theAlarmRingsOnUnderABoxLeftUp()
    {
        QTemporaryDir dir;
        const QString song = dir.filePath(QStringLiteral("wake.mp3"));
        QVERIFY(QFile::copy(Tone, song));
        XServer x;
        QVERIFY2(x.start(), qPrintable(x.error()));
        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());
        ArmedProgram program(
            alarmSettings(7, 30, 10, QFile::encodeName(song)), "UTC", ArmedProgram::ClockMode::SetByHand);
        program.setClock(utc(3, 1, 7, 29, 45));
        QVERIFY2(program.start(x, sound), qPrintable(program.error()));
        // Armed, the song open: then written over with bytes that are no sound.
        program.waitUntil(utc(3, 1, 7, 29, 53));
        QFile file(song);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(QByteArray(QFileInfo(song).size(), '\x55')), QFileInfo(song).size());
        file.close();

        QString failure;
        QVERIFY2(program.ringHeard(recorder, utc(3, 1, 7, 30, 0), failure), qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(!x.windowTitled(ReportTitle).isEmpty(), 10000);
        QVERIFY2(program.log().contains("tovaro: Cannot play " + QFile::encodeName(song)), program.log().constData());

        // The first tone has ended by 07:30:30; the one sounding ten seconds
        // later is the replay.
        QVERIFY(recorder.waitRecorded(program.realTimeOf(utc(3, 1, 7, 30, 50))));
        QVERIFY2(
            recorder.soundBetween(program.realTimeOf(utc(3, 1, 7, 30, 40)), program.realTimeOf(utc(3, 1, 7, 30, 50))),
            "no replay in the alarm minute");

        // Once the replay's tone is over, the clock is set to just before
        // the re-ring is due.
        program.waitUntil(utc(3, 1, 7, 31, 6));
        program.setClock(utc(3, 1, 7, 40, 25));
        const auto reRing
            = recorder.waitForSound(program.realTimeOf(utc(3, 1, 7, 40, 26)), program.realTimeOf(utc(3, 1, 7, 40, 45)));
        QVERIFY2(reRing, "no re-ring");
        QVERIFY(*reRing > program.realTimeOf(utc(3, 1, 7, 40, 29)));

        // The next morning, a little before the alarm: the first tick there
        // makes a re-ring that is due (one is, since 07:40), whose tone is
        // over before 07:30, when the alarm rings.
        program.waitUntil(utc(3, 1, 7, 41, 8));
        program.setClock(utc(3, 2, 7, 29, 25));
        QVERIFY2(program.ringHeard(recorder, utc(3, 2, 7, 30, 0), failure), qPrintable(failure));

        // The one box is still up; once dismissed, the program goes on.
        QCOMPARE(QStringList(x.visibleWindows()).count(ReportTitle), 1);
        dismissBox(x);
        QTRY_VERIFY_WITH_TIMEOUT(x.windowTitled(ReportTitle).isEmpty(), 10000);
        QTest::qWait(1000);
        QVERIFY(program.isRunning());
        QVERIFY(!x.windowTitled(MainTitle).isEmpty());
    }

    // 選歌, a text file's name typed into the dialog, its open held up 5 s;
    // the window manager's close comes meanwhile. Once the box "… text …"
    // is dismissed the window closes and the settings are written.
    void aCloseDuringAFailingOpenIsKept()
    {
        QTemporaryDir dir;
        const QString text = dir.filePath(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(text, "Buy milk.\nCall the plumber about the sink.\n"));
        XServer x;
        QVERIFY2(x.start(), qPrintable(x.error()));
        ArmedProgram program(alarmSettings(8, 10, 15, ""), "UTC", ArmedProgram::ClockMode::SetByHand);
        // Every open of the text file waits 5 s before it begins, as on a
        // slow network disk.
        program.setLauncher({QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"),
            QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-P"), text, QStringLiteral("-e"),
            QStringLiteral("trace=open,openat,openat2"), QStringLiteral("-e"),
            QStringLiteral("inject=open,openat,openat2:delay_enter=5000000")});
        program.setClock(utc(3, 1, 21, 0));
        QVERIFY2(program.start(x, sound), qPrintable(program.error()));
        const QString window = x.activateWindow(MainTitle);
        QVERIFY2(!window.isEmpty(), "the window is not shown, or does not become active");

        // 選歌 has the keyboard from the start; the dialog takes it, on its
        // file name field. Keys go through the X server's own keyboard, as
        // a user's do (a key sent to a window goes to whichever has the
        // focus when it is read, and may press 選歌 again).
        x.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
        QString dialog;
        QTRY_VERIFY_WITH_TIMEOUT(!(dialog = x.windowTitled(DialogTitle)).isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(x), dialog, 10000);
        x.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
        // Return while the dialog has the keyboard: the first one may only
        // close the name's completion list.
        for (int i = 0; i < 10 && !x.windowTitled(DialogTitle).isEmpty() && activeWindow(x) == dialog; ++i) {
            x.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
            QTest::qWait(500);
        }
        QVERIFY2(x.windowTitled(DialogTitle).isEmpty(), "the dialog did not take the name");
        // The open has begun, and is held up: the window manager closes.
        QVERIFY(x.run(QStringLiteral("wmctrl"), {QStringLiteral("-F"), QStringLiteral("-c"), MainTitle}));

        // The open's box; the window stays under it until it is dismissed.
        QTRY_VERIFY_WITH_TIMEOUT(!x.windowTitled(ReportTitle).isEmpty() || !program.isRunning(), 15000);
        QVERIFY2(!x.windowTitled(ReportTitle).isEmpty(), program.log().constData());
        QVERIFY2(program.log().contains(
                     "tovaro: Cannot open " + QFile::encodeName(text) + ": the file is text, not a sound file."),
            program.log().constData());
        QVERIFY(!x.windowTitled(MainTitle).isEmpty());
        dismissBox(x);
        QVERIFY2(program.waitForExit(10000), "the window did not close");
        QCOMPARE(program.settings(), alarmSettings(8, 10, 15, QFile::encodeName(text)));
    }
};

QTEST_GUILESS_MAIN(TestProgramReports)
#include "tst_programreports.moc"
