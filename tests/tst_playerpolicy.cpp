// SPDX-License-Identifier: GPL-3.0-or-later
// The player's policy with stand-in engines, no sound server: which engine
// takes a song, what the fallback says when none does, a file that is stuck,
// and which engines are told to let go of what they keep.

#include "core/alarm/AlarmRing.h"
#include "core/alarm/PlayRefused.h"
#include "media/MediaPlayer.h"
#include "support/Failure.h"
#include "support/FakeEngine.h"
#include "support/Files.h"
#include "support/LocalTimes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Answer = EngineOpen::Answer;

namespace {

PlayerTimeouts testTimeouts()
{
    PlayerTimeouts timeouts;
    timeouts.settle = 1234ms;
    return timeouts;
}

// A player with `count` fake engines, named "engine 1", "engine 2"...
struct Fixture
{
    explicit Fixture(int count)
    {
        EngineList list;
        for (int i = 1; i <= count; ++i) {
            auto engine = std::make_unique<FakeEngine>(QStringLiteral("engine %1").arg(i));
            engines.push_back(engine.get());
            list.push_back(std::move(engine));
        }
        player = std::make_unique<MediaPlayer>(testTimeouts(), std::move(list));
        song = QFile::encodeName(dir.filePath(QStringLiteral("song.wav")));
        writeFileRaw(song, "RIFF....WAVE");
        player->setFileName(song);
    }
    QTemporaryDir dir;
    QByteArray song;
    std::vector<FakeEngine *> engines;
    std::unique_ptr<MediaPlayer> player;

    QString open()
    {
        return failureOf([this] { player->open(); });
    }
};

struct Offer
{
    Answer answer;
    QString reason;
};

} // namespace

Q_DECLARE_METATYPE(QList<Offer>)

class TestPlayerPolicy : public QObject
{
    Q_OBJECT

private slots:
    void theFirstEngineThatTakesTheSongPlaysIt_data();
    void theFirstEngineThatTakesTheSongPlaysIt();
    void theFileHandedOverIsTheFileChecked_data();
    void theFileHandedOverIsTheFileChecked();
    void aStuckFileIsRefusedUntilItAnswers();
    void enginesHoldingNoSongLetGo();
    void aSilentSongIsReportedOnceUntilItPlays();
    void aSilentSongRingsWithTheToneInstead();
    void prepareReadiesTheFirstEngineOnly();
    void callsBackDuringAnOpenFindNoSong();
    void whatIsStuckIsBoundedByFileSystem();
    void aStuckLookupCountsOnTheFileSystemOfItsPath();
};

