// SPDX-License-Identifier: GPL-3.0-or-later
// The song player, on real playback: every test plays through PulseAudio's
// default sink and listens to it through the sink's monitor.

#include "media/MediaPlayer.h"
#include "support/Failure.h"
#include "support/Files.h"
#include "support/HangingFile.h"
#include "support/Playback.h"
#include "support/SinkRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = SinkRecorder::Clock;

// Built twice: with the engines chosen by the song (the small one for these
// songs) and with libmpv playing every song.
#ifndef TOVARO_TEST_ENGINES
#define TOVARO_TEST_ENGINES PlayerEngines::ByFile
#endif
constexpr PlayerEngines Engines = TOVARO_TEST_ENGINES;

// What was done to the player before a play with no song open.
enum class BeforePlay { NeverOpened, Closed, OpenFailed };
// How a playing song is stopped.
enum class Stop { Close, OpenAgain, Destroy };
// What stands at a song's path that is no plain file.
enum class NoPlainFile { Fifo, NulByte };
// What follows an open that timed out.
enum class AfterHang { NextSongPlays, PlayerDestroyed };
Q_DECLARE_METATYPE(BeforePlay)
Q_DECLARE_METATYPE(Stop)
Q_DECLARE_METATYPE(NoPlainFile)
Q_DECLARE_METATYPE(AfterHang)

namespace {

const QByteArray Tone = TOVARO_TEST_DATA "/tone.mp3";
const QByteArray TextFile = TOVARO_TEST_DATA "/not-a-song.txt";

// A TCP server on 127.0.0.1 that only notes whether anyone connects.
class LocalListener
{
public:
    LocalListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(m_fd, 8) != 0
            || getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LocalListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LocalListener(const LocalListener &) = delete;
    LocalListener &operator=(const LocalListener &) = delete;

    int port() const { return m_port; } // 0 when not listening
    // Whether a connection has come in (or comes in within `wait`).
    bool connected(std::chrono::milliseconds wait) const
    {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, int(wait.count())) > 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// How many playback streams the sound server has open; -1 when pactl fails.
int playbackStreams()
{
    QProcess pactl;
    pactl.start(
        QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(5000) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0)
        return -1;
    return int(pactl.readAllStandardOutput().count('\n'));
}

// Waits until the sound server has `count` playback streams open.
bool waitForPlaybackStreams(int count, Clock::duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (playbackStreams() != count) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

QByteArray toneBytes()
{
    return readFile(QFile::decodeName(Tone));
}

// How many of this process's descriptors are open on the file `path` names.
int descriptorsOpenOn(const QByteArray &path)
{
    struct stat target = {};
    if (::stat(path.constData(), &target) != 0)
        return -1;
    int count = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat status = {};
        if (entry->d_name[0] != '.' && ::fstatat(::dirfd(dir), entry->d_name, &status, 0) == 0
            && status.st_dev == target.st_dev && status.st_ino == target.st_ino)
            ++count;
    }
    ::closedir(dir);
    return count;
}

// How many of this process's threads run at a realtime priority.
int realtimeThreads()
{
    int count = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QByteArray stat = readFile(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        // The fields after the name: state is the 3rd field, policy the 41st.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const int policy = fields.value(41 - 3).toInt();
        if (policy == SCHED_RR || policy == SCHED_FIFO)
            ++count;
    }
    return count;
}

// Whether this user may give a thread realtime priority (root, or a realtime
// limit): tried on a thread of its own, which then ends.
bool mayUseRealtime()
{
    bool given = false;
    std::thread([&given] {
        sched_param lowest{};
        lowest.sched_priority = sched_get_priority_min(SCHED_RR);
        given = sched_setscheduler(0, SCHED_RR, &lowest) == 0;
    }).join();
    return given;
}

// Opens and closes the tone once: whatever the player starts once (libmpv,
// the sound connection) is then counted in a baseline.
void warmUp(MediaPlayer &player)
{
    player.setFileName(Tone);
    player.open();
    player.close();
}

// Bounds the player's waits in a test to a fraction of their usual length.
PlayerTimeouts shortTimeouts()
{
    PlayerTimeouts timeouts;
    timeouts.load = 1500ms;
    timeouts.settle = 1000ms;
    timeouts.exit = 1000ms;
    return timeouts;
}

// A folder on a file system that never answers, as a stalled network file
// system: a FUSE mount whose server reads no request, so that looking up
// any path in it waits. Needs root. Aborting the connection (at the latest
// when it goes) fails every lookup that waits.
class HangingFolder
{
public:
    HangingFolder()
    {
        m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fuse < 0 || !m_dir.isValid()) {
            m_error = QByteArray("cannot open /dev/fuse: ") + std::strerror(errno);
            return;
        }
        const QByteArray folder = QFile::encodeName(m_dir.path());
        const QByteArray options = "fd=" + QByteArray::number(m_fuse.load()) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("tovaro-stalled", folder.constData(), "fuse", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            m_error = QByteArray("cannot mount a FUSE file system: ") + std::strerror(errno);
            return;
        }
        m_folder = folder;
    }
    ~HangingFolder()
    {
        abort();
        if (m_watchdog.joinable())
            m_watchdog.join();
        if (!m_folder.isEmpty())
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    HangingFolder(const HangingFolder &) = delete;
    HangingFolder &operator=(const HangingFolder &) = delete;

    // A path in it; empty when it could not be made.
    QByteArray path(int i = 0) const
    {
        return m_folder.isEmpty() ? QByteArray() : m_folder + "/alarm-" + QByteArray::number(i) + ".mp3";
    }
    const char *error() const { return m_error.constData(); }
    // Fails every lookup that waits, from now on.
    void abort()
    {
        const int fd = m_fuse.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
    // Aborts after `wait`: a test whose player waits on a lookup itself
    // comes back (and fails).
    void abortAfter(std::chrono::milliseconds wait)
    {
        m_watchdog = std::thread([this, until = Clock::now() + wait] {
            while (m_fuse >= 0 && Clock::now() < until)
                std::this_thread::sleep_for(20ms);
            abort();
        });
    }

private:
    QTemporaryDir m_dir;
    std::atomic<int> m_fuse{-1};
    QByteArray m_folder;
    QByteArray m_error;
    std::thread m_watchdog;
};

} // namespace

class TestMediaPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void playsToItsEndAndAgainFromTheStart();
    void holdsTheAudioOutputOnlyWhilePlaying();
    void playWithNoSongOpenFails_data();
    void playWithNoSongOpenFails();
    void stoppingSilencesTheSong_data();
    void stoppingSilencesTheSong();
    void failedOpenLeavesNoSongOpen_data();
    void failedOpenLeavesNoSongOpen();
    void opensNothingButTheLocalFile_data();
    void opensNothingButTheLocalFile();
    void soundStartsAtOnceAfterTheSongSatOpen();
    void theSoundIsFedAtRealtimePriority();

