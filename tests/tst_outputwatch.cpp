// SPDX-License-Identifier: GPL-3.0-or-later
// The watch of the default output and the ring's loudness, on a real sound
// server: its null sink muted and turned down with pactl as a user would,
// the ring recorded from the sink's monitor.

#include "core/AppError.h"
#include "core/alarm/OutputRules.h"
#include "media/MediaPlayer.h"
#include "media/OutputWatch.h"
#include "support/Playback.h"
#include "support/SinkControl.h"
#include "support/SinkRecorder.h"
#include "support/SoundServer.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = SinkRecorder::Clock;

enum class RingEnd { SongEnds, Closed, PlayerDestroyed };
Q_DECLARE_METATYPE(RingEnd)

namespace {

// A 440 Hz sine of `seconds` at -6 dBFS (its RMS level -9 dBFS), loud
// enough to be measured at every volume a ring is heard at: 16-bit mono WAV.
QByteArray loudSine(double seconds)
{
    constexpr int Rate = 44100;
    const auto frames = quint32(seconds * Rate);
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + frames * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(Rate) << quint32(Rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(frames * 2);
    for (quint32 i = 0; i < frames; ++i)
        out << qint16(std::lround(16384 * std::sin(2 * M_PI * 440 * i / Rate)));
    return wav;
}

// Takes away the sink the sound server PULSE_SERVER names was started with,
// its only one: PulseAudio's is a module of the server, PipeWire's an object
// of the PipeWire daemon, whose socket is beside the pulse server's.
bool removeStartingSink()
{
    if (SoundServer::kind() != QLatin1String("pipewire"))
        return !pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")}).isNull();
    const QString pulse
        = QString::fromLocal8Bit(qgetenv("PULSE_SERVER")).remove(QRegularExpression(QStringLiteral("^unix:")));
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), QFileInfo(pulse).path());
    environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral("pw-cli"), {QStringLiteral("destroy"), QStringLiteral("tovaro_test")});
    if (!run.waitForFinished(5000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        qWarning("pw-cli destroy: %s", run.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Whether the server pactl talks to now is PipeWire's pulse server, as it
// says itself: the fixture's server need not be of the build's kind (a
// build for PulseAudio run against a PipeWire started by hand).
bool onPipeWire()
{
    return pactl({QStringLiteral("info")}).contains("on PipeWire");
}

// Makes `sink` the default output, as the desktop's mixer does. The sink
// recorders record @DEFAULT_MONITOR@, which PulseAudio takes for the default
// sink's monitor and PipeWire for the default source: there that is made the
// sink's monitor too.
bool makeDefault(const QString &sink)
{
    return !pactl({QStringLiteral("set-default-sink"), sink}).isNull()
        && (!onPipeWire()
            || !pactl({QStringLiteral("set-default-source"), sink + QStringLiteral(".monitor")}).isNull());
}

// The index of each sink the sound server's playback streams play into
// (column 2 of `pactl list short sink-inputs`).
QList<QByteArray> streamSinks()
{
    QList<QByteArray> sinks;
    for (const QByteArray &line :
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).split('\n')) {
        if (!line.isEmpty())
            sinks << line.split('\t').value(1);
    }
    return sinks;
}

// Moves the sound server's only playback stream to `sink`, as the user does
// in the desktop's mixer.
bool moveStream(const QString &sink)
{
    const QByteArray stream
        = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).split('\t').value(0);
    return !stream.isEmpty() && !pactl({QStringLiteral("move-sink-input"), QString::fromUtf8(stream), sink}).isNull();
}

// The index of the sink named `name`.
QByteArray sinkIndex(const QString &name)
{
    for (const QByteArray &line :
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.value(1) == name.toUtf8())
            return fields.value(0);
    }
    return {};
}

// The sound's level in dBFS if the song played at a sink volume of
// `percent` (the sound server's volume is cubic).
double levelAt(double fullLevel, int percent)
{
    return fullLevel + 60 * std::log10(percent / 100.0);
}

// The level of a steady sound heard from `from` for `length`, to half a dB:
// the highest threshold that half the 10 ms windows are above (a dropout on
// a busy machine does not move it).
double heardLevel(const SinkRecorder &recorder, Clock::time_point from, std::chrono::milliseconds length)
{
    if (!recorder.waitRecorded(from + length))
        return -100;
    double level = -80;
    while (level < 0 && recorder.loudFraction(from, from + length, level + 0.5) >= 0.5)
        level += 0.5;
    return level;
}

