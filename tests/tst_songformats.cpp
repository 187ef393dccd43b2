// Which engine takes which song, heard through PulseAudio's default sink: the
// formats libsndfile reads play without libmpv ever being loaded, a song only
// libmpv reads still rings, and a file that is no song is refused with a
// message that says what it is.
//
// The test functions run in the order declared: libmpv, once loaded, stays
// mapped, so the song that needs it comes last.

#include "media/MediaPlayer.h"
#include "support/Failure.h"
#include "support/Files.h"
#include "support/Playback.h"
#include "support/SinkRecorder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using Clock = SinkRecorder::Clock;

namespace {

bool libmpvMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libmpv.so");
}

// Plays the open song once and checks that it was heard for most of the
// 1 s tone and that the player then reports it stopped.
void playsOnceAndStops(MediaPlayer &player)
{
    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    checkPlaysOnce(player, recorder, 800ms);
}

} // namespace

class TestSongFormats : public QObject
{
    Q_OBJECT
private slots:
    void refusesWhatIsNoSong_data();
    void refusesWhatIsNoSong();
    void playsTheUsualFormatsWithoutLibmpv_data();
    void playsTheUsualFormatsWithoutLibmpv();
    void aSoundServerAbsentAtPlayOnlySilencesThatRing();
    void aSongOnlyLibmpvReadsStillRings();
};

void TestSongFormats::refusesWhatIsNoSong_data()
{
    QTest::addColumn<QByteArray>("content"); // written to a file; null: use `source`
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("reason");
    const QString data = QStringLiteral(TOVARO_TEST_DATA);
    const QByteArray tone = readFile(data + QStringLiteral("/tone.mp3"));
    QTest::newRow("executable") << QByteArray() << QCoreApplication::applicationFilePath()
                                << QStringLiteral("the file is a program, not a sound file");
    QTest::newRow("text") << QByteArray() << data + QStringLiteral("/not-a-song.txt")
                          << QStringLiteral("the file is text, not a sound file");
    QTest::newRow("png") << QByteArray() << data + QStringLiteral("/picture.png")
                         << QStringLiteral("the file is a picture, not a sound file");
    QTest::newRow("empty") << QByteArray("") << QString() << QStringLiteral("the file is empty");
    // Cut inside its first frame: a header and no sound.
    QTest::newRow("truncated mp3")
        << tone.left(60) << QString()
        << QStringLiteral("the file holds no sound that can be played (it may be cut short or damaged)");
    // Bytes that pass for MPEG Layer I frames.
    QTest::newRow("layer I lookalike") << QByteArray(4096, '\xff') << QString()
                                       << QStringLiteral("the file is not a sound file that can be played");
}

// Each is refused at open, with its path and what is wrong, without loading
// libmpv; the player then opens a real song.
void TestSongFormats::refusesWhatIsNoSong()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, source);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = source;
    if (!content.isNull()) {
        path = dir.filePath(QStringLiteral("alarm.mp3"));
        QVERIFY(writeFile(path, content));
    }
    MediaPlayer player;
    player.FileName = QFile::encodeName(path);
    const QString failure = failureOf([&] { player.open(); });
    QCOMPARE(failure, QStringLiteral("Cannot open %1: %2").arg(QFileInfo(path).absoluteFilePath(), reason));
    QVERIFY(!player.isOpen());
    QVERIFY(!libmpvMapped());

    player.FileName = TOVARO_TEST_DATA "/tone.mp3";
    player.open();
    QCOMPARE(player.mode(), int(ModeStopped));
}

void TestSongFormats::playsTheUsualFormatsWithoutLibmpv_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("mp3") << QStringLiteral("tone.mp3");
    QTest::newRow("wav") << QStringLiteral("tone.wav");
    QTest::newRow("flac") << QStringLiteral("tone.flac");
    QTest::newRow("ogg vorbis") << QStringLiteral("tone.ogg");
    QTest::newRow("opus") << QStringLiteral("tone.opus");
}

// Each plays to its end, twice (the second time from its start), and libmpv
// is never loaded. The name says nothing: each is opened under a name
// ending in ".m4a".
void TestSongFormats::playsTheUsualFormatsWithoutLibmpv()
{
    QFETCH(QString, file);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("alarm.m4a"));
    QVERIFY(QFile::copy(QStringLiteral(TOVARO_TEST_DATA "/") + file, path));

    MediaPlayer player;
    player.prepare(); // as the window does when it first shows
    player.FileName = QFile::encodeName(path);
    player.open();
    QCOMPARE(player.mode(), int(ModeStopped));
    playsOnceAndStops(player);
    if (QTest::currentTestFailed())
        return;
    playsOnceAndStops(player);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!libmpvMapped());
}

// With no sound server at play() the ring is silent but the player neither
// hangs nor stays "playing"; the next play() with the server back is heard.
void TestSongFormats::aSoundServerAbsentAtPlayOnlySilencesThatRing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray saved = qgetenv("PULSE_SERVER");
    const bool hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    MediaPlayer player;
    player.FileName = TOVARO_TEST_DATA "/tone.mp3";
    player.open();

    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + dir.filePath(QStringLiteral("gone"))));
    const auto started = Clock::now();
    player.play();
    const bool settled = waitForMode(player, ModeStopped, 2s);
    const auto took = Clock::now() - started;
    if (hadServer)
        qputenv("PULSE_SERVER", saved);
    else
        qunsetenv("PULSE_SERVER");
    QVERIFY(settled);
    QVERIFY(took < 1s);

    playsOnceAndStops(player);
}

// AAC in MP4 is not read by the small engine: libmpv is loaded for it, and
// the song rings as any other.
void TestSongFormats::aSongOnlyLibmpvReadsStillRings()
{
    QVERIFY(!libmpvMapped());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Named like an MP3: the file's content decides.
    const QString path = dir.filePath(QStringLiteral("alarm.mp3"));
    QVERIFY(QFile::copy(QStringLiteral(TOVARO_TEST_DATA "/tone.m4a"), path));
    MediaPlayer player;
    player.FileName = QFile::encodeName(path);
    player.open();
    QVERIFY(libmpvMapped());
    QCOMPARE(player.mode(), int(ModeStopped));
    playsOnceAndStops(player);
    if (QTest::currentTestFailed())
        return;
    playsOnceAndStops(player);
}

QTEST_GUILESS_MAIN(TestSongFormats)
#include "tst_songformats.moc"