    void refusesWhatIsNoPlainFileName_data();
    void refusesWhatIsNoPlainFileName();
    void aPathSwappedForAFifoNeverBlocks();
    void aSongWhoseReadsHangCannotJamThePlayer_data();
    void aSongWhoseReadsHangCannotJamThePlayer();
    void playsASongWhosePathIsNotUtf8_data();
    void playsASongWhosePathIsNotUtf8();
    void aStuckFileIsNotTriedAgainWhileItHangs();
    void aFifoIsNeverOpenedForReading();
    void aFileWithNoSoundNearItsStartIsRefused();
    void aPathWhoseLookupHangsCannotJamTheWindow();
    void aSongOnAHealthyDiskOpensWhateverIsStuckElsewhere_data();
    void aSongOnAHealthyDiskOpensWhateverIsStuckElsewhere();
};

void TestMediaPlayer::initTestCase()
{
    QVERIFY2(QFileInfo(QFile::decodeName(Tone)).isFile(), Tone.constData());
    QVERIFY2(QFileInfo(QFile::decodeName(TextFile)).isFile(), TextFile.constData());
    // Every test listens to the default sink; stop here when it cannot be recorded.
    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
}

// Closed 0, opened 1, playing 2, played to its end 1 (still open, at its end);
// played again, it starts from the start and plays the whole song once more.
void TestMediaPlayer::playsToItsEndAndAgainFromTheStart()
{
    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    MediaPlayer player(PlayerTimeouts(), Engines);
    QCOMPARE(player.mode(), int(ModeNotReady));
    QVERIFY(!player.isOpen());

    player.setFileName(Tone);
    player.open();
    QVERIFY(player.isOpen());
    QCOMPARE(player.mode(), int(ModeStopped));

    for (int round = 1; round <= 2; ++round) {
        const auto requested = Clock::now();
        player.play();
        QCOMPARE(player.mode(), int(ModePlaying));
        // A second request while it plays leaves it playing.
        player.play();
        QCOMPARE(player.mode(), int(ModePlaying));

        QVERIFY2(waitForMode(player, ModeStopped, 5s), qPrintable(QStringLiteral("round %1").arg(round)));
        const auto ended = Clock::now();
        QVERIFY(player.isOpen());
        QCOMPARE(player.fileName(), Tone);
        // It stays at its end: stopped, and silent.
        std::this_thread::sleep_for(300ms);
        QCOMPARE(player.mode(), int(ModeStopped));

        QVERIFY(recorder.waitRecorded(Clock::now()));
        const auto heard = recorder.firstSoundAfter(requested);
        QVERIFY2(heard, qPrintable(QStringLiteral("round %1: no sound").arg(round)));
        // The whole 1.5 s tone, not a tail: loud through its first 1.2 s.
        const double loud = recorder.loudFraction(*heard, *heard + 1200ms);
        QVERIFY2(loud > 0.9, qPrintable(QStringLiteral("round %1: loud %2").arg(round).arg(loud)));
        QVERIFY(!recorder.soundBetween(ended + 150ms, Clock::now()));
    }
}

// A song waiting for its alarm keeps no stream open on the sound server; it
// gets one when it plays, and gives it back when it has played to its end.
void TestMediaPlayer::holdsTheAudioOutputOnlyWhilePlaying()
{
    QCOMPARE(playbackStreams(), 0);
    MediaPlayer player(PlayerTimeouts(), Engines);
    player.prepare();
    player.prepare(); // a second call changes nothing
    player.setFileName(Tone);
    player.open();
    std::this_thread::sleep_for(300ms);
    QCOMPARE(playbackStreams(), 0);

    for (int round = 1; round <= 2; ++round) {
        player.play();
        QCOMPARE(player.mode(), int(ModePlaying));
        QVERIFY2(waitForPlaybackStreams(1, 2s), qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY(waitForMode(player, ModeStopped, 5s));
        QVERIFY2(waitForPlaybackStreams(0, 2s), qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(player.mode(), int(ModeStopped));
    }
}

void TestMediaPlayer::playWithNoSongOpenFails_data()
{
    QTest::addColumn<BeforePlay>("before");
    QTest::newRow("never opened") << BeforePlay::NeverOpened;
    QTest::newRow("closed") << BeforePlay::Closed;
    QTest::newRow("open failed") << BeforePlay::OpenFailed;
}

void TestMediaPlayer::playWithNoSongOpenFails()
{
    QFETCH(BeforePlay, before);
    MediaPlayer player(PlayerTimeouts(), Engines);
    if (before != BeforePlay::NeverOpened) {
        player.setFileName(Tone);
        player.open();
        if (before == BeforePlay::Closed) {
            player.close();
        } else {
            player.setFileName(Tone + ".missing");
            QVERIFY(!failureOf([&] { player.open(); }).isNull());
        }
    }
    QCOMPARE(failureOf([&] { player.play(); }), QStringLiteral("No MCI device open"));
    // After a failed open, the alarm tone rings in the song's place.
    QCOMPARE(player.mode(), int(before == BeforePlay::OpenFailed ? ModePlaying : ModeNotReady));
    QVERIFY(!player.isOpen());
    // Closing with no song open does nothing else (it stops the tone).
    player.close();
    QCOMPARE(player.mode(), int(ModeNotReady));
}

// A playing song falls silent when it is closed, when another open() closes it
// first, and when the player is destroyed.
void TestMediaPlayer::stoppingSilencesTheSong_data()
{
    QTest::addColumn<Stop>("how");
    QTest::newRow("close") << Stop::Close;
    QTest::newRow("open again") << Stop::OpenAgain;
    QTest::newRow("destroy") << Stop::Destroy;
}

void TestMediaPlayer::stoppingSilencesTheSong()
{
    QFETCH(Stop, how);
    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    auto player = std::make_unique<MediaPlayer>(PlayerTimeouts(), Engines);
    player->setFileName(Tone);
    player->open();
    const auto requested = Clock::now();
    player->play();
    const auto playing = Clock::now() + 300ms;
    std::this_thread::sleep_for(300ms);
    QCOMPARE(player->mode(), int(ModePlaying));

    switch (how) {
    case Stop::Close:
        player->close();
        QCOMPARE(player->mode(), int(ModeNotReady));
        QVERIFY(!player->isOpen());
        break;
    case Stop::OpenAgain:
        player->open();
        QCOMPARE(player->mode(), int(ModeStopped));
        QVERIFY(player->isOpen());
        break;
    case Stop::Destroy:
        player.reset();
        break;
    }
    const auto stopped = Clock::now();
    // Well within the 1.5 s tone, had it played on.
    QVERIFY(recorder.waitRecorded(stopped + 700ms));

    QVERIFY(recorder.soundBetween(requested, playing));
    const double after = recorder.loudFraction(stopped + 150ms, stopped + 700ms);
    QVERIFY2(after == 0, qPrintable(QStringLiteral("loud after stopping: %1").arg(after)));
}

void TestMediaPlayer::failedOpenLeavesNoSongOpen_data()
{
    QTest::addColumn<QByteArray>("fileName");
    QTest::newRow("missing file") << QByteArray(TOVARO_TEST_DATA "/no-such-song.mp3");
    QTest::newRow("text file") << TextFile;
    QTest::newRow("directory") << QByteArray(TOVARO_TEST_DATA);
    QTest::newRow("empty name") << QByteArray();
}

// A song is open (and playing) when the open of another file fails: afterwards
// no song is open at all and fileName() still names the file that failed.
void TestMediaPlayer::failedOpenLeavesNoSongOpen()
{
    QFETCH(QByteArray, fileName);
    MediaPlayer player(PlayerTimeouts(), Engines);
    player.setFileName(Tone);
    player.open();
    player.play();

    player.setFileName(fileName);
    const QString failure = failureOf([&] { player.open(); });
    QVERIFY2(!failure.isNull(), "open did not fail");
    if (!fileName.isEmpty()) {
        // The path, then the reason.
        const QString prefix
            = QStringLiteral("Cannot open %1: ").arg(QFileInfo(QFile::decodeName(fileName)).absoluteFilePath());
        QVERIFY2(failure.startsWith(prefix) && failure.size() > prefix.size(), qPrintable(failure));
    }
    QCOMPARE(player.fileName(), fileName);
    QVERIFY(!player.isOpen());
    QCOMPARE(player.mode(), int(ModeNotReady));
    QCOMPARE(failureOf([&] { player.play(); }), QStringLiteral("No MCI device open"));

    // The player is still of use.
    player.setFileName(Tone);
    player.open();
    QCOMPARE(player.mode(), int(ModeStopped));
}

// The song path is a local file and nothing else: neither a URL given as the
// file name nor a playlist or a stream list that points to a URL may make the
// player connect anywhere. A server listening on this machine would see it.
void TestMediaPlayer::opensNothingButTheLocalFile_data()
{
    QTest::addColumn<QString>("fileName");   // "%1": the URL of the listening server
    QTest::addColumn<QByteArray>("content"); // written to fileName when not empty

    QTest::newRow("URL as file name") << QStringLiteral("%1/x.mp3") << QByteArray();
    QTest::newRow("plain m3u") << QStringLiteral("list.m3u") << QByteArray("%1/x.mp3\n");
    QTest::newRow("extended m3u") << QStringLiteral("list.m3u") << QByteArray("#EXTM3U\n#EXTINF:2,x\n%1/x.mp3\n");
    QTest::newRow("pls") << QStringLiteral("list.pls") << QByteArray("[playlist]\nFile1=%1/x.mp3\nNumberOfEntries=1\n");
    QTest::newRow("HLS list") << QStringLiteral("list.m3u8")
                              << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n"
                                            "%1/x.ts\n#EXT-X-ENDLIST\n");
    QTest::newRow("concat list") << QStringLiteral("list.ffconcat")
                                 << QByteArray("ffconcat version 1.0\nfile %1/x.mp3\n");
}

void TestMediaPlayer::opensNothingButTheLocalFile()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);

