// SPDX-License-Identifier: GPL-3.0-or-later
// The window, armed with a song, when the sound around it fails: the sound
// server goes away and comes back, or the song file is deleted, replaced by
// garbage or its disk unmounted after it was opened. The window keeps ticking; each ring is
// heard (the alarm tone when the song cannot sound), a failure reported
// once; nothing crashes and reports never pile up.
//
// The sound server is the test's own (it is killed and started again), the
// clock a hand clock; the ticks are the window's own tick handler.

#include "media/MediaPlayer.h"
#include "support/Files.h"
#include "support/SinkRecorder.h"
#include "support/SoundServer.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Steady = SinkRecorder::Clock;

namespace {

// Built twice: with an MP3 (the small engine plays it) and with an AAC song
// (libmpv plays it).
#ifndef TOVARO_TEST_SONG
#define TOVARO_TEST_SONG "/tone.mp3"
#endif
const QString Tone = QStringLiteral(TOVARO_TEST_DATA TOVARO_TEST_SONG);

enum class SongFault { Deleted, OverwrittenWithGarbage, Truncated, ReplacedByGarbage, DiskUnmounted };

} // namespace

Q_DECLARE_METATYPE(SongFault)

class TestAudioFaults : public QObject
{
    Q_OBJECT

    SoundServer sound;
    WindowFixture fx{[] { return std::make_unique<MediaPlayer>(); }};
    RecordingReporter &reporter = fx.reporter;
    std::unique_ptr<SinkRecorder> recorder;
    // The longest a tick took.
    Steady::duration slowestTick{};

    // The window, restored from settings with alarm 7:30, interval 15 and the
    // song; its timer is stopped, so that the test makes every tick itself.
    TForm1 &start(const QString &song)
    {
        if (!fx.writeSettings(alarmSettings(7, 30, 15, song.toUtf8())))
            qFatal("cannot write the settings file");
        TForm1 &form = fx.start();
        fx.timerRing()->stop();
        return form;
    }

    void tick(LocalTime when)
    {
        fx.clock.time = when;
        const auto started = Steady::now();
        fx.tick();
        slowestTick = std::max(slowestTick, Steady::now() - started);
    }

    bool startRecorder()
    {
        recorder = std::make_unique<SinkRecorder>();
        return recorder->start();
    }

    // Ticks once a second from `when` on, as the timer would, until the song
    // is heard or `ticks` have passed; the moment it was heard, if it was.
    std::optional<Steady::time_point> ringFrom(LocalTime when, int ticks = 3)
    {
        const auto asked = Steady::now();
        for (int i = 0; i < ticks; ++i) {
            tick(when + i * 1000);
            const auto next = Steady::now() + 1s;
            while (Steady::now() < next) {
                if (const auto heard = recorder->firstSoundAfter(asked))
                    return heard;
                QTest::qWait(20);
            }
        }
        return recorder->firstSoundAfter(asked);
    }

