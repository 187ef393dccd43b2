// SPDX-License-Identifier: GPL-3.0-or-later
// The window and the desktop, through stand-ins that record (RecordingNotices,
// SettableOutput, RecordingSleepGuard) and a player that plays nothing: the
// Ringing notice while the song sounds, 停止 on it, the warning of an output
// that would not be heard, and the alarm's time told to the sleep guard.

#include "support/WindowFixture.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QTest>

namespace {

using Kind = Notices::Kind;
const QString Tone = QStringLiteral(TOVARO_TEST_DATA "/tone.mp3");

// How a ring is silenced: 停止 on the notice, or the program's own way, a
// song chosen and the dialog cancelled.
enum class Silence { Stop, CancelledDialog };

QString timeText(LocalTime t)
{
    return QTime::fromMSecsSinceStartOfDay(int(timeOfDay(t))).toString(u"HH:mm:ss");
}

QStringList timeTexts(std::initializer_list<LocalTime> list)
{
    QStringList out;
    for (LocalTime t : list)
        out << timeText(t);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Silence)
Q_DECLARE_METATYPE(QList<LocalTime>)

class TestRingNotice : public QObject
{
    Q_OBJECT

    WindowFixture fx{[] { return std::make_unique<SilentPlayer>(); }};
    RecordingNotices &notices = fx.notices;

    SilentPlayer &player() { return fx.playerAs<SilentPlayer>(); }

    // A window with the desktop's services, armed with a song for
    // hour:minute, `interval` minutes between rings.
    void arm(const QString &hour, const QString &minute, const QString &interval)
    {
        fx.desktop = true;
        fx.start();
        fx.chooser.answers = {Tone};
        fx.clickChoose();
        fx.cmbHR()->setEditText(hour);
        fx.cmbMIN()->setEditText(minute);
        fx.cmbSleep()->setEditText(interval);
    }

    void tickAt(LocalTime t)
    {
        fx.clock.time = t;
        fx.tick();
    }

    QString description() const
    {
        QAccessibleInterface *line = QAccessible::queryAccessibleInterface(fx.statusLine());
        return line ? line->text(QAccessible::Description) : QStringLiteral("(no accessible)");
    }

private slots:
    void init() { fx.reset(); }
    void cleanup() { fx.reset(); }

    // A tick a second through the morning, the song silenced at the given
    // moments: the notice is up exactly while the song plays (and the sleep
    // guard told so), and the song starts at the times given.
    void silencedRing_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<Silence>("how");
        QTest::addColumn<QList<LocalTime>>("silencedAt");
        QTest::addColumn<QStringList>("rings");

        // Held off for the rest of the alarm minute; the re-ring comes at its time.
        QTest::newRow("停止 in the alarm minute")
            << "15" << Silence::Stop << QList<LocalTime>{at(7, 30, 10)} << timeTexts({at(7, 30), at(7, 45)});
        // The program's own way keeps its meaning: the next tick in the
        // alarm minute starts the song again.
        QTest::newRow("the dialog cancelled in the alarm minute")
            << "15" << Silence::CancelledDialog << QList<LocalTime>{at(7, 30, 10)}
            << timeTexts({at(7, 30), at(7, 30, 10)});
        // A stop in a re-ring holds nothing: the next re-ring comes at its time.
        QTest::newRow("停止 in the alarm minute and in a re-ring")
            << "1" << Silence::Stop << QList<LocalTime>{at(7, 30, 10), at(7, 31, 5)}
            << timeTexts({at(7, 30), at(7, 31), at(7, 32)});
    }
    void silencedRing()
    {
        QFETCH(QString, interval);
        QFETCH(Silence, how);
        QFETCH(QList<LocalTime>, silencedAt);
        QFETCH(QStringList, rings);

        arm("7", "30", interval);
        QStringList rang;
        for (LocalTime t = at(7, 29, 58); t <= at(7, 46); t += 1000) {
            fx.clock.time = t;
            if (silencedAt.contains(t)) {
                QVERIFY(notices.shown(Kind::Ringing));
                if (how == Silence::Stop) {
                    notices.pressStop();
                } else {
                    fx.chooser.answers = {std::nullopt};
                    fx.clickChoose();
                }
                QCOMPARE(player().mode(), int(ModeStopped));
                QVERIFY2(!notices.shown(Kind::Ringing), qPrintable(timeText(t)));
                // The sleep guard hears at once that the ring is over.
                QCOMPARE(fx.sleep.ringing.constLast(), false);
            }
            const int plays = player().plays;
            fx.tick();
            if (player().plays > plays)
                rang << timeText(t);
            QCOMPARE(bool(notices.shown(Kind::Ringing)), player().mode() == ModePlaying);
            QCOMPARE(fx.sleep.ringing.constLast(), player().mode() == ModePlaying);
        }
        QVERIFY(fx.sleep.ringing.contains(true));
        QCOMPARE(rang, rings);
        QCOMPARE(notices.shown(Kind::Ringing)->summary, QStringLiteral("鬧鐘"));
        QCOMPARE(notices.shown(Kind::Ringing)->body, QStringLiteral("07:30 的鬧鐘正在響"));
        QVERIFY(fx.reporter.reports.isEmpty());
    }