    LocalListener server;
    QVERIFY(server.port() != 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(server.port());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (content.isEmpty()) {
        fileName = fileName.arg(url);
    } else {
        fileName = dir.filePath(fileName);
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QString::fromUtf8(content).arg(url).toUtf8());
    }

    MediaPlayer player(PlayerTimeouts(), Engines);
    player.setFileName(QFile::encodeName(fileName));
    const QString failure = failureOf([&] {
        player.open();
        player.play();
        std::this_thread::sleep_for(1s);
    });
    QVERIFY2(!failure.isNull(), "a list of URLs opened as a song");
    QVERIFY(!player.isOpen());
    QCOMPARE(player.fileName(), QFile::encodeName(fileName));

    QVERIFY2(!server.connected(300ms), "the player connected to the server");
}

// The fault this guards against: a player that, after its song has sat open
// for a while, starts "playing" without sound, or with the start of the song
// lost, because its output stream went stale while idle. An alarm opens its
// song hours before it rings, so the song is opened here, left alone for 15 s
// of real time, and then played: the recording must show the tone starting
// right after the play request.
//
// The 500 ms bound is not a measure of speed. A healthy start is heard within
// a few tens of milliseconds on a quiet machine (mostly the recorder's own
// lag), and has been heard 112 ms late with two test suites running side by
// side; the faulty one is silent for a second or more, or for good. 500 ms
// lies far from both, so the check fails only when the fault is there.
void TestMediaPlayer::soundStartsAtOnceAfterTheSongSatOpen()
{
    MediaPlayer player(PlayerTimeouts(), Engines);
    player.setFileName(Tone);
    player.open();
    std::this_thread::sleep_for(15s);
    QCOMPARE(player.mode(), int(ModeStopped));

    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    std::this_thread::sleep_for(200ms);
    const auto requested = Clock::now();
    player.play();
    QVERIFY(recorder.waitRecorded(requested + 1s));

    const auto heard = recorder.firstSoundAfter(requested);
    QVERIFY2(heard, "no sound within a second of the play request");
    const double delay = millisecondsBetween(requested, *heard);
    qInfo("sound heard %.1f ms after the play request", delay);
    QVERIFY2(delay < 500, qPrintable(QStringLiteral("sound came %1 ms after the play request").arg(delay)));
}