// Each engine in turn, as each answers: the first that takes the song plays
// it and the engines after it are not asked; the first refusal ends the
// open, saying what an engine before it found; a broken engine's message
// stands alone.
void TestPlayerPolicy::theFirstEngineThatTakesTheSongPlaysIt_data()
{
    QTest::addColumn<QList<Offer>>("offers");
    QTest::addColumn<int>("asked");       // how many engines were asked
    QTest::addColumn<int>("player");      // the engine that plays it (1...), 0: none
    QTest::addColumn<QString>("failure"); // "%1": the song's path

    const Offer taken{Answer::Taken, {}};
    const Offer found{Answer::NotMine, QStringLiteral("the file starts like a WAV file, but it breaks")};
    const Offer nothingFound{Answer::NotMine, {}};
    const Offer refused{Answer::Refused, QStringLiteral("it holds nothing to play")};
    const Offer timedOut{Answer::TimedOut, QStringLiteral("timed out")};
    const Offer broken{Answer::Broken, QStringLiteral("Cannot start the media player: gone")};

    QTest::newRow("first takes") << QList<Offer>{taken, taken} << 1 << 1 << QString();
    QTest::newRow("second takes") << QList<Offer>{found, taken} << 2 << 2 << QString();
    QTest::newRow("third takes") << QList<Offer>{nothingFound, found, taken} << 3 << 3 << QString();
    QTest::newRow("first refuses") << QList<Offer>{refused, taken} << 1 << 0
                                   << QStringLiteral("Cannot open %1: it holds nothing to play");
    QTest::newRow("first times out") << QList<Offer>{timedOut, taken} << 1 << 0
                                     << QStringLiteral("Cannot open %1: timed out");
    QTest::newRow("second refuses what the first found")
        << QList<Offer>{found, refused} << 2 << 0
        << QStringLiteral("Cannot open %1: the file starts like a WAV file, but it breaks "
                          "(engine 2: it holds nothing to play)");
    QTest::newRow("second times out on what the first found")
        << QList<Offer>{found, timedOut} << 2 << 0
        << QStringLiteral("Cannot open %1: the file starts like a WAV file, but it breaks (engine 2: timed out)");
    QTest::newRow("second refuses, nothing found")
        << QList<Offer>{nothingFound, refused} << 2 << 0 << QStringLiteral("Cannot open %1: it holds nothing to play");
    QTest::newRow("none takes it") << QList<Offer>{found, nothingFound} << 2 << 0
                                   << QStringLiteral("Cannot open %1: the file starts like a WAV file, but it breaks");
    QTest::newRow("none takes it, nothing found")
        << QList<Offer>{nothingFound} << 1 << 0 << QStringLiteral("Cannot open %1: no engine plays it");
    QTest::newRow("second broken") << QList<Offer>{found, broken} << 2 << 0
                                   << QStringLiteral("Cannot start the media player: gone");
}

void TestPlayerPolicy::theFirstEngineThatTakesTheSongPlaysIt()
{
    QFETCH(QList<Offer>, offers);
    QFETCH(int, asked);
    QFETCH(int, player);
    QFETCH(QString, failure);
    Fixture fx(int(offers.size()));
    for (int i = 0; i < offers.size(); ++i) {
        fx.engines[i]->answer = offers[i].answer;
        fx.engines[i]->reason = offers[i].reason;
    }

    const QString got = fx.open();
    for (int i = 0; i < offers.size(); ++i)
        QVERIFY2(fx.engines[i]->opens == (i < asked ? 1 : 0), qPrintable(QStringLiteral("engine %1").arg(i + 1)));
    QCOMPARE(fx.player->fileName(), fx.song);
    if (player == 0) {
        QCOMPARE(got, failure.contains(QLatin1String("%1")) ? failure.arg(QFile::decodeName(fx.song)) : failure);
        QVERIFY(!fx.player->isOpen());
        QCOMPARE(fx.player->mode(), int(ModeNotReady));
        QCOMPARE(failureOf([&] { fx.player->play(); }), QStringLiteral("No MCI device open"));
        return;
    }
    QCOMPARE(got, QString());
    QVERIFY(fx.player->isOpen());
    QCOMPARE(fx.player->mode(), int(ModeStopped));
    fx.player->play();
    QCOMPARE(fx.player->mode(), int(ModePlaying));
    QVERIFY(fx.engines[player - 1]->plays);
    // Closed, the engine that held it stops it, waiting the settle timeout.
    fx.player->close();
    QCOMPARE(fx.engines[player - 1]->stopWaits, std::vector<std::chrono::milliseconds>{1234ms});
    QCOMPARE(fx.player->mode(), int(ModeNotReady));
}

// What the player's opener hands an engine: the regular file the path names
// (a relative path from the working directory), or why there is none; never
// a FIFO.
void TestPlayerPolicy::theFileHandedOverIsTheFileChecked_data()
{
    QTest::addColumn<QByteArray>("name"); // in a temporary folder
    QTest::addColumn<QByteArray>("make"); // "file", "fifo", "dir" or "" (nothing)
    QTest::addColumn<bool>("relative");
    QTest::addColumn<QString>("error");
    QTest::newRow("file") << QByteArray("song.wav") << QByteArray("file") << false << QString();
    QTest::newRow("relative") << QByteArray("song.wav") << QByteArray("file") << true << QString();
    QTest::newRow("FIFO") << QByteArray("fifo.wav") << QByteArray("fifo") << false << QStringLiteral("not a file");
    QTest::newRow("folder") << QByteArray("folder.wav") << QByteArray("dir") << false << QStringLiteral("not a file");
    QTest::newRow("missing") << QByteArray("missing.wav") << QByteArray() << false
                             << QString::fromLocal8Bit(std::strerror(ENOENT));
}