    // The song comes to its end: the next tick withdraws the notice, once.
    void noticeGoesWhenTheSongEnds()
    {
        arm("6", "5", "15");
        tickAt(at(6, 5));
        QCOMPARE(notices.calls, QStringList{"show 0: 06:05 的鬧鐘正在響"});
        tickAt(at(6, 6));
        player().finish();
        notices.pressStop(); // too late: nothing plays, nothing is opened again
        QCOMPARE(player().opened.size(), 1);
        tickAt(at(6, 6, 1));
        tickAt(at(6, 6, 2));
        QCOMPARE(notices.calls, (QStringList{"show 0: 06:05 的鬧鐘正在響", "withdraw 0"}));
        QVERIFY(notices.up.isEmpty());
    }

    // Closed while the song plays: the notice goes with the window, and
    // 停止 no longer reaches it.
    void closeWhileRinging()
    {
        arm("6", "5", "15");
        tickAt(at(6, 5));
        QVERIFY(notices.shown(Kind::Ringing));
        QVERIFY(fx.form->close());
        QVERIFY(!notices.shown(Kind::Ringing));
        QCOMPARE(fx.sleep.last(), std::nullopt);
        fx.form.reset();
        QVERIFY(!notices.stopPressed);
        QVERIFY(!fx.output.changed);
    }

    // While armed, an output that would not be heard is the status line's
    // tooltip and accessible description (its text unchanged) and a notice.
    void unheardOutputIsTold()
    {
        const QString muted = QStringLiteral("預設輸出已靜音");
        const QString quiet = QStringLiteral("預設輸出音量太低");
        fx.output.why = muted;
        fx.desktop = true;
        fx.start();
        // Not armed: no song yet.
        QVERIFY(fx.statusLine()->toolTip().isEmpty());
        QVERIFY(!notices.shown(Kind::Unheard));

        fx.chooser.answers = {Tone};
        fx.clickChoose(); // armed at the restored 08:10
        QCOMPARE(fx.statusLine()->text(), QStringLiteral("選擇檔案為: tone.mp3"));
        QCOMPARE(fx.statusLine()->toolTip(), muted);
        QCOMPARE(description(), muted);
        QCOMPARE(notices.shown(Kind::Unheard)->summary, QStringLiteral("鬧鐘可能聽不見"));
        QCOMPARE(notices.shown(Kind::Unheard)->body, QStringLiteral("08:10 的鬧鐘響時可能聽不見：") + muted);

        fx.output.set(QString()); // heard again
        QVERIFY(fx.statusLine()->toolTip().isEmpty());
        QVERIFY(description().isEmpty());
        QVERIFY(!notices.shown(Kind::Unheard));

        fx.output.set(quiet);
        QCOMPARE(fx.statusLine()->toolTip(), quiet);
        QCOMPARE(notices.shown(Kind::Unheard)->body, QStringLiteral("08:10 的鬧鐘響時可能聽不見：") + quiet);
        // The ticks leave a notice that did not change alone.
        const qsizetype calls = notices.calls.size();
        for (int i = 0; i < 5; ++i)
            fx.tick();
        QCOMPARE(notices.calls.size(), calls);

        // Disarmed (the hour no time of day), then armed again at 09:10.
        fx.cmbHR()->setEditText(QStringLiteral("x"));
        QVERIFY(!notices.shown(Kind::Unheard));
        QVERIFY(fx.statusLine()->toolTip().isEmpty());
        fx.cmbHR()->setEditText(QStringLiteral("9"));
        QCOMPARE(notices.shown(Kind::Unheard)->body, QStringLiteral("09:10 的鬧鐘響時可能聽不見：") + quiet);

        QVERIFY(fx.form->close());
        QVERIFY(notices.up.isEmpty());
        QVERIFY(fx.reporter.reports.isEmpty());
    }

    // The sleep guard is told the alarm's time at every tick and at once when
    // a choice changes; nothing while disarmed, and at the close.
    void sleepGuardFollowsTheAlarm()
    {
        fx.desktop = true;
        fx.start();
        const auto onlyNone
            = [&] { return std::all_of(fx.sleep.watched.begin(), fx.sleep.watched.end(), [](auto t) { return !t; }); };
        QVERIFY(onlyNone());
        // Cancelled with no song: still disarmed.
        fx.chooser.answers = {std::nullopt};
        fx.clickChoose();
        QVERIFY(onlyNone());

        fx.chooser.answers = {Tone};
        fx.clickChoose();
        QCOMPARE(fx.sleep.last(), QTime(8, 10));
        fx.cmbMIN()->setEditText(QStringLiteral("45"));
        QCOMPARE(fx.sleep.last(), QTime(8, 45));
        const qsizetype told = fx.sleep.watched.size();
        fx.tick();
        QCOMPARE(fx.sleep.watched.size(), told + 1);
        QCOMPARE(fx.sleep.last(), QTime(8, 45));

        const struct
        {
            const char *hour;
            std::optional<QTime> alarm;
        } hours[] = {{"25", std::nullopt}, {"", std::nullopt}, {"$7", QTime(7, 45)}, {"-1", std::nullopt},
            {" 23", QTime(23, 45)}};
        for (const auto &row : hours) {
            fx.cmbHR()->setEditText(QString::fromLatin1(row.hour));
            QVERIFY2(fx.sleep.last() == row.alarm, row.hour);
            fx.tick();
            QVERIFY2(fx.sleep.last() == row.alarm, row.hour);
        }

        QVERIFY(fx.form->close());
        QCOMPARE(fx.sleep.last(), std::nullopt);
    }
};

QTEST_MAIN(TestRingNotice)
#include "tst_ringnotice.moc"