// The thread that feeds the sound server runs at realtime priority where the
// user may have it; nothing of the player does while the song waits.
void TestMediaPlayer::theSoundIsFedAtRealtimePriority()
{
    if (Engines == PlayerEngines::FallbackOnly)
        QSKIP("libmpv's threads are mpv's own");
    if (!mayUseRealtime())
        QSKIP("this user may not use realtime priority (neither root nor given a realtime limit)");
    MediaPlayer player(PlayerTimeouts(), Engines);
    player.setFileName(Tone);
    player.open();
    QCOMPARE(realtimeThreads(), 0);
    player.play();
    QCOMPARE(player.mode(), int(ModePlaying));
    const int whilePlaying = realtimeThreads();
    player.close();
    QCOMPARE(whilePlaying, 1);
}

// A FIFO is refused at once: the open neither waits for a writer nor hands
// mpv anything to wait on. A name with a NUL byte is refused as it stands,
// not cut at the NUL to open the file its first part names. Either way no
// descriptor stays open on what the name leads to, and the player opens the
// next song.
//
// The 3 s bound is far below the player's 10 s load timeout: an open that
// reached mpv with the FIFO would wait all of it.
void TestMediaPlayer::refusesWhatIsNoPlainFileName_data()
{
    QTest::addColumn<NoPlainFile>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << NoPlainFile::Fifo << QStringLiteral("not a file");
    QTest::newRow("NUL byte") << NoPlainFile::NulByte << QStringLiteral("the file name holds a NUL byte");
}