// How often the thread named `name` of this process has gone to sleep and
// woken up again; -1 when there is no such thread.
long wakeupsOf(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return -1;
}

// The process id of the sound server's process that clients talk to
// (PulseAudio's daemon, or PipeWire's pulse server) among this process's
// descendants; -1 when there is none.
pid_t pulseServerProcess()
{
    // (A command's name as the kernel keeps it, 15 characters at most.)
    const QByteArray name = SoundServer::kind() == QLatin1String("pipewire") ? "pipewire-pulse" : "pulseaudio";
    // pid (comm) state ppid ...: the command's name and the parent of each process.
    const auto read = [](pid_t pid, QByteArray *comm) -> pid_t {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            return -1;
        if (comm)
            *comm = line.mid(open + 1, close - open - 1);
        return line.mid(close + 2).split(' ').value(1).toInt();
    };
    const QDir processes(QStringLiteral("/proc"));
    for (const QString &entry : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const pid_t pid = entry.toInt(&isNumber);
        QByteArray comm;
        if (!isNumber || read(pid, &comm) <= 0 || comm != name)
            continue;
        for (pid_t parent = read(pid, nullptr); parent > 1; parent = read(parent, nullptr)) {
            if (parent == ::getpid())
                return pid;
        }
    }
    return -1;
}

// A sound server of the test's own that this process's new clients use
// while it lives (the fixture's again afterwards): one that can be missing,
// killed and stopped.
struct OwnServer : SoundServer
{
    OwnServer() { useInThisProcess(); }
    ~OwnServer() { qputenv("PULSE_SERVER", m_fixture); }
    OwnServer(const OwnServer &) = delete;
    OwnServer &operator=(const OwnServer &) = delete;

private:
    const QByteArray m_fixture = qgetenv("PULSE_SERVER");
};

// The test's own server, its sink muted at 10 %, which the test stops
// (SIGSTOP) as a server that hangs; it goes on again before it goes.
struct StoppableServer : OwnServer
{
    ~StoppableServer() { send(SIGCONT); }

    bool startMutedLow()
    {
        if (!start() || !setDefaultSink(true, QStringLiteral("10%")))
            return false;
        m_daemon = pulseServerProcess();
        return m_daemon > 0;
    }
    // SIGSTOP, or SIGCONT.
    bool send(int signal) const { return m_daemon > 0 && ::kill(m_daemon, signal) == 0; }

private:
    pid_t m_daemon = -1;
};

// Counts the watch's `changed` calls, and checks that each comes on the
// thread that made it.
struct ChangeCount
{
    explicit ChangeCount(OutputWatch &watch)
    {
        watch.changed = [this] {
            ++count;
            onOwnThread = onOwnThread && QThread::currentThread() == owner;
        };
    }
    int count = 0;
    bool onOwnThread = true;
    QThread *owner = QThread::currentThread();
};

} // namespace

class TestOutputWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tellsWhyNotHeard_data();
    void tellsWhyNotHeard();
    void noServerAndBack();
    void sleepsWhileNothingChanges();

    void ringIsLoudAndOutputGivenBack_data();
    void ringIsLoudAndOutputGivenBack();
    void userChangeDuringRingKept_data();
    void userChangeDuringRingKept();
    void everyEngineRingsLoud_data();
    void everyEngineRingsLoud();
    void stoppedServerHoldsNothing();
    void stoppedServerAtStart();
    void ringGoesToNewDefault();
    void streamLeftBehindIsMoved();
    void ringStartsOnDefault();

private:
    // Adds a second null sink, "tovaro_second" (taken away after the test):
    // `first` the default output so far, `second` the new one's name.
    bool addSecondSink(QString &first, QString &second);

    QTemporaryDir m_dir;
    QByteArray m_song;      // loudSine(), 1.5 s
    QByteArray m_longSong;  // loudSine(), 5 s
    double m_fullLevel = 0; // the song's level as heard at full volume
    QString m_secondSink;   // the module of a second null sink, while loaded
    QString m_firstSink;    // the default output before it came
};

