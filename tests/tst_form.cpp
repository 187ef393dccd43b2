// SPDX-License-Identifier: GPL-3.0-or-later
// The window with the real player: a tick rings the song on the sound
// server's sink; a song under a folder whose name is not UTF-8 opens and is
// saved back byte for byte; a text file, a missing file, a name holding a NUL
// byte and a URL are refused by the player and reach the window as failures.
// The rest of the window runs with a silent player in tst_window.

#include "media/MediaPlayer.h"
#include "support/Files.h"
#include "support/SettingsFiles.h"
#include "support/SinkRecorder.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Tone = QStringLiteral(TOVARO_TEST_DATA "/tone.mp3");
const QString TextFile = QStringLiteral(TOVARO_TEST_DATA "/not-a-song.txt");

} // namespace

class TestForm : public QObject
{
    Q_OBJECT

    WindowFixture fx{[] { return std::make_unique<MediaPlayer>(); }};
    HandClock &clock = fx.clock;
    RecordingReporter &reporter = fx.reporter;
    ScriptedChooser &chooser = fx.chooser;

private slots:
    void init() { fx.reset(); }
    void cleanup() { fx.reset(); }

    void choosingAFileThatIsNoSong_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("text file") << TextFile << "not-a-song.txt";
        QTest::newRow("missing file") << QString(TOVARO_TEST_DATA "/no-such-song.mp3") << "no-such-song.mp3";
    }
    void choosingAFileThatIsNoSong()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        fx.start();
        chooser.answers = {Tone, path};
        fx.clickChoose();
        QVERIFY(fx.timerRing()->isActive());

        fx.clickChoose();
        QCOMPARE(reporter.reports.size(), 1);
        QVERIFY2(reporter.reports.first().contains(name), qPrintable(reporter.reports.first()));
        QCOMPARE(fx.statusLine()->text(), QString::fromUtf8("選擇檔案為: ") + name);
        QCOMPARE(fx.player->fileName(), QFile::encodeName(path));
        QVERIFY(!fx.player->isOpen());
        // The tick keeps the state it had; with no song open it treats the
        // player as silent and reports the failing play once.
        QVERIFY(fx.timerRing()->isActive());
        fx.cmbHR()->setEditText("6");
        fx.cmbMIN()->setEditText("0");
        for (int i = 0; i < 5; ++i)
            fx.tick();
        QCOMPARE(reporter.reports.size(), 2);
        QCOMPARE(reporter.reports.last(), QString("No MCI device open"));
    }

    // A song path is the file system's bytes, whatever their encoding: it
    // opens as it is, and a close writes the Song line back untouched. A
    // path holding a NUL byte is refused, even where the part before it
    // names a song.
    void songPathIsKeptByteForByte_data()
    {
        QTest::addColumn<QByteArray>("folder"); // made in a temporary folder, tone.mp3 copied in
        QTest::addColumn<QByteArray>("song");   // below the temporary folder
        QTest::addColumn<bool>("armed");
        QTest::newRow("Latin-1 folder") << QByteArray("M\xFCsik") << QByteArray("M\xFCsik/tone.mp3") << true;
        QTest::newRow("Big5 name, missing") << QByteArray() << QByteArray("\xA6\xAD\xC1\xE7.mp3") << false;
        QTest::newRow("NUL byte") << QByteArray("songs") << QByteArray("songs/tone.mp3\0.txt", 19) << false;
    }
    void songPathIsKeptByteForByte()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, song);
        QFETCH(bool, armed);
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path()) + '/';
        // Qt's file names are text: the folder and the copy are made by their bytes.
        const QByteArray copy = base + folder + "/tone.mp3";
        if (!folder.isEmpty()) {
            QVERIFY(::mkdir((base + folder).constData(), 0755) == 0);
            QVERIFY(writeFileRaw(copy, readFile(Tone)));
        }
        const auto removeCopy = qScopeGuard([&] {
            ::unlink(copy.constData());
            ::rmdir((base + folder).constData());
        });
        const QByteArray ini = alarmSettings(7, 30, 15, base + song);
        QVERIFY(fx.writeSettings(ini));

        TForm1 &f = fx.start();
        QCOMPARE(fx.player->fileName(), base + song);
        QCOMPARE(fx.player->isOpen(), armed);
        QCOMPARE(reporter.reports.size(), armed ? 0 : 1);
        QVERIFY(f.close());
        QCOMPARE(readFile(fx.settingsFile()), ini);
    }

    // A song setting is a local file path: a URL, or a playlist that lists
    // one, fails to open like a missing file and never reaches the network.
    void songSettingNeverReachesTheNetwork_data()
    {
        QTest::addColumn<bool>("playlist");
        QTest::newRow("URL") << false;
        QTest::newRow("playlist listing a URL") << true;
    }
    void songSettingNeverReachesTheNetwork()
    {
        QFETCH(bool, playlist);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(listener.serverPort()) + "/wake.mp3";
        QTemporaryDir dir;
        QByteArray song = url;
        if (playlist) {
            song = dir.filePath("wake.m3u").toUtf8();
            QVERIFY(writeFile(QString::fromUtf8(song), "#EXTM3U\n" + url + "\n"));
        }
        QVERIFY(fx.writeSettings(sectionLine() + keyLine(kSong, song)));

        fx.start();
        QCOMPARE(reporter.reports.size(), 1);
        QVERIFY(!fx.player->isOpen());
        QVERIFY(!fx.timerRing()->isActive());
        QTest::qWait(500);
        QVERIFY(!listener.hasPendingConnections());
        QVERIFY(!listener.waitForNewConnection(200));
    }

    void aTickRingsTheSongOnTheSink()
    {
        TForm1 &f = fx.start();
        chooser.answers = {Tone};
        fx.clickChoose();
        fx.cmbHR()->setCurrentIndex(7);
        fx.cmbMIN()->setCurrentIndex(30);
        clock.time = at(7, 29, 59);
        fx.tick();
        QCOMPARE(fx.player->mode(), int(ModeStopped));

        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());
        clock.time = at(7, 30, 0);
        const auto asked = std::chrono::steady_clock::now();
        // The running timer makes the tick.
        QTRY_COMPARE_WITH_TIMEOUT(fx.player->mode(), int(ModePlaying), 2500);
        QVERIFY(f.alarm().AlarmFired);
        QCOMPARE(f.alarm().LastRingTime, at(7, 30, 0));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstSoundAfter(asked).has_value(), 3000);
        recorder.stop();
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