void TestMediaPlayer::refusesWhatIsNoPlainFileName()
{
    QFETCH(NoPlainFile, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray song = QFile::encodeName(dir.filePath(QStringLiteral("song.mp3")));
    QVERIFY(writeFileRaw(song, toneBytes()));

    QByteArray fileName;
    QByteArray target; // the file the name leads to, or seems to
    if (kind == NoPlainFile::Fifo) {
        fileName = QFile::encodeName(dir.filePath(QStringLiteral("fifo.mp3")));
        QVERIFY(::mkfifo(fileName.constData(), 0600) == 0);
        target = fileName;
    } else {
        fileName = song + QByteArray("\0.txt", 5);
        target = song;
    }

    MediaPlayer player(PlayerTimeouts(), Engines);
    player.prepare();
    player.setFileName(fileName);
    const auto started = Clock::now();
    const QString failure = failureOf([&] { player.open(); });
    const double took = millisecondsBetween(started, Clock::now());
    QVERIFY2(took < 3000, qPrintable(QStringLiteral("open took %1 ms").arg(took)));
    const QString prefix
        = QStringLiteral("Cannot open %1").arg(QFile::decodeName(fileName.left(fileName.indexOf('\0'))));
    QVERIFY2(failure.startsWith(prefix) && failure.endsWith(QStringLiteral(": ") + reason), qPrintable(failure));
    QVERIFY(!player.isOpen());
    QCOMPARE(player.fileName(), fileName);
    QCOMPARE(descriptorsOpenOn(target), 0);

    player.setFileName(song);
    player.open();
    QCOMPARE(player.mode(), int(ModeStopped));
    QCOMPARE(descriptorsOpenOn(song), 1); // mpv's
    // Closed, the song is let go of for good.
    player.close();
    QCOMPARE(descriptorsOpenOn(song), 0);
}

// A path that changes between a song and a FIFO while the player opens it: an
// open either opens the song or refuses the FIFO, and never waits. Once the
// song is open, its path turning into a FIFO does not stop it from playing:
// what plays is the file that was checked.
void TestMediaPlayer::aPathSwappedForAFifoNeverBlocks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray song = QFile::encodeName(dir.filePath(QStringLiteral("song.mp3")));
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("alarm.mp3")));
    const QByteArray staging = path + ".new";
    QVERIFY(writeFileRaw(song, toneBytes()));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    // Puts `from` at `path` in one step, as rename does.
    const auto place = [&](const QByteArray &from) {
        ::unlink(staging.constData());
        return ::link(from.constData(), staging.constData()) == 0
            && ::rename(staging.constData(), path.constData()) == 0;
    };
    QVERIFY(place(song));

    MediaPlayer player(shortTimeouts(), Engines);
    player.setFileName(path);
    {
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            for (bool toFifo = true; !stop; toFifo = !toFifo) {
                if (place(toFifo ? fifo : song))
                    ++swaps;
                std::this_thread::sleep_for(100us);
            }
        });
        int opened = 0;
        QStringList failures;
        // At least 12 opens, and on until the path has changed more often
        // than that (a quick engine opens faster than the swaps come).
        int attempts = 0;
        for (int i = 0; i < 12 || (swaps <= 12 && i < 1000); ++i, ++attempts) {
            const auto started = Clock::now();
            const QString failure = failureOf([&] { player.open(); });
            const double took = millisecondsBetween(started, Clock::now());
            if (took >= 1000 || !(failure.isNull() || failure.endsWith(QStringLiteral(": not a file"))))
                failures << QStringLiteral("open %1: %2 ms, %3").arg(i).arg(took).arg(failure);
            if (failure.isNull()) {
                ++opened;
                QCOMPARE(player.mode(), int(ModeStopped));
            }
        }
        stop = true;
        swapper.join();
        qInfo("%d of %d opens found the song, %d swaps", opened, attempts, int(swaps));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
        QVERIFY(swaps > 12);
    }

    QVERIFY(place(song));
    player.open();
    QVERIFY(place(fifo));
    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    // The whole 1.5 s tone, not a tail: loud through its first 1.2 s.
    checkPlaysOnce(player, recorder, 1200ms);
}

