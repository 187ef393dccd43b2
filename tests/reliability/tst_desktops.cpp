// SPDX-License-Identifier: GPL-3.0-or-later
// The program on an X server as users meet it: with no window manager,
// nothing ever activates its window, yet the alarm restored from the
// settings file rings at its minute; with openbox, a value typed into a list
// and the window closed at once (Alt+F4) is the value saved.

#include "support/ArmedProgram.h"
#include "support/Files.h"
#include "support/SettingsFiles.h"
#include "support/SinkRecorder.h"
#include "support/SoundServer.h"
#include "support/XServer.h"

#include <QTest>

using namespace std::chrono_literals;
using Steady = ArmedProgram::Steady;

namespace {

const QByteArray Tone = TOVARO_TEST_DATA "/tone.mp3";

} // namespace

class TestDesktops : public QObject
{
    Q_OBJECT

    SoundServer sound;

private slots:
    void initTestCase()
    {
        QVERIFY2(sound.start(), qPrintable(sound.error()));
        sound.useInThisProcess();
    }

    void restoredAlarmRingsWithoutAWindowManager()
    {
        XServer x;
        QVERIFY2(x.start(XServer::WindowManager::None), qPrintable(x.error()));
        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());
        ArmedProgram program(alarmSettings(7, 30, 15, Tone), "UTC", ArmedProgram::ClockMode::SetByHand);
        program.setClock(utc(3, 2, 7, 29, 50));
        QVERIFY2(program.start(x, sound), qPrintable(program.error()));

        QString failure;
        QVERIFY2(program.ringHeard(recorder, utc(3, 2, 7, 30, 0), failure), qPrintable(failure));
        QVERIFY(program.isRunning());
    }

    void typedValuesSurviveACloseRightAfterTyping()
    {
        XServer x;
        QVERIFY2(x.start(), qPrintable(x.error()));
        ArmedProgram program(sectionLine() + keyLine(kHour, "8") + keyLine(kMinute, "10") + keyLine(kInterval, "15"),
            "UTC", ArmedProgram::ClockMode::SetByHand);
        program.setClock(utc(3, 2, 6, 0, 0));
        QVERIFY2(program.start(x, sound), qPrintable(program.error()));

        const QString window = x.activateWindow(QStringLiteral("Tovaro"));
        QVERIFY2(!window.isEmpty(), "the window is not shown, or does not become active");
        // Into the hour list (at 56,8, 65x21), then the minute list (56,40).
        x.typeAt(window, 80, 18, QStringLiteral("6"));
        x.typeAt(window, 80, 50, QStringLiteral("45"));
        x.xdotool({"key", "--window", window, "alt+F4"});
        QVERIFY2(program.waitForExit(10000), "the window did not close");
        const QByteArray saved = program.settings();
        QVERIFY2(saved.contains('\n' + keyLine(kHour, "6")) && saved.contains('\n' + keyLine(kMinute, "45")),
            saved.constData());
    }
};

QTEST_GUILESS_MAIN(TestDesktops)
#include "tst_desktops.moc"
