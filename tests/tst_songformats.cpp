// SPDX-License-Identifier: GPL-3.0-or-later
// Which engine takes which song, heard through PulseAudio's default sink: the
// formats libsndfile reads play without libmpv ever being loaded, a song only
// libmpv reads still rings, and a file that is no song is refused with a
// message that says what it is.
//
// The test functions run in the order declared: libmpv, once loaded, stays
// mapped, so the songs that need it come last.

#include "media/MediaPlayer.h"
#include "media/SoundFile.h"
#include "support/Failure.h"
#include "support/Files.h"
#include "support/Playback.h"
#include "support/SinkRecorder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = SinkRecorder::Clock;

namespace {

// How many bytes this thread has read, by /proc/thread-self/io; -1 when unknown.
qint64 threadReadBytes()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: "))
            return line.mid(7).trimmed().toLongLong();
    }
    return -1;
}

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
    void aSongOnlyLibmpvReadsStillRings_data();
    void aSongOnlyLibmpvReadsStillRings();
    void aChainedOggPlaysEveryPart();
    void aFileNeitherEngineReadsSaysWhatWasFound();
    void libmpvIsLetGoWhenNoSongNeedsIt_data();
    void libmpvIsLetGoWhenNoSongNeedsIt();
    void theEventLoopRunsWhileASongOpens();
    void nothingBesideTheWorkingFolderIsOpened_data();
    void nothingBesideTheWorkingFolderIsOpened();
    void aChainedOggScanStaysWithinTheProbeBudget();
};

void TestSongFormats::refusesWhatIsNoSong_data()
{
    QTest::addColumn<QByteArray>("content"); // written to a file; null: use `source`
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("reason");
    const QString data = QStringLiteral(TOVARO_TEST_DATA);
    QTest::newRow("executable") << QByteArray() << QCoreApplication::applicationFilePath()
                                << QStringLiteral("the file is a program, not a sound file");
    QTest::newRow("text") << QByteArray() << data + QStringLiteral("/not-a-song.txt")
                          << QStringLiteral("the file is text, not a sound file");
    QTest::newRow("png") << QByteArray() << data + QStringLiteral("/picture.png")
                         << QStringLiteral("the file is a picture, not a sound file");
    QTest::newRow("empty") << QByteArray("") << QString() << QStringLiteral("the file is empty");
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
    player.setFileName(QFile::encodeName(path));
    const QString failure = failureOf([&] { player.open(); });
    QCOMPARE(failure, QStringLiteral("Cannot open %1: %2").arg(QFileInfo(path).absoluteFilePath(), reason));
    QVERIFY(!player.isOpen());
    QVERIFY(!libmpvMapped());

    player.setFileName(TOVARO_TEST_DATA "/tone.mp3");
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
    player.setFileName(QFile::encodeName(path));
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
    player.setFileName(TOVARO_TEST_DATA "/tone.mp3");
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

void TestSongFormats::aSongOnlyLibmpvReadsStillRings_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("aac in mp4") << QStringLiteral("tone.m4a");
    // Files whose first bytes promise a format libsndfile knows, which it
    // then cannot open, decode or rewind.
    QTest::newRow("adts aac with id3 tag") << QStringLiteral("tone-id3.aac");
    QTest::newRow("ogg flac") << QStringLiteral("tone-flac.oga");
    QTest::newRow("ogg speex") << QStringLiteral("tone.spx");
    QTest::newRow("ogg theora and vorbis") << QStringLiteral("tone-theora.ogv");
    QTest::newRow("avi with mp3") << QStringLiteral("tone-mp3.avi");
    QTest::newRow("wav with gsm 6.10") << QStringLiteral("tone-gsm.wav");
}

// A song the small engine does not read goes to libmpv, which is loaded for
// it, and rings as any other.
void TestSongFormats::aSongOnlyLibmpvReadsStillRings()
{
    QFETCH(QString, file);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Named like an MP3: the file's content decides.
    const QString path = dir.filePath(QStringLiteral("alarm.mp3"));
    QVERIFY(QFile::copy(QStringLiteral(TOVARO_TEST_DATA "/") + file, path));
    MediaPlayer player;
    player.setFileName(QFile::encodeName(path));
    player.open();
    QVERIFY(libmpvMapped());
    QCOMPARE(player.mode(), int(ModeStopped));
    playsOnceAndStops(player);
    if (QTest::currentTestFailed())
        return;
    playsOnceAndStops(player);
}