// A song whose reads never return fails to open once the load timeout has
// passed, and leaves the player in working order: the next song opens and
// plays, and destroying the player does not wait for the stuck read.
void TestMediaPlayer::aSongWhoseReadsHangCannotJamThePlayer_data()
{
    QTest::addColumn<AfterHang>("then");
    QTest::newRow("next song plays") << AfterHang::NextSongPlays;
    QTest::newRow("player destroyed") << AfterHang::PlayerDestroyed;
}

void TestMediaPlayer::aSongWhoseReadsHangCannotJamThePlayer()
{
    QFETCH(AfterHang, then);
    HangingFile hanging;
    if (hanging.path().isEmpty())
        QSKIP(hanging.error());
    const PlayerTimeouts timeouts = shortTimeouts();
    // Slack for the player's own work around each bounded wait.
    const auto slack = 1500ms;

    auto player = std::make_unique<MediaPlayer>(timeouts, Engines);
    player->setFileName(hanging.path());
    auto started = Clock::now();
    const QString failure = failureOf([&] { player->open(); });
    double took = millisecondsBetween(started, Clock::now());
    QVERIFY2(failure == QStringLiteral("Cannot open %1: timed out").arg(QString::fromUtf8(hanging.path())),
        qPrintable(failure));
    QVERIFY2(took < millisecondsBetween(started, started + timeouts.load + slack),
        qPrintable(QStringLiteral("open took %1 ms").arg(took)));
    QVERIFY(!player->isOpen());

    if (then == AfterHang::PlayerDestroyed) {
        started = Clock::now();
        player.reset();
        took = millisecondsBetween(started, Clock::now());
        QVERIFY2(took < millisecondsBetween(started, started + timeouts.exit + slack),
            qPrintable(QStringLiteral("destruction took %1 ms").arg(took)));
        return;
    }

    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    player->setFileName(Tone);
    player->open();
    checkPlaysOnce(*player, recorder, 1200ms);
    if (QTest::currentTestFailed())
        return;

    started = Clock::now();
    player.reset();
    took = millisecondsBetween(started, Clock::now());
    QVERIFY2(took < millisecondsBetween(started, started + timeouts.exit + slack),
        qPrintable(QStringLiteral("destruction took %1 ms").arg(took)));
}

// A file name is bytes: a song under a directory whose name is not UTF-8
// (Latin-1 "Müsik") opens and plays, by its absolute path and by one relative
// to the working directory, and fileName() keeps its bytes.
void TestMediaPlayer::playsASongWhosePathIsNotUtf8_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute") << false;
    QTest::newRow("relative") << true;
}

void TestMediaPlayer::playsASongWhosePathIsNotUtf8()
{
    QFETCH(bool, relative);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray folder = QByteArray("M\xFCsik");
    QVERIFY(::mkdir((base + '/' + folder).constData(), 0700) == 0);
    const QByteArray song = base + '/' + folder + "/tone.mp3";
    QVERIFY(writeFileRaw(song, toneBytes()));
    // QTemporaryDir removes only what it can name as UTF-8.
    const auto removeSong = qScopeGuard([&] {
        ::unlink(song.constData());
        ::rmdir((base + '/' + folder).constData());
    });

    QByteArray fileName = song;
    QByteArray oldDir(4096, '\0');
    QVERIFY(::getcwd(oldDir.data(), size_t(oldDir.size())));
    oldDir.truncate(int(std::strlen(oldDir.constData())));
    if (relative) {
        QVERIFY(::chdir(base.constData()) == 0);
        fileName = folder + "/tone.mp3";
    }
    const auto restoreDir = qScopeGuard([&] { QVERIFY(::chdir(oldDir.constData()) == 0); });

    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    MediaPlayer player(PlayerTimeouts(), Engines);
    player.setFileName(fileName);
    player.open();
    QCOMPARE(player.fileName(), fileName);
    // The whole 1.5 s tone, not a tail: loud through its first 1.2 s.
    checkPlaysOnce(player, recorder, 1200ms);
}

