// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm set by typing, as a user sets it on the program itself: the hour
// typed as 07 and the minute as 05 into the lists (real key presses on an X
// display with openbox), the window closed at once with Alt+F4; started again
// the next morning (its clock faked by libfaketime) on a display where nothing
// activates its window, it rings at 07:05, heard on the sound server's sink.

#include "support/ArmedProgram.h"
#include "support/Files.h"
#include "support/SettingsFiles.h"
#include "support/SinkRecorder.h"
#include "support/SoundServerTest.h"
#include "support/XServer.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

const QByteArray Tone = TOVARO_TEST_DATA "/tone.mp3";

} // namespace

class TestTypedAlarm : public SoundServerTest
{
    Q_OBJECT

private slots:
    void typedWithLeadingZerosRingsTheNextMorning()
    {
        QByteArray saved;
        {
            XServer x;
            QVERIFY2(x.start(), qPrintable(x.error()));
            ArmedProgram evening(alarmSettings(8, 10, 15, Tone), "UTC", ArmedProgram::ClockMode::SetByHand);
            evening.setClock(utc(3, 1, 22, 0, 0));
            QVERIFY2(evening.start(x, sound), qPrintable(evening.error()));
            const QString window = evening.typeAlarm(x, QStringLiteral("07"), QStringLiteral("05"));
            QVERIFY2(!window.isEmpty(), qPrintable(evening.error()));
            QVERIFY2(evening.closeWithAltF4(x, window), qPrintable(evening.error()));
            saved = evening.settings();
        }
        QVERIFY2(saved.contains('\n' + keyLine(kHour, "7")) && saved.contains('\n' + keyLine(kMinute, "5")),
            saved.constData());

        XServer x;
        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());
        // Started ten seconds before: on a loaded machine the sanitizer build
        // has been seen to take several seconds to show its window.
        ArmedProgram morning(saved, "UTC", ArmedProgram::ClockMode::SetByHand);
        morning.setClock(utc(3, 2, 7, 4, 50));
        QVERIFY2(morning.startWithoutWindowManager(x, sound), qPrintable(morning.error()));
        const QDateTime shown = morning.fakeNow();
        QVERIFY2(shown < utc(3, 2, 7, 5, 0),
            qPrintable(QStringLiteral("the window showed only at %1").arg(shown.time().toString(u"HH:mm:ss.zzz"))));
        QString failure;
        QVERIFY2(morning.ringHeard(recorder, utc(3, 2, 7, 5, 0), failure), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(TestTypedAlarm)
#include "tst_typedalarm.moc"