// An Ogg of two parts, 440 Hz in stereo at 44.1 kHz then 880 Hz in mono at
// 22.05 kHz, 1 s each: both are heard, 2 s of sound in all, and then the
// player reports the song stopped.
void TestSongFormats::aChainedOggPlaysEveryPart()
{
    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    MediaPlayer player;
    player.setFileName(TOVARO_TEST_DATA "/chained.ogg");
    player.open();
    const auto requested = Clock::now();
    player.play();
    QVERIFY(waitForMode(player, ModeStopped, 5s));
    QVERIFY(recorder.waitRecorded(Clock::now() + 200ms));
    const auto heard = recorder.firstSoundAfter(requested);
    QVERIFY2(heard, "no sound");
    const double first = recorder.loudFraction(*heard, *heard + 900ms);
    const double second = recorder.loudFraction(*heard + 1100ms, *heard + 1900ms);
    QVERIFY2(first > 0.9 && second > 0.9, qPrintable(QStringLiteral("loud %1, then %2").arg(first).arg(second)));
    QVERIFY(!recorder.soundBetween(*heard + 2300ms, *heard + 2600ms));
}

// A file that starts like a known format and that neither engine plays is
// refused with what was found in it, and without calling it damaged: the
// small engine's finding, then libmpv's reason.
void TestSongFormats::aFileNeitherEngineReadsSaysWhatWasFound()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("alarm.mp3"));
    // Cut inside its first frame: a header and no sound.
    QVERIFY(writeFile(path, readFile(QStringLiteral(TOVARO_TEST_DATA "/tone.mp3")).left(60)));
    MediaPlayer player;
    player.setFileName(QFile::encodeName(path));
    const QString failure = failureOf([&] { player.open(); });
    const QString prefix
        = QStringLiteral("Cannot open %1: the file starts like MPEG audio, but its sound could not be read "
                         "(the media player: ")
              .arg(path);
    QVERIFY2(failure.startsWith(prefix) && failure.endsWith(u')'), qPrintable(failure));
    QVERIFY2(!failure.contains(QStringLiteral("damaged")), qPrintable(failure));
    QVERIFY(!player.isOpen());
}

// How many threads this process runs.
int threadCount()
{
    return int(processStatus("Threads"));
}

bool waitForThreads(int atMost, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (threadCount() > atMost) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

enum class LetGo { Refused, Closed, Replaced };

void TestSongFormats::libmpvIsLetGoWhenNoSongNeedsIt_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("a midi file refused") << int(LetGo::Refused);
    QTest::newRow("the libmpv song closed") << int(LetGo::Closed);
    QTest::newRow("replaced by a small-engine song") << int(LetGo::Replaced);
}

// libmpv's instance (its threads and their memory) lives only while the open
// song is one that libmpv plays.
void TestSongFormats::libmpvIsLetGoWhenNoSongNeedsIt()
{
    QFETCH(int, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MediaPlayer player;
    const int before = threadCount();
    QVERIFY(before > 0);
    if (how == int(LetGo::Refused)) {
        // A standard MIDI file's header and one empty track.
        const QString path = dir.filePath(QStringLiteral("alarm.mid"));
        QVERIFY(writeFile(path,
            QByteArray("MThd\0\0\0\6\0\0\0\1\0\x60"
                       "MTrk\0\0\0\4\0\xff\x2f\0",
                22)));
        player.setFileName(QFile::encodeName(path));
        QVERIFY(!failureOf([&] { player.open(); }).isNull());
    } else {
        player.setFileName(TOVARO_TEST_DATA "/tone.m4a");
        player.open();
        QVERIFY2(threadCount() > before, "libmpv started no thread");
        if (how == int(LetGo::Closed)) {
            player.close();
        } else {
            player.setFileName(TOVARO_TEST_DATA "/tone.mp3");
            player.open();
            QCOMPARE(player.mode(), int(ModeStopped));
        }
    }
    QVERIFY2(
        waitForThreads(before, 3s), qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadCount()).arg(before)));
}

// While a song opens, the application's events are handled (a timer goes on
// firing), and what comes back into the player meanwhile finds no song open.
void TestSongFormats::theEventLoopRunsWhileASongOpens()
{
    MediaPlayer player;
    player.setFileName(TOVARO_TEST_DATA "/tone.m4a");
    int fired = 0;
    int modeMeanwhile = -1;
    QString secondOpen;
    QTimer timer;
    timer.start(5ms);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++fired;
        modeMeanwhile = player.mode();
        secondOpen = failureOf([&] { player.open(); });
        player.close(); // does nothing while the open waits
    });
    player.open();
    timer.stop();
    QVERIFY2(fired > 0, "no timer event while the song opened");
    QCOMPARE(modeMeanwhile, int(ModeNotReady));
    QCOMPARE(secondOpen, QStringLiteral("Cannot open the song: another song is being opened"));
    QVERIFY(player.isOpen());
    QCOMPARE(player.mode(), int(ModeStopped));
}

