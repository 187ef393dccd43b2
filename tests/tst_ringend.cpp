// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself ended during a ring (its own X, sound and session bus,
// its clock faked): what the ring changed on the output is given back
// however it ends. Killed (SIGKILL), the next start gives it back, unless
// the user changed the output since; ended by the session (SIGTERM, SIGINT,
// SIGHUP), it gives it back at once, withdraws its notices and leaves the
// settings file as it is.

#include "media/RingChangesFile.h"
#include "support/ArmedProgram.h"
#include "support/Files.h"
#include "support/NotificationServer.h"
#include "support/PrivateBus.h"
#include "support/SettingsFiles.h"
#include "support/SinkControl.h"
#include "support/SoundServer.h"
#include "support/XServer.h"

#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// 1.5 s long: in the alarm minute the program starts it again each time it ends.
const QString Tone = QStringLiteral(TOVARO_TEST_DATA "/tone.mp3");

// Every channel of the default output at `percent`, muted or not.
bool outputIs(bool muted, int percent)
{
    const QList<int> volume = sinkVolume();
    return sinkMuted() == muted && !volume.isEmpty()
        && std::all_of(volume.begin(), volume.end(), [percent](int channel) { return channel == percent; });
}

QString describeOutput()
{
    return QStringLiteral("muted: %1, volume: %2")
        .arg(sinkMuted() ? "yes" : "no", QString::fromUtf8(pactl({"get-sink-volume", "@DEFAULT_SINK@"}).trimmed()));
}

} // namespace

class TestRingEnd : public QObject
{
    Q_OBJECT

    SoundServer sound;
    int m_servers = 0;

    QString serverName() { return QStringLiteral("server%1").arg(++m_servers); }

    // The song, a copy of the test's own (so that a test may spoil it).
    QTemporaryDir m_songs;
    QByteArray song()
    {
        const QString path = m_songs.filePath(QStringLiteral("tone%1.mp3").arg(++m_servers));
        return QFile::copy(Tone, path) ? QFile::encodeName(path) : QByteArray();
    }

    QString ringFile(const ArmedProgram &program) const
    {
        return program.runtimeDir() + u'/' + QString::fromLatin1(RingChangesFile::Name);
    }