void TestOutputWatch::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("PULSE_SERVER"), "run through CTest, which starts a sound server");
    QVERIFY(m_dir.isValid());
    m_song = QFile::encodeName(m_dir.filePath(QStringLiteral("sine.wav")));
    QFile song(QFile::decodeName(m_song));
    QVERIFY(song.open(QIODevice::WriteOnly) && song.write(loudSine(1.5)) > 0);
    song.close();
    m_longSong = QFile::encodeName(m_dir.filePath(QStringLiteral("long.wav")));
    QFile longSong(QFile::decodeName(m_longSong));
    QVERIFY(longSong.open(QIODevice::WriteOnly) && longSong.write(loudSine(5)) > 0);
    longSong.close();

    QVERIFY(setDefaultSink(false, QStringLiteral("100%")));
    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    MediaPlayer player;
    player.setFileName(m_song);
    player.open();
    const auto requested = Clock::now();
    player.play();
    QVERIFY(waitForMode(player, ModeStopped, 5s));
    QVERIFY(recorder.waitRecorded(Clock::now()));
    const auto heard = recorder.firstSoundAfter(requested, -50);
    QVERIFY2(heard, "the song is not heard at full volume");
    m_fullLevel = heardLevel(recorder, *heard + 100ms, 600ms);
    qInfo("The song at full volume: %.1f dBFS", m_fullLevel);
    // The sine's own level (-9 dBFS), as the server mixes it from mono into the
    // sink's two channels and back for the monitor: PulseAudio keeps it,
    // PipeWire's mix adds up to 3 dB. The rings below are measured against it.
    QVERIFY2(m_fullLevel >= -10.5 && m_fullLevel <= -5.5, qPrintable(QString::number(m_fullLevel)));
}

void TestOutputWatch::init()
{
    QVERIFY(setDefaultSink(false, QStringLiteral("100%")));
}

void TestOutputWatch::cleanup()
{
    if (!m_secondSink.isEmpty()) {
        // The fixture's output the default again: PipeWire would otherwise
        // keep the second's name as the user's choice, and make the next
        // sink of that name the default as it comes.
        makeDefault(m_firstSink);
        pactl({QStringLiteral("unload-module"), m_secondSink});
        m_secondSink.clear();
    }
}