// A file that neither engine knows, while the working folder holds what
// libsndfile looks for beside a file it does not know (a Mac resource fork:
// "._<name>", ".AppleDouble/<name>", with no name for a song it reads from a
// descriptor): another user's FIFO there would hold the open until it timed
// out, a link there to a device would open the device. The open answers at
// once, and nothing in the working folder is opened: a writer waiting on the
// FIFO finds no reader, and inotify sees no open there.
void TestSongFormats::nothingBesideTheWorkingFolderIsOpened_data()
{
    QTest::addColumn<bool>("fifo"); // "._" a FIFO; else ".AppleDouble" a folder
    QTest::newRow("._ FIFO") << true;
    QTest::newRow(".AppleDouble folder") << false;
}

void TestSongFormats::nothingBesideTheWorkingFolderIsOpened()
{
    QFETCH(bool, fifo);
    QTemporaryDir songDir;
    QTemporaryDir workDir;
    QVERIFY(songDir.isValid() && workDir.isValid());
    const QByteArray work = QFile::encodeName(workDir.path());
    const QByteArray trap = work + (fifo ? "/._" : "/.AppleDouble");
    QVERIFY(fifo ? ::mkfifo(trap.constData(), 0600) == 0 : ::mkdir(trap.constData(), 0700) == 0);
    // Binary bytes of no known kind.
    QByteArray unknown(8192, '\0');
    for (int i = 0; i < unknown.size(); ++i)
        unknown[i] = char((i * 7919 + 13) >> 3);
    unknown[0] = 0;
    unknown[1] = 1;
    const QString song = songDir.filePath(QStringLiteral("alarm.mp3"));
    QVERIFY(writeFile(song, unknown));

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, work.constData(), IN_OPEN | IN_ACCESS) >= 0);
    if (!fifo)
        QVERIFY(::inotify_add_watch(watch, trap.constData(), IN_OPEN | IN_ACCESS) >= 0);
    // A writer that looks for a reader of the FIFO, without waiting for one.
    std::atomic<bool> stop{false};
    std::atomic<bool> readerSeen{false};
    std::thread writer([&] {
        while (fifo && !stop) {
            const int fd = ::open(trap.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                readerSeen = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(5ms);
        }
    });

    QByteArray oldDir(4096, '\0');
    QVERIFY(::getcwd(oldDir.data(), size_t(oldDir.size())));
    QVERIFY(::chdir(work.constData()) == 0);
    PlayerTimeouts timeouts;
    timeouts.load = 3s;
    MediaPlayer player(timeouts);
    player.setFileName(QFile::encodeName(song));
    const auto started = Clock::now();
    const QString failure = failureOf([&] { player.open(); });
    const auto took = Clock::now() - started;
    QVERIFY(::chdir(oldDir.constData()) == 0);
    std::this_thread::sleep_for(100ms);
    stop = true;
    writer.join();

    char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    QVERIFY2(got < 0, "something in the working folder was opened");
    QVERIFY2(!readerSeen, "the FIFO in the working folder was opened");
    QVERIFY2(failure.startsWith(QStringLiteral("Cannot open %1: ").arg(song)), qPrintable(failure));
    QVERIFY2(!failure.contains(QStringLiteral("timed out")), qPrintable(failure));
    QVERIFY2(took < 2s, qPrintable(QStringLiteral("open took %1 ms").arg(double((took / 1ms)))));
}

// A chained-Ogg lookalike of a million empty pages (28 MB): finding its
// parts reads no more than the probe's budget, as the probe itself.
void TestSongFormats::aChainedOggScanStaysWithinTheProbeBudget()
{
    // An empty Ogg page: its 27-byte header and one lacing value of 0.
    const auto page = [](bool first, quint32 sequence) {
        QByteArray bytes("OggS\0", 5);
        bytes += char(first ? 0x02 : 0x00);
        bytes += QByteArray(8, '\0');         // granule position
        bytes += QByteArray("\x01\0\0\0", 4); // serial number
        for (int i = 0; i < 4; ++i)
            bytes += char((sequence >> (8 * i)) & 0xff); // page sequence number
        bytes += QByteArray(4, '\0');                    // checksum (not checked here)
        bytes += char(1);
        bytes += char(0);
        return bytes;
    };
    constexpr int Pages = 1000000;
    QByteArray file;
    file.reserve(Pages * 28);
    for (int i = 0; i < Pages; ++i)
        file += page(i == 0, quint32(i));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pages.ogg"));
    QVERIFY(writeFile(path, file));
    file.clear();

    const qint64 before = threadReadBytes();
    QVERIFY(before >= 0);
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    QVERIFY(fd.valid());
    const SoundFile::Opened opened = SoundFile::open(std::move(fd));
    const qint64 read = threadReadBytes() - before;
    QVERIFY(opened.verdict != SoundFile::Verdict::Taken);
    // The probe's budget, the first bytes that tell what the file is, and
    // what libsndfile reads at once around the budget's end.
    QVERIFY2(read <= SoundFile::ProbeBudget + 256 * 1024, qPrintable(QStringLiteral("%1 bytes read").arg(read)));
}

QTEST_GUILESS_MAIN(TestSongFormats)
#include "tst_songformats.moc"