// Opening a song whose reads hang, twenty times over: the first open times
// out, every later one fails at once saying that the file still does not
// answer, and no thread or mpv instance piles up. Once the file answers
// again, it opens as before.
void TestMediaPlayer::aStuckFileIsNotTriedAgainWhileItHangs()
{
    const PlayerTimeouts timeouts = shortTimeouts();
    MediaPlayer player(timeouts, Engines);
    warmUp(player);
    const qint64 threadsBefore = processStatus("Threads");
    const qint64 rssBefore = processStatus("VmRSS");
    {
        HangingFile hanging;
        if (hanging.path().isEmpty())
            QSKIP(hanging.error());
        player.setFileName(hanging.path());
        const QString shown = QString::fromUtf8(hanging.path());
        QCOMPARE(failureOf([&] { player.open(); }), QStringLiteral("Cannot open %1: timed out").arg(shown));
        for (int i = 2; i <= 20; ++i) {
            const auto started = Clock::now();
            const QString failure = failureOf([&] { player.open(); });
            const double took = millisecondsBetween(started, Clock::now());
            QVERIFY2(failure
                    == QStringLiteral("Cannot open %1: the file has not answered since it was last opened "
                                      "(its file system may be stalled)")
                           .arg(shown),
                qPrintable(QStringLiteral("open %1: %2").arg(i).arg(failure)));
            // Far below the load timeout: nothing waited on the file.
            QVERIFY2(took < 500, qPrintable(QStringLiteral("open %1 took %2 ms").arg(i).arg(took)));
        }
        const qint64 threads = processStatus("Threads");
        const qint64 rss = processStatus("VmRSS");
        qInfo("threads %lld -> %lld, RSS %lld -> %lld kB", threadsBefore, threads, rssBefore, rss);
        // One stuck reader (a probe, or an mpv instance with its threads).
        QVERIFY2(threads - threadsBefore <= 12, qPrintable(QString::number(threads - threadsBefore)));
        QVERIFY2(rss - rssBefore < 40 * 1024, qPrintable(QString::number(rss - rssBefore)));
        QVERIFY(!player.isOpen());
    } // the file answers its reader, and is gone
    player.setFileName(Tone);
    player.open();
    QCOMPARE(player.mode(), int(ModeStopped));
}

// A FIFO at the song's path is found out before it is opened: a writer
// waiting for a reader to open it keeps waiting. (Opening a device node to
// look at it can do harm of its own, as resetting a board on a serial port.)
void TestMediaPlayer::aFifoIsNeverOpenedForReading()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("alarm.mp3")));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    std::atomic<bool> writerOpened{false};
    std::thread writer([&] {
        const int fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        writerOpened = true;
        if (fd >= 0)
            ::close(fd);
    });
    // Time for the writer to wait in its open.
    std::this_thread::sleep_for(300ms);
    QVERIFY(!writerOpened);
    MediaPlayer player(shortTimeouts(), Engines);
    player.setFileName(fifo);
    const QString failure = failureOf([&] { player.open(); });
    std::this_thread::sleep_for(300ms);
    const bool opened = writerOpened;
    // Lets the writer go.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0)
        ::close(reader);
    QCOMPARE(failure, QStringLiteral("Cannot open %1: not a file").arg(QFile::decodeName(fifo)));
    QVERIFY2(!opened, "the player opened the FIFO");
}

// A FLAC file with 64 MB of padding between its header and its sound: the
// player does not read through it all to find the sound, and says why.
void TestMediaPlayer::aFileWithNoSoundNearItsStartIsRefused()
{
    if (Engines != PlayerEngines::ByFile)
        QSKIP("the small engine's probe");
    const QByteArray flac = readFile(QStringLiteral(TOVARO_TEST_DATA "/tone.flac"));
    QVERIFY(flac.startsWith("fLaC") && flac.size() > 42);
    // "fLaC", then STREAMINFO (a 4-byte block header and 34 bytes).
    QByteArray head = flac.left(42);
    head[4] = char(head[4] & 0x7f); // STREAMINFO is no longer the last block
    constexpr int PaddingBlocks = 4;
    constexpr qint64 PaddingLength = 0xffffff;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("alarm.flac")));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    qint64 at = 0;
    const auto put = [&](const QByteArray &bytes) {
        const bool ok = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), off_t(at)) == bytes.size();
        at += bytes.size();
        return ok;
    };
    bool written = put(head);
    for (int i = 0; i < PaddingBlocks; ++i) {
        // A PADDING block's header; its zeros are left as a hole.
        written = written && put(QByteArray("\x01\xff\xff\xff", 4));
        at += PaddingLength;
    }
    written = written && put(flac.mid(42));
    ::close(fd);
    QVERIFY(written);

    MediaPlayer player(PlayerTimeouts(), Engines);
    player.setFileName(path);
    QCOMPARE(failureOf([&] { player.open(); }),
        QStringLiteral("Cannot open %1: the file holds no sound near its start").arg(QFile::decodeName(path)));
    QVERIFY(!player.isOpen());
}