void TestPlayerPolicy::theFileHandedOverIsTheFileChecked()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, make);
    QFETCH(bool, relative);
    QFETCH(QString, error);
    Fixture fx(1);
    fx.engines[0]->answer = Answer::Taken;
    const QByteArray folder = QFile::encodeName(fx.dir.path());
    const QByteArray path = folder + '/' + name;
    if (make == "file")
        QVERIFY(writeFileRaw(path, "RIFF"));
    else if (make == "fifo")
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
    else if (make == "dir")
        QVERIFY(::mkdir(path.constData(), 0700) == 0);
    QByteArray oldDir(4096, '\0');
    QVERIFY(::getcwd(oldDir.data(), size_t(oldDir.size())));
    if (relative)
        QVERIFY(::chdir(folder.constData()) == 0);
    const auto restoreDir = qScopeGuard([&] { QVERIFY(::chdir(oldDir.constData()) == 0); });

    fx.player->setFileName(relative ? name : path);
    const QString failure = fx.open();
    QCOMPARE(fx.engines[0]->openerError, error);
    if (!error.isEmpty()) {
        QCOMPARE(failure, QStringLiteral("Cannot open %1: %2").arg(QFile::decodeName(path), error));
        return;
    }
    QCOMPARE(failure, QString());
    struct stat onDisk = {};
    QVERIFY(::stat(path.constData(), &onDisk) == 0);
    QCOMPARE(fx.engines[0]->handed.st_ino, onDisk.st_ino);
    QCOMPARE(fx.engines[0]->handed.st_dev, onDisk.st_dev);
}

// An engine gives up on a file that does not answer and leaves its reader
// stuck (noted in StuckFiles): until that reader comes back, the file is
// refused before any engine could wait on it again; then it opens.
void TestPlayerPolicy::aStuckFileIsRefusedUntilItAnswers()
{
    Fixture fx(2);
    fx.engines[0]->answer = Answer::TimedOut;
    fx.engines[0]->reason = QStringLiteral("timed out");
    const QString shown = QFile::decodeName(fx.song);
    QCOMPARE(fx.open(), QStringLiteral("Cannot open %1: timed out").arg(shown));
    QCOMPARE(fx.engines[1]->opens, 0);

    fx.engines[0]->answer = Answer::Taken;
    QCOMPARE(fx.open(),
        QStringLiteral("Cannot open %1: the file has not answered since it was last opened "
                       "(its file system may be stalled)")
            .arg(shown));
    QCOMPARE(fx.engines[0]->handed.st_ino, ino_t(0)); // no descriptor handed over
    QCOMPARE(fx.engines[1]->opens, 0);

    struct stat status = {};
    QVERIFY(::stat(fx.song.constData(), &status) == 0);
    StuckFiles::release({status.st_dev, status.st_ino, {}});
    fx.engines[0]->forgetStuck();
    QCOMPARE(fx.open(), QString());
    QCOMPARE(fx.player->mode(), int(ModeStopped));
}