    // Starts the program at 07:29:50 with the output as the user has it,
    // and waits until the 07:30 ring has made it loud.
    bool ringing(ArmedProgram &program, const XServer &x, bool muted, int percent)
    {
        if (!setDefaultSink(muted, QStringLiteral("%1%").arg(percent)) || !outputIs(muted, percent))
            return false;
        program.setClock(utc(3, 2, 7, 29, 50));
        if (!program.start(x, sound)) {
            qWarning("%s", qPrintable(program.error()));
            return false;
        }
        const int ringPercent = std::max(percent, 70);
        if (!QTest::qWaitFor([&] { return outputIs(false, ringPercent); }, 40000)) {
            qWarning("the ring did not make the output loud (%s); the program said:\n%s", qPrintable(describeOutput()),
                program.log().constData());
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(sound.start(), qPrintable(sound.error()));
        sound.useInThisProcess();
        QVERIFY(m_songs.isValid());
    }

    // Killed during the ring, as a crash ends it: the next start gives the
    // output back, if it still has what the ring set.
    void killedDuringRing_data()
    {
        QTest::addColumn<XServer::WindowManager>("wm");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("userSets"); // what the user sets after the kill: "" nothing, or a volume
        QTest::addColumn<bool>("mutedAfter");
        QTest::addColumn<int>("percentAfter");
        const auto none = XServer::WindowManager::None;
        const auto openbox = XServer::WindowManager::Openbox;
        QTest::newRow("muted and quiet") << none << true << 30 << "" << true << 30;
        QTest::newRow("quiet, with openbox") << openbox << false << 20 << "" << false << 20;
        QTest::newRow("muted and loud") << none << true << 85 << "" << true << 85;
        QTest::newRow("the user set the volume since") << openbox << true << 30 << "50%" << false << 50;
    }
    void killedDuringRing()
    {
        QFETCH(XServer::WindowManager, wm);
        QFETCH(bool, muted);
        QFETCH(int, percent);
        QFETCH(QString, userSets);
        QFETCH(bool, mutedAfter);
        QFETCH(int, percentAfter);
        XServer x;
        QVERIFY2(x.start(wm), qPrintable(x.error()));
        const QByteArray path = song();
        QVERIFY(!path.isEmpty());
        ArmedProgram program(alarmSettings(7, 30, 15, path), "UTC", ArmedProgram::ClockMode::SetByHand);
        QVERIFY(ringing(program, x, muted, percent));
        // What the ring changed is kept, privately, before it is changed.
        QVERIFY(QFileInfo::exists(ringFile(program)));
        QCOMPARE(modeOf(ringFile(program)), 0600);

        QVERIFY(program.endBy(SIGKILL));
        QVERIFY2(outputIs(false, std::max(percent, 70)), qPrintable(describeOutput()));
        if (!userSets.isEmpty())
            QVERIFY(setDefaultSink(false, userSets));

        // Started again after the alarm minute, as the desktop's autostart would.
        program.setClock(utc(3, 2, 7, 45, 30));
        QVERIFY2(program.start(x, sound), qPrintable(program.error()));
        // Once the file is gone, the program has done what it does with it.
        QVERIFY2(
            QTest::qWaitFor([&] { return !QFileInfo::exists(ringFile(program)); }, 20000), program.log().constData());
        QVERIFY2(
            QTest::qWaitFor([&] { return outputIs(mutedAfter, percentAfter); }, 10000), qPrintable(describeOutput()));
        QVERIFY(program.isRunning());
        program.stop();
        QVERIFY2(outputIs(mutedAfter, percentAfter), qPrintable(describeOutput()));
    }

    // A session's end during the ring (also with the report of a song
    // spoiled after it was opened up): the output is the user's again as the
    // program goes, its notices are withdrawn, and the settings file is not
    // written.
    void sessionEndsDuringRing_data()
    {
        QTest::addColumn<XServer::WindowManager>("wm");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("spoiled");
        const auto none = XServer::WindowManager::None;
        const auto openbox = XServer::WindowManager::Openbox;
        QTest::newRow("SIGTERM") << none << SIGTERM << false;
        QTest::newRow("SIGTERM, with openbox") << openbox << SIGTERM << false;
        QTest::newRow("SIGINT") << none << SIGINT << false;
        QTest::newRow("SIGHUP, with openbox") << openbox << SIGHUP << false;
        QTest::newRow("SIGTERM, a report box up") << openbox << SIGTERM << true;
    }
    void sessionEndsDuringRing()
    {
        QFETCH(XServer::WindowManager, wm);
        QFETCH(int, signal);
        QFETCH(bool, spoiled);
        PrivateBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.error()));
        NotificationServer notifications(bus.connect(serverName()));
        QVERIFY(notifications.start());
        XServer x;
        QVERIFY2(x.start(wm), qPrintable(x.error()));
        const QByteArray path = song();
        QVERIFY(!path.isEmpty());
        // As a user may have written it: a close would save HR=7.
        ArmedProgram program(sectionLine() + keyLine(kHour, "07") + keyLine(kMinute, "30") + keyLine(kInterval, "15")
                + keyLine(kSong, path),
            "UTC", ArmedProgram::ClockMode::SetByHand);
        program.setSessionBus(bus.address());
        const QByteArray settings = program.settings();
        QVERIFY(settings != Unreadable);

        if (spoiled) {
            // Spoiled once the program has opened it: the ring's report
            // comes up, and the alarm tone sounds instead.
            QVERIFY(setDefaultSink(true, QStringLiteral("30%")));
            program.setClock(utc(3, 2, 7, 29, 50));
            QVERIFY2(program.start(x, sound), qPrintable(program.error()));
            QVERIFY(
                QTest::qWaitFor([&] { return !notifications.notified.isEmpty(); }, 20000)); // the Unheard notice: armed
            QFile file(QFile::decodeName(path));
            QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(0));
            QVERIFY2(QTest::qWaitFor([&] { return outputIs(false, 70); }, 40000), qPrintable(describeOutput()));
            QVERIFY2(QTest::qWaitFor([&] { return x.visibleWindows().count(ReportTitle) == 1; }, 20000),
                qPrintable(x.visibleWindows().join(u',')));
        } else {
            QVERIFY(ringing(program, x, true, 30));
        }
        // The Ringing notice is up.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::any_of(notifications.notified.begin(), notifications.notified.end(),
                    [](const NotificationServer::Notice &notice) { return notice.body.contains(u"正在響"); });
            },
            20000));

        QVERIFY(program.endBy(signal));
        QVERIFY2(program.exitedNormally(), program.log().constData());
        QVERIFY2(outputIs(true, 30), qPrintable(describeOutput()));
        QVERIFY(!QFileInfo::exists(ringFile(program)));
        // Every notice it put up was withdrawn (this server closes none of its own).
        QSet<uint> shown;
        for (const NotificationServer::Notice &notice : notifications.notified)
            shown.insert(notice.id);
        QCOMPARE(QSet<uint>(notifications.closed.begin(), notifications.closed.end()), shown);
        QCOMPARE(program.settings(), settings);
    }
};

QTEST_GUILESS_MAIN(TestRingEnd)
#include "tst_ringend.moc"
