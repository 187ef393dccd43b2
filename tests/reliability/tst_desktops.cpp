// SPDX-License-Identifier: GPL-3.0-or-later
// The program on an X server as users meet it: with no window manager,
// nothing ever activates its window, yet the alarm restored from the
// settings file rings at its minute; with openbox, a value typed into a list
// and the window closed at once (Alt+F4) is the value saved.

#include "support/ArmedProgram.h"
#include "support/Files.h"
#include "support/SettingsFiles.h"
#include "support/SinkRecorder.h"
#include "support/SoundServerTest.h"
#include "support/XServer.h"

#include <QTest>

using namespace std::chrono_literals;
using Steady = ArmedProgram::Steady;

namespace {

const QByteArray Tone = TOVARO_TEST_DATA "/tone.mp3";

} // namespace

class TestDesktops : public SoundServerTest
{
    Q_OBJECT

private slots:
    void restoredAlarmRingsWithoutAWindowManager()
    {
        XServer x;
        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());
        ArmedProgram program(alarmSettings(7, 30, 15, Tone), "UTC", ArmedProgram::ClockMode::SetByHand);
        program.setClock(utc(3, 2, 7, 29, 50));
        QVERIFY2(program.startWithoutWindowManager(x, sound), qPrintable(program.error()));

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

        const QString window = program.typeAlarm(x, QStringLiteral("6"), QStringLiteral("45"));
        QVERIFY2(!window.isEmpty(), qPrintable(program.error()));
        QVERIFY2(program.closeWithAltF4(x, window), qPrintable(program.error()));
        const QByteArray saved = program.settings();
        QVERIFY2(saved.contains('\n' + keyLine(kHour, "6")) && saved.contains('\n' + keyLine(kMinute, "45")),
            saved.constData());
    }
};

QTEST_GUILESS_MAIN(TestDesktops)
#include "tst_desktops.moc"