// Every engine but the one holding the open song lets go of what it keeps:
// after an open, whichever engine took it, after a failed open, and after a
// close. The engine that holds the song is never told to.
void TestPlayerPolicy::enginesHoldingNoSongLetGo()
{
    Fixture fx(2);
    fx.engines[0]->answer = Answer::Taken;
    QCOMPARE(fx.open(), QString());
    QCOMPARE(fx.engines[0]->letGos, 0);
    QCOMPARE(fx.engines[1]->letGos, 1);

    fx.engines[0]->answer = Answer::NotMine;
    fx.engines[1]->answer = Answer::Taken;
    QCOMPARE(fx.open(), QString());
    // The song the first engine held was closed before the next was offered.
    QCOMPARE(fx.engines[0]->stopWaits.size(), std::size_t(1));
    QCOMPARE(fx.engines[0]->letGos, 1);
    QCOMPARE(fx.engines[1]->letGos, 1);

    fx.player->close();
    QCOMPARE(fx.engines[1]->stopWaits.size(), std::size_t(1));
    QCOMPARE(fx.engines[0]->letGos, 2);
    QCOMPARE(fx.engines[1]->letGos, 2);

    fx.engines[1]->answer = Answer::Refused;
    QVERIFY(!fx.open().isNull());
    QCOMPARE(fx.engines[0]->letGos, 3);
    QCOMPARE(fx.engines[1]->letGos, 3);
    for (const FakeEngine *engine : fx.engines)
        QVERIFY(!engine->letGoWhileHolding);

    // Destroyed, the player stops the song that is open.
    fx.engines[1]->answer = Answer::Taken;
    QCOMPARE(fx.open(), QString());
    fx.player->play();
    const std::shared_ptr<int> stops = fx.engines[1]->stops;
    const int before = *stops;
    fx.engines.clear();
    fx.player.reset();
    QCOMPARE(*stops, before + 1);
}

// A song its engine finds silent at play() is reported the first time, then
// not again until it has played.
void TestPlayerPolicy::aSilentSongIsReportedOnceUntilItPlays()
{
    Fixture fx(1);
    fx.engines[0]->answer = Answer::Taken;
    QCOMPARE(fx.open(), QString());
    FakeEngine &engine = *fx.engines[0];
    const QString report = QStringLiteral("Cannot play %1: it was changed").arg(QFile::decodeName(fx.song));
    engine.silent = QStringLiteral("it was changed");
    bool refused = false;
    try {
        fx.player->play();
    } catch (const PlayRefused &e) {
        refused = e.text() == report;
    }
    QVERIFY(refused);
    QCOMPARE(failureOf([&] { fx.player->play(); }), QString());
    engine.silent.clear();
    QCOMPARE(failureOf([&] { fx.player->play(); }), QString());
    QCOMPARE(fx.player->mode(), int(ModePlaying));
    engine.silent = QStringLiteral("it was changed");
    QCOMPARE(failureOf([&] { fx.player->play(); }), report);
    // A new open starts afresh.
    QCOMPARE(fx.open(), QString());
    QCOMPARE(failureOf([&] { fx.player->play(); }), report);
}