// A song in a folder whose file system never answers, not even a path
// lookup: the open gives up after the load timeout, the window's events are
// served meanwhile, and the path is then refused at once, as a file whose
// reads hang. The next song opens and plays.
void TestMediaPlayer::aPathWhoseLookupHangsCannotJamTheWindow()
{
    HangingFolder hanging;
    if (hanging.path().isEmpty())
        QSKIP(hanging.error());
    const PlayerTimeouts timeouts = shortTimeouts();
    const auto slack = 1500ms;
    // Well past what the open may take.
    hanging.abortAfter(timeouts.load + 8s);

    MediaPlayer player(timeouts, Engines);
    player.setFileName(hanging.path());
    const QString shown = QString::fromUtf8(hanging.path());
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(20ms);
    auto started = Clock::now();
    QString failure = failureOf([&] { player.open(); });
    double took = millisecondsBetween(started, Clock::now());
    tick.stop();
    QCOMPARE(failure, QStringLiteral("Cannot open %1: timed out").arg(shown));
    QVERIFY2(took < millisecondsBetween(started, started + timeouts.load + slack),
        qPrintable(QStringLiteral("open took %1 ms").arg(took)));
    QVERIFY2(ticks > 10, qPrintable(QStringLiteral("%1 timer events while the open waited").arg(ticks)));

    started = Clock::now();
    failure = failureOf([&] { player.open(); });
    took = millisecondsBetween(started, Clock::now());
    QCOMPARE(failure,
        QStringLiteral("Cannot open %1: the file has not answered since it was last opened "
                       "(its file system may be stalled)")
            .arg(shown));
    QVERIFY2(took < 500, qPrintable(QStringLiteral("the second open took %1 ms").arg(took)));

    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    player.setFileName(Tone);
    player.open();
    checkPlaysOnce(player, recorder, 1200ms);
}

// Four songs stuck on one stalled file system (their reads, or their path
// lookups, never return): a fifth there is refused at once, and a song on a
// disk in working order still opens and plays. What is left stuck stays
// bounded.
void TestMediaPlayer::aSongOnAHealthyDiskOpensWhateverIsStuckElsewhere_data()
{
    QTest::addColumn<bool>("lookups"); // the lookups hang; else the reads
    QTest::newRow("reads hang") << false;
    QTest::newRow("lookups hang") << true;
}

void TestMediaPlayer::aSongOnAHealthyDiskOpensWhateverIsStuckElsewhere()
{
    QFETCH(bool, lookups);
    const PlayerTimeouts timeouts = shortTimeouts();
    MediaPlayer player(timeouts, Engines);
    warmUp(player);
    const qint64 threadsBefore = processStatus("Threads");

    HangingFolder folder;
    std::vector<std::unique_ptr<HangingFile>> files;
    QList<QByteArray> paths;
    for (int i = 0; i < 5; ++i) {
        if (lookups) {
            paths << folder.path(i);
        } else {
            files.push_back(std::make_unique<HangingFile>());
            paths << files.back()->path();
        }
        if (paths.back().isEmpty())
            QSKIP(lookups ? folder.error() : files.back()->error());
    }
    if (lookups)
        folder.abortAfter(60s);

    for (int i = 0; i < 4; ++i) {
        player.setFileName(paths[i]);
        QCOMPARE(failureOf([&] { player.open(); }),
            QStringLiteral("Cannot open %1: timed out").arg(QString::fromUtf8(paths[i])));
    }
    player.setFileName(paths[4]);
    const auto started = Clock::now();
    QCOMPARE(failureOf([&] { player.open(); }),
        QStringLiteral("Cannot open %1: 4 song files on its file system have not answered (it may be stalled)")
            .arg(QString::fromUtf8(paths[4])));
    QVERIFY(millisecondsBetween(started, Clock::now()) < 500);

    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    player.setFileName(Tone);
    player.open();
    checkPlaysOnce(player, recorder, 1200ms);
    player.close();

    const qint64 threads = processStatus("Threads");
    qInfo("threads %lld -> %lld", threadsBefore, threads);
    // Four stuck readers (each a thread, or an mpv instance with its threads).
    QVERIFY2(threads - threadsBefore <= 4 * 12, qPrintable(QString::number(threads - threadsBefore)));
}

QTEST_GUILESS_MAIN(TestMediaPlayer)
#include "tst_mediaplayer.moc"