    // Ticks through the song's 1.5 s and a little more, so that it has ended.
    void letTheSongEnd(LocalTime from)
    {
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(1000);
            if (fx.player->mode() != ModePlaying)
                return;
            tick(from + (i + 1) * 1000);
        }
    }

    // Whether what sounds from `heard` on is the alarm tone: loud beeps, four
    // to a second (about 40 % of the time), still sounding 2 s on.
    bool isTheTone(Steady::time_point heard)
    {
        const auto from = heard + 2s;
        const auto to = from + 2s;
        if (!recorder->waitRecorded(to))
            return false;
        const double loud = recorder->loudFraction(from, to, -20);
        qInfo("the tone is loud (above -20 dBFS) %.0f %% of the time", loud * 100);
        return loud > 0.25 && loud < 0.6;
    }

    // Waits, without a tick, until the tone has sounded to its end; false
    // when it has not after a while.
    bool waitForSilence()
    {
        const auto deadline = Steady::now() + 45s;
        while (fx.player->mode() == ModePlaying && Steady::now() < deadline)
            QTest::qWait(200);
        return fx.player->mode() != ModePlaying;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(sound.start(), qPrintable(sound.error()));
        sound.useInThisProcess();
    }
    void init()
    {
        fx.reset();
        slowestTick = {};
        QVERIFY2(startRecorder(), recorder->error());
    }
    void cleanup()
    {
        fx.reset();
        recorder.reset();
        if (!sound.isRunning())
            QVERIFY2(sound.start(), qPrintable(sound.error()));
    }

    // The alarm rings; the sound server dies; the first re-ring falls due
    // while it is gone; it comes back; the next re-ring is heard.
    void soundServerGoesAwayAndComesBack()
    {
        TForm1 &f = start(Tone);
        QVERIFY(fx.player->isOpen());
        QVERIFY2(ringFrom(at(7, 30)), "the alarm was not heard");
        letTheSongEnd(at(7, 30));

        recorder.reset();
        sound.kill();
        for (int minute = 31; minute < 45; ++minute)
            tick(at(7, minute));
        tick(at(7, 45)); // the first re-ring, with no sound server
        for (int second = 1; second <= 5; ++second) {
            QTest::qWait(200);
            tick(at(7, 45, second));
        }
        QCOMPARE(f.alarm().ReRingCount, 1);

        QVERIFY2(sound.start(), qPrintable(sound.error()));
        QVERIFY2(startRecorder(), recorder->error());
        for (int minute = 46; minute < 60; ++minute)
            tick(at(7, minute));
        QVERIFY2(ringFrom(at(8, 0)), "the re-ring after the sound server came back was not heard");
        QCOMPARE(f.alarm().ReRingCount, 2);

        // A refused play may be reported, once; never more.
        QVERIFY2(reporter.reports.size() <= 1, qPrintable(reporter.reports.join(u'\n')));
        qInfo("reports: %d; slowest tick %.0f ms", int(reporter.reports.size()),
            std::chrono::duration<double, std::milli>(slowestTick).count());
        QVERIFY2(slowestTick < 11s, "a tick hung");
    }

    // The sound server dies while the alarm plays; it comes back; the next
    // re-ring is heard.
    void soundServerDiesWhileTheSongPlays()
    {
        start(Tone);
        QVERIFY2(ringFrom(at(7, 30)), "the alarm was not heard");
        recorder.reset();
        sound.kill();
        for (int second = 1; second <= 5; ++second) {
            QTest::qWait(500);
            tick(at(7, 31, second));
        }
        QVERIFY(fx.player->mode() != ModePlaying);

        QVERIFY2(sound.start(), qPrintable(sound.error()));
        QVERIFY2(startRecorder(), recorder->error());
        QVERIFY2(ringFrom(at(7, 45)), "the re-ring after the sound server came back was not heard");
        QVERIFY2(reporter.reports.size() <= 1, qPrintable(reporter.reports.join(u'\n')));
    }

    // The song file is changed after the window opened it (as at start): the
    // ring and the re-ring are heard, the song or else the alarm tone, and a
    // failure is reported once.
    void songFileChangedAfterItWasOpened_data()
    {
        QTest::addColumn<SongFault>("fault");
        QTest::newRow("deleted") << SongFault::Deleted;
        QTest::newRow("overwritten with garbage") << SongFault::OverwrittenWithGarbage;
        QTest::newRow("truncated to nothing") << SongFault::Truncated;
        QTest::newRow("replaced by a garbage file") << SongFault::ReplacedByGarbage;
        QTest::newRow("on a disk unmounted after it was opened") << SongFault::DiskUnmounted;
    }
    void songFileChangedAfterItWasOpened()
    {
        QFETCH(SongFault, fault);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString folder = dir.path();
        if (fault == SongFault::DiskUnmounted) {
            // A disk of its own (a tmpfs) in a mount namespace of this
            // process's own, which the threads the player starts from here on
            // share; nobody else sees it.
            if (geteuid() != 0)
                QSKIP("a disk of the test's own needs root (a private mount namespace)");
            QVERIFY(::unshare(CLONE_NEWNS) == 0);
            QVERIFY(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
            folder = dir.filePath(QStringLiteral("disk"));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::mount("tovaro-test", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=4m") == 0);
        }
        const QString song = folder + QStringLiteral("/wake.mp3");
        QVERIFY(QFile::copy(Tone, song));
        TForm1 &f = start(song);
        QVERIFY(fx.player->isOpen());

        const QByteArray garbage(QFileInfo(song).size(), '\x55');
        switch (fault) {
        case SongFault::Deleted:
            QVERIFY(QFile::remove(song));
            break;
        case SongFault::OverwrittenWithGarbage: {
            QFile file(song);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(garbage), qint64(garbage.size()));
            break;
        }
        case SongFault::Truncated:
            QVERIFY(QFile(song).resize(0));
            break;
        case SongFault::ReplacedByGarbage: {
            const QString replacement = dir.filePath(QStringLiteral("new.mp3"));
            QVERIFY(writeFile(replacement, garbage));
            QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(song).constData()) == 0);
            break;
        }
        case SongFault::DiskUnmounted:
            // As a disk taken away under an open file: the name is gone for
            // good, what was open stays readable until it is closed.
            QVERIFY(::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0);
            QVERIFY(!QFile::exists(song));
            break;
        }

        // Never silent: the song, or else the alarm tone in its place.
        const std::optional<Steady::time_point> alarm = ringFrom(at(7, 30));
        QVERIFY2(alarm, "the alarm was not heard");
        const qsizetype reportsAfterAlarm = reporter.reports.size();
        QVERIFY2(reportsAfterAlarm <= 1, qPrintable(reporter.reports.join(u'\n')));
        // The small engine finds a song emptied or overwritten at the ring.
        const bool songCannotSound = fault == SongFault::Truncated || fault == SongFault::OverwrittenWithGarbage;
        if (songCannotSound && QStringLiteral(TOVARO_TEST_SONG).endsWith(QStringLiteral(".mp3")))
            QCOMPARE(reportsAfterAlarm, 1);
        if (reportsAfterAlarm == 1) {
            // The song failed: what is heard is the tone, beeping on and off
            // long after the 1.5 s song would have ended.
            QVERIFY(isTheTone(*alarm));
            QVERIFY2(waitForSilence(), "the tone did not end");
        } else {
            letTheSongEnd(at(7, 30));
        }

        for (int minute = 31; minute < 45; ++minute)
            tick(at(7, minute));
        const std::optional<Steady::time_point> reRing = ringFrom(at(7, 45));
        QVERIFY2(reRing, "the re-ring was not heard");
        QCOMPARE(f.alarm().ReRingCount, 1);
        if (reportsAfterAlarm == 1)
            QVERIFY(isTheTone(*reRing));
        // The failure is reported once, never again.
        QVERIFY2(reporter.reports.size() <= 1, qPrintable(reporter.reports.join(u'\n')));
        QCOMPARE(reporter.reports.size(), reportsAfterAlarm);
        qInfo("reports: %s", qPrintable(reporter.reports.join(u" | ")));
    }
};

QTEST_MAIN(TestAudioFaults)
#include "tst_audiofaults.moc"