// Rings through the alarm's tick when the song cannot sound: the engine that
// sounds without a song (last in the list, as the program's alarm tone) is
// never offered the song, and sounds in its place at the ring and at each
// re-ring; the player is playing while it sounds, so the tick leaves it be;
// the failure is reported once; the rings count as rings. A song that plays
// again, a close and a new open stop the tone. A song that could not be
// opened rings with the tone as well.
void TestPlayerPolicy::aSilentSongRingsWithTheToneInstead()
{
    Fixture fx(2);
    FakeEngine &song = *fx.engines[0];
    FakeEngine &tone = *fx.engines[1];
    tone.withoutSong = true;
    song.answer = Answer::Taken;
    QCOMPARE(fx.open(), QString());
    QCOMPARE(tone.opens, 0);

    struct : Clock
    {
        LocalTime now() override { return time; }
        LocalTime time = at(7, 0);
    } clock;
    const BoxTexts boxes{
        [] { return QStringLiteral("7"); }, [] { return QStringLiteral("30"); }, [] { return QStringLiteral("15"); }};
    AlarmRing alarm;
    QStringList reports;
    const auto tickAt = [&](LocalTime when) {
        clock.time = when;
        const QString failure = failureOf([&] { alarm.tick(clock, *fx.player, boxes); });
        if (!failure.isEmpty())
            reports.append(failure);
    };

    song.silent = QStringLiteral("it was changed");
    tickAt(at(7, 30));
    QVERIFY(alarm.AlarmFired);
    QVERIFY(tone.plays);
    QVERIFY(!song.plays);
    QCOMPARE(fx.player->mode(), int(ModePlaying));
    QCOMPARE(reports, QStringList{QStringLiteral("Cannot play %1: it was changed").arg(QFile::decodeName(fx.song))});
    // While it sounds, the ticks leave it sounding; a play leaves it so.
    tickAt(at(7, 30, 1));
    tickAt(at(7, 31));
    QCOMPARE(failureOf([&] { fx.player->play(); }), QString());
    QCOMPARE(tone.opens, 1);
    QCOMPARE(*tone.stops, 0);

    // It has sounded to its end: the re-ring sounds it again, unreported.
    tone.plays = false;
    QCOMPARE(fx.player->mode(), int(ModeStopped));
    for (int minute = 32; minute <= 45; ++minute)
        tickAt(at(7, minute));
    QCOMPARE(alarm.ReRingCount, 1);
    QVERIFY(tone.plays);
    QCOMPARE(tone.opens, 2);
    QCOMPARE(reports.size(), 1);

    // The song sounds again: the tone stops.
    song.silent.clear();
    tone.plays = false;
    QCOMPARE(failureOf([&] { fx.player->play(); }), QString());
    QVERIFY(song.plays);
    QCOMPARE(*tone.stops, 1);

    // A close stops it, and so does the next open.
    song.silent = QStringLiteral("it was changed");
    song.plays = false;
    QVERIFY(!failureOf([&] { fx.player->play(); }).isEmpty());
    QVERIFY(tone.plays);
    fx.player->close();
    QVERIFY(!tone.plays);
    QCOMPARE(fx.player->mode(), int(ModeNotReady));
    QCOMPARE(fx.open(), QString());
    QCOMPARE(failureOf([&] { fx.player->play(); }), reports.front()); // a new open starts afresh
    QVERIFY(tone.plays);
    QCOMPARE(fx.open(), QString());
    QVERIFY(!tone.plays);
    QCOMPARE(tone.opens, 4);

    // A song that could not be opened again rings with the tone too, and the
    // play fails as with no song; after a close, nothing sounds.
    song.answer = Answer::Refused;
    QVERIFY(!fx.open().isEmpty());
    QCOMPARE(failureOf([&] { fx.player->play(); }), QStringLiteral("No MCI device open"));
    QVERIFY(tone.plays);
    QCOMPARE(fx.player->mode(), int(ModePlaying));
    fx.player->close();
    QVERIFY(!tone.plays);
    QCOMPARE(fx.player->mode(), int(ModeNotReady));
    QCOMPARE(failureOf([&] { fx.player->play(); }), QStringLiteral("No MCI device open"));
    QVERIFY(!tone.plays);
    QCOMPARE(tone.opens, 5);
}

void TestPlayerPolicy::prepareReadiesTheFirstEngineOnly()
{
    Fixture fx(2);
    fx.player->prepare();
    QCOMPARE(fx.engines[0]->prepares, 1);
    QCOMPARE(fx.engines[1]->prepares, 0);
}

// While an open waits, the window's events are served: a handler that calls
// the player then finds no song open, and cannot open another.
void TestPlayerPolicy::callsBackDuringAnOpenFindNoSong()
{
    Fixture fx(1);
    FakeEngine &engine = *fx.engines[0];
    engine.answer = Answer::Taken;
    QCOMPARE(fx.open(), QString());
    fx.player->play();
    int mode = -1;
    QString play, open;
    engine.whileOpening = [&] {
        mode = fx.player->mode();
        play = failureOf([&] { fx.player->play(); });
        fx.player->close();
        open = failureOf([&] { fx.player->open(); });
    };
    QCOMPARE(fx.open(), QString());
    QCOMPARE(mode, int(ModeNotReady));
    QCOMPARE(play, QStringLiteral("No MCI device open"));
    QCOMPARE(open, QStringLiteral("Cannot open the song: another song is being opened"));
    QCOMPARE(engine.opens, 2);
    QVERIFY(fx.player->isOpen());
    QCOMPARE(fx.player->mode(), int(ModeStopped));
}