bool TestOutputWatch::addSecondSink(QString &first, QString &second)
{
    m_firstSink = first = QString::fromUtf8(pactl({QStringLiteral("get-default-sink")}).trimmed());
    m_secondSink = QString::fromUtf8(pactl(
        {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=tovaro_second")})
                                         .trimmed());
    second = QStringLiteral("tovaro_second");
    return !first.isEmpty() && !m_secondSink.isEmpty();
}

void TestOutputWatch::tellsWhyNotHeard_data()
{
    QTest::addColumn<bool>("muted");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("nudged"); // a volume that tells the same
    QTest::addColumn<QString>("unheard");

    QTest::newRow("muted") << true << "100%"
                           << "90%" << OutputWatch::mutedText();
    QTest::newRow("muted and turned down") << true << "10%"
                                           << "11%" << OutputWatch::mutedText();
    QTest::newRow("turned down to nothing") << false << "0%"
                                            << "1%" << OutputWatch::quietText();
    QTest::newRow("just below the threshold") << false << "39%"
                                              << "38%" << OutputWatch::quietText();
    QTest::newRow("at the threshold") << false << "40%"
                                      << "41%" << QString();
    QTest::newRow("one side loud enough") << false << "5% 60%"
                                          << "5% 61%" << QString();
    QTest::newRow("full") << false << "100%"
                          << "99%" << QString();
}

void TestOutputWatch::tellsWhyNotHeard()
{
    QFETCH(bool, muted);
    QFETCH(QString, volume);
    QFETCH(QString, nudged);
    QFETCH(QString, unheard);

    // Known to have answered: it starts muted.
    QVERIFY(setDefaultSink(true, QStringLiteral("100%")));
    OutputWatch watch;
    ChangeCount changes(watch);
    QTRY_COMPARE(watch.unheard(), OutputWatch::mutedText());
    QCOMPARE(changes.count, 1);

    QVERIFY(setDefaultSink(muted, volume));
    QTRY_COMPARE(watch.unheard(), unheard);
    QCOMPARE(changes.count, unheard == OutputWatch::mutedText() ? 1 : 2);

    // A change the user would not read about calls nobody.
    QVERIFY(setDefaultSink(muted, nudged));
    QTest::qWait(300);
    QCOMPARE(watch.unheard(), unheard);
    QCOMPARE(changes.count, unheard == OutputWatch::mutedText() ? 1 : 2);
    QVERIFY(changes.onOwnThread);
}

void TestOutputWatch::noServerAndBack()
{
    // A server of the test's own, killed and started again on its socket.
    OwnServer server;

    OutputWatch watch;
    ChangeCount changes(watch);
    QTRY_COMPARE(watch.unheard(), OutputWatch::noServerText());

    QVERIFY2(server.start(), qPrintable(server.error()));
    QTRY_COMPARE_WITH_TIMEOUT(watch.unheard(), QString(), 10000);

    // No output at all: the server without its only sink.
    QVERIFY(removeStartingSink());
    QTRY_COMPARE(watch.unheard(), OutputWatch::noOutputText());

    server.kill();
    QTRY_COMPARE(watch.unheard(), OutputWatch::noServerText());
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTRY_COMPARE_WITH_TIMEOUT(watch.unheard(), QString(), 10000);
    // Once for each text. PipeWire's pulse server answers before its session
    // manager has chosen the default output: each start may pass through
    // "no output" on its way.
    const int passing = SoundServer::kind() == QLatin1String("pipewire") ? 2 : 0;
    QVERIFY2(changes.count >= 5 && changes.count <= 5 + passing, qPrintable(QString::number(changes.count)));
    QVERIFY(changes.onOwnThread);
}

void TestOutputWatch::sleepsWhileNothingChanges()
{
    {
        QVERIFY(setDefaultSink(true, QStringLiteral("100%")));
        OutputWatch watch;
        QTRY_COMPARE(watch.unheard(), OutputWatch::mutedText());
        // PipeWire reports a sink's change again later (its session manager
        // stores the volume that was set, after a delay of its own): the
        // count starts once a second and a half has passed without a wakeup.
        long before = wakeupsOf("tovaro-output");
        QVERIFY2(before >= 0, "the watch's thread is not found");
        for (int settling = 0; settling < 10; ++settling) {
            QTest::qWait(1500);
            const long now = wakeupsOf("tovaro-output");
            if (now == before)
                break;
            before = now;
        }
        QTest::qWait(3000);
        QCOMPARE(wakeupsOf("tovaro-output"), before);
        // The count does see the thread wake for a change.
        QVERIFY(setDefaultSink(false, QStringLiteral("100%")));
        QTRY_COMPARE(watch.unheard(), QString());
        QVERIFY(wakeupsOf("tovaro-output") > before);
    }

    // Just as quiet while it waits for a server that is not there.
    OwnServer server;
    OutputWatch waiting;
    QTRY_COMPARE(waiting.unheard(), OutputWatch::noServerText());
    const long waitingBefore = wakeupsOf("tovaro-output");
    QVERIFY(waitingBefore >= 0);
    QTest::qWait(3000);
    QCOMPARE(wakeupsOf("tovaro-output"), waitingBefore);
}

void TestOutputWatch::ringIsLoudAndOutputGivenBack_data()
{
    QTest::addColumn<bool>("muted");
    QTest::addColumn<int>("volume");
    QTest::addColumn<RingEnd>("end");
    QTest::addColumn<int>("ringVolume");

    QTest::newRow("muted and low, song ends") << true << 10 << RingEnd::SongEnds << int(OutputRules::RingPercent);
    QTest::newRow("low, closed") << false << 20 << RingEnd::Closed << int(OutputRules::RingPercent);
    QTest::newRow("muted and loud, player destroyed") << true << 90 << RingEnd::PlayerDestroyed << 90;
    QTest::newRow("loud enough, left alone") << false << 50 << RingEnd::SongEnds << 50;
}

void TestOutputWatch::ringIsLoudAndOutputGivenBack()
{
    QFETCH(bool, muted);
    QFETCH(int, volume);
    QFETCH(RingEnd, end);
    QFETCH(int, ringVolume);

    QVERIFY(setDefaultSink(muted, QString::number(volume) + '%'));
    OutputWatch watch;
    QTRY_VERIFY(!watch.unheard().isEmpty() || !muted);
    QTest::qWait(200); // its first answer
    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    auto player = std::make_unique<MediaPlayer>();
    player->setLoudness(&watch);
    player->setFileName(m_song);
    player->open();

    const auto requested = Clock::now();
    player->play();
    QTRY_VERIFY(!sinkMuted());
    QTRY_COMPARE(sinkVolume(), QList<int>({ringVolume, ringVolume}));
    const auto heard = recorder.waitForSound(requested, requested + 2s, -50);
    QVERIFY2(heard, "the ring is not heard");
    // At the ring's volume from the first tenth of a second on.
    const double level = heardLevel(recorder, *heard + 100ms, 400ms);
    QVERIFY2(std::abs(level - levelAt(m_fullLevel, ringVolume)) <= 1.5,
        qPrintable(QStringLiteral("heard at %1 dBFS, the song is %2 dBFS at full volume").arg(level).arg(m_fullLevel)));

    switch (end) {
    case RingEnd::SongEnds:
        QVERIFY(waitForMode(*player, ModeStopped, 5s));
        break;
    case RingEnd::Closed:
        player->close();
        break;
    case RingEnd::PlayerDestroyed:
        player.reset();
        break;
    }
    QTRY_COMPARE(sinkMuted(), muted);
    QTRY_COMPARE(sinkVolume(), QList<int>({volume, volume}));
}

void TestOutputWatch::userChangeDuringRingKept_data()
{
    QTest::addColumn<bool>("userMutes");
    QTest::addColumn<QString>("userVolume");
    QTest::addColumn<bool>("mutedAfter");
    QTest::addColumn<int>("volumeAfter");

    // Before the ring: muted at 10%.
    QTest::newRow("volume set") << false << "55%" << true << 55;
    QTest::newRow("muted again") << true << "" << true << 10;
    QTest::newRow("both") << true << "85%" << true << 85;
}

void TestOutputWatch::userChangeDuringRingKept()
{
    QFETCH(bool, userMutes);
    QFETCH(QString, userVolume);
    QFETCH(bool, mutedAfter);
    QFETCH(int, volumeAfter);

    QVERIFY(setDefaultSink(true, QStringLiteral("10%")));
    OutputWatch watch;
    QTRY_COMPARE(watch.unheard(), OutputWatch::mutedText());
    MediaPlayer player;
    player.setLoudness(&watch);
    player.setFileName(m_song);
    player.open();
    player.play();
    QTRY_COMPARE(sinkVolume(), QList<int>({OutputRules::RingPercent, OutputRules::RingPercent}));
    QTRY_VERIFY(!sinkMuted());
    if (!userVolume.isEmpty())
        QVERIFY(!pactl({QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@"), userVolume}).isNull());
    if (userMutes)
        QVERIFY(
            !pactl({QStringLiteral("set-sink-mute"), QStringLiteral("@DEFAULT_SINK@"), QStringLiteral("1")}).isNull());
    QTest::qWait(200); // what the user did, seen by the watch (nothing depends on it)
    player.close();
    QTRY_COMPARE(sinkVolume(), QList<int>({volumeAfter, volumeAfter}));
    QTRY_COMPARE(sinkMuted(), mutedAfter);
    // And it stays so.
    QTest::qWait(300);
    QCOMPARE(sinkVolume(), QList<int>({volumeAfter, volumeAfter}));
    QCOMPARE(sinkMuted(), mutedAfter);
}

void TestOutputWatch::everyEngineRingsLoud_data()
{
    QTest::addColumn<QByteArray>("song");
    QTest::addColumn<bool>("opens");

    // A song only libmpv plays: its own stream, through mpv's pulse output.
    QTest::newRow("libmpv") << QByteArray(TOVARO_TEST_DATA "/tone.m4a") << true;
    // A song that cannot be opened: the alarm tone rings in its place.
    QTest::newRow("alarm tone") << QByteArray(TOVARO_TEST_DATA "/no-such-song.wav") << false;
}

void TestOutputWatch::everyEngineRingsLoud()
{
    QFETCH(QByteArray, song);
    QFETCH(bool, opens);

    QVERIFY(setDefaultSink(true, QStringLiteral("5%")));
    OutputWatch watch;
    QTRY_COMPARE(watch.unheard(), OutputWatch::mutedText());
    SinkRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error());
    MediaPlayer player;
    player.setLoudness(&watch);
    player.setFileName(song);
    const auto requested = Clock::now();
    if (opens) {
        player.open();
        player.play();
    } else {
        QVERIFY_THROWS_EXCEPTION(AppError, player.open());
        QVERIFY_THROWS_EXCEPTION(AppError, player.play());
    }
    QCOMPARE(player.mode(), int(ModePlaying));
    QTRY_VERIFY(!sinkMuted());
    QTRY_COMPARE(sinkVolume(), QList<int>({OutputRules::RingPercent, OutputRules::RingPercent}));
    QVERIFY2(recorder.waitForSound(requested, requested + 3s, -50), "the ring is not heard");
    player.close();
    QTRY_VERIFY(sinkMuted());
    QTRY_COMPARE(sinkVolume(), QList<int>({5, 5}));
}

void TestOutputWatch::stoppedServerHoldsNothing()
{
    StoppableServer server;
    QVERIFY2(server.startMutedLow(), qPrintable(server.error()));

    auto watch = std::make_unique<OutputWatch>();
    QTRY_COMPARE(watch->unheard(), OutputWatch::mutedText());
    // A server that no longer answers, as one that hangs.
    QVERIFY(server.send(SIGSTOP));
    QElapsedTimer took;
    took.start();
    RingLoudness &ring = *watch;
    ring.ringStarted();
    ring.ringEnded();
    ring.ringStarted();
    QVERIFY2(took.elapsed() < 100, qPrintable(QStringLiteral("%1 ms").arg(took.elapsed())));
    // Going, it gives the server a second to give the user's output back.
    took.restart();
    watch.reset();
    QVERIFY2(took.elapsed() < 1500, qPrintable(QStringLiteral("%1 ms").arg(took.elapsed())));
}

void TestOutputWatch::stoppedServerAtStart()
{
    StoppableServer server;
    QVERIFY2(server.startMutedLow(), qPrintable(server.error()));
    QVERIFY(server.send(SIGSTOP));

    // The server takes the connection and does not answer: "no server",
    // long before libpulse's own 30 s, and asked again now and then.
    PulseConnection::Timeouts timeouts;
    timeouts.answer = 500ms;
    timeouts.retry = 1000ms;
    OutputWatch watch(timeouts);
    ChangeCount changes(watch);
    QTRY_COMPARE_WITH_TIMEOUT(watch.unheard(), OutputWatch::noServerText(), 20000);
    QCOMPARE(changes.count, 1);
    // Going on again, it is found.
    QVERIFY(server.send(SIGCONT));
    QTRY_COMPARE_WITH_TIMEOUT(watch.unheard(), OutputWatch::mutedText(), 20000);
    // (PipeWire's may pass through "no output" on its way.)
    const int passing = SoundServer::kind() == QLatin1String("pipewire") ? 1 : 0;
    QVERIFY2(changes.count >= 2 && changes.count <= 2 + passing, qPrintable(QString::number(changes.count)));
    QVERIFY(changes.onOwnThread);
}

void TestOutputWatch::ringGoesToNewDefault()
{
    // Before the ring: a second output becomes the default, muted; the
    // first is left loud.
    QString first, second;
    QVERIFY(addSecondSink(first, second));
    QVERIFY(setSink(first, false, QStringLiteral("100%")));
    QVERIFY(setSink(second, true, QStringLiteral("10%")));
    QVERIFY(makeDefault(second));

    OutputWatch watch;
    QTRY_COMPARE(watch.unheard(), OutputWatch::mutedText());
    SinkRecorder onSecond; // records the default's monitor: the second's
    QVERIFY2(onSecond.start(), onSecond.error());
    MediaPlayer player;
    player.setLoudness(&watch);
    player.setFileName(m_song);
    player.open();
    auto requested = Clock::now();
    player.play();
    const auto heard = onSecond.waitForSound(requested, requested + 2s, -50);
    QVERIFY2(heard, "the ring is not heard on the new default output");
    const double level = heardLevel(onSecond, *heard + 100ms, 300ms);
    QVERIFY2(std::abs(level - levelAt(m_fullLevel, OutputRules::RingPercent)) <= 1.5,
        qPrintable(QStringLiteral("heard at %1 dBFS").arg(level)));
    QVERIFY(waitForMode(player, ModeStopped, 5s));
    QTRY_VERIFY(sinkMuted(second));
    QTRY_COMPARE(sinkVolume(second), QList<int>({10, 10}));

    // During a ring: the first becomes the default again, turned down; the
    // ring follows it and is made loud there.
    QVERIFY(setSink(first, false, QStringLiteral("15%")));
    QVERIFY(setSink(second, false, QStringLiteral("100%")));
    requested = Clock::now();
    player.play();
    QVERIFY(onSecond.waitForSound(requested, requested + 2s));
    QTest::qWait(100);
    QVERIFY(makeDefault(first));
    const auto moved = Clock::now();
    SinkRecorder onFirst;
    QVERIFY2(onFirst.start(), onFirst.error());
    QTRY_COMPARE(sinkVolume(first), QList<int>({OutputRules::RingPercent, OutputRules::RingPercent}));
    const auto heardThere = onFirst.waitForSound(moved, moved + 2s, -50);
    QVERIFY2(heardThere, "the ring did not follow the default output");
    // (The recorders follow the default too: the server tells where the ring is.)
    QCOMPARE(streamSinks(), QList<QByteArray>({sinkIndex(first)}));
    QVERIFY(waitForMode(player, ModeStopped, 5s));
    QTRY_COMPARE(sinkVolume(first), QList<int>({15, 15}));
    QCOMPARE(sinkVolume(second), QList<int>({100, 100}));
}

void TestOutputWatch::streamLeftBehindIsMoved()
{
    // A stream put on an output of its own (as the user does in the
    // desktop's mixer) stays there when the default changes: the server
    // leaves it, the ring takes it along.
    QString first, second;
    QVERIFY(addSecondSink(first, second));

    OutputWatch watch;
    QTest::qWait(200); // its first answer
    MediaPlayer player;
    player.setLoudness(&watch);
    player.setFileName(m_longSong);
    player.open();
    player.play();
    QTRY_COMPARE(streamSinks(), QList<QByteArray>({sinkIndex(first)}));
    QVERIFY(moveStream(second));
    QVERIFY(makeDefault(second));
    QVERIFY(makeDefault(first));
    QTRY_COMPARE_WITH_TIMEOUT(streamSinks(), QList<QByteArray>({sinkIndex(first)}), 2000);
    QCOMPARE(player.mode(), int(ModePlaying));
    player.close();
}

void TestOutputWatch::ringStartsOnDefault()
{
    // This program's stream put on another output (as the user does in the
    // desktop's mixer, or the ring before when the default changed):
    // PipeWire remembers that for the program's next stream (PulseAudio puts
    // it on the default). The next ring is on the default output all the same.
    QString first, second;
    QVERIFY(addSecondSink(first, second));
    QVERIFY(setSink(first, true, QStringLiteral("10%")));
    QVERIFY(setSink(second, false, QStringLiteral("100%")));

    OutputWatch watch; // (outlives the player, which tells it the ring's end)
    MediaPlayer player;
    player.setFileName(m_longSong);
    player.open();
    player.play();
    QTRY_COMPARE(streamSinks(), QList<QByteArray>({sinkIndex(first)}));
    QVERIFY(moveStream(second));
    QTRY_COMPARE(streamSinks(), QList<QByteArray>({sinkIndex(second)}));
    player.close();
    QTRY_COMPARE(streamSinks(), QList<QByteArray>());

    QTRY_COMPARE(watch.unheard(), OutputWatch::mutedText());
    player.setLoudness(&watch);
    player.open();
    player.play();
    QTRY_COMPARE_WITH_TIMEOUT(streamSinks(), QList<QByteArray>({sinkIndex(first)}), 1000);
    QTRY_COMPARE(sinkVolume(first), QList<int>({OutputRules::RingPercent, OutputRules::RingPercent}));
    QVERIFY(!sinkMuted(first));
    QCOMPARE(sinkVolume(second), QList<int>({100, 100}));
    player.close();
    QTRY_VERIFY(sinkMuted(first));
}

QTEST_GUILESS_MAIN(TestOutputWatch)
#include "tst_outputwatch.moc"