// At most PerFileSystem stuck on one file system: one more there is
// refused, a file elsewhere is not, whatever is stuck; a stuck file or path
// itself is refused until it is released.
void TestPlayerPolicy::whatIsStuckIsBoundedByFileSystem()
{
    const dev_t stalled = makedev(250, 7);
    const dev_t healthy = makedev(250, 8);
    std::vector<StuckFiles::Key> keys;
    for (int i = 0; i < StuckFiles::PerFileSystem; ++i)
        keys.push_back({stalled, ino_t(100 + i), {}});
    keys.back() = {stalled, 0, "/mnt/stalled/alarm.mp3"}; // a lookup that did not return
    for (const StuckFiles::Key &key : keys)
        StuckFiles::hold(key);
    const auto releaseAll = qScopeGuard([&keys] {
        for (const StuckFiles::Key &key : keys)
            StuckFiles::release(key);
    });
    QCOMPARE(StuckFiles::refusal(keys.front()),
        QStringLiteral("the file has not answered since it was last opened (its file system may be stalled)"));
    QCOMPARE(StuckFiles::refusal({stalled, 0, "/mnt/stalled/alarm.mp3"}), StuckFiles::refusal(keys.front()));
    QCOMPARE(StuckFiles::refusal({stalled, 999, {}}),
        QStringLiteral("%1 song files on its file system have not answered (it may be stalled)")
            .arg(StuckFiles::PerFileSystem));
    QCOMPARE(StuckFiles::refusal({healthy, 100, {}}), QString());
    QCOMPARE(StuckFiles::refusal({healthy, 0, "/home/alarm.mp3"}), QString());
    StuckFiles::release(keys.front());
    QCOMPARE(StuckFiles::refusal({stalled, 999, {}}), QString());
    StuckFiles::hold(keys.front());
}

// A path whose lookup does not return is counted on the file system mounted
// on its longest leading folder, as the mount table names it (escapes and
// all), without looking at the path.
void TestPlayerPolicy::aStuckLookupCountsOnTheFileSystemOfItsPath()
{
    struct stat proc = {};
    QVERIFY(::stat("/proc/self", &proc) == 0);
    QCOMPARE(StuckFiles::lookupKey("/proc/self/no/such/alarm.mp3").device, proc.st_dev);
    QCOMPARE(StuckFiles::lookupKey("/proc/self/no/such/alarm.mp3").path, QByteArray("/proc/self/no/such/alarm.mp3"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + "/a mount\\point";
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    if (::mount("tovaro-test", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        QSKIP("cannot mount a tmpfs here");
    const auto unmount = qScopeGuard([&folder] { ::umount2(folder.constData(), MNT_DETACH); });
    struct stat mounted = {};
    struct stat beside = {};
    QVERIFY(::stat(folder.constData(), &mounted) == 0);
    QVERIFY(::stat(QFile::encodeName(dir.path()).constData(), &beside) == 0);
    QVERIFY(mounted.st_dev != beside.st_dev);
    QCOMPARE(StuckFiles::lookupKey(folder + "/deep/alarm.mp3").device, mounted.st_dev);
    // A folder whose name only begins like the mount point's is beside it.
    QCOMPARE(StuckFiles::lookupKey(folder + "2/alarm.mp3").device, beside.st_dev);
}

QTEST_GUILESS_MAIN(TestPlayerPolicy)
#include "tst_playerpolicy.moc"
