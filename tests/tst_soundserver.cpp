// SPDX-License-Identifier: GPL-3.0-or-later
// The sound servers the media tests play into are of the kind the build chose
// (TOVARO_SOUND_SERVER: PulseAudio, or PipeWire with WirePlumber and
// pipewire-pulse), both the one CTest starts for a test and the one a test
// starts, kills and starts again for itself: each answers as that kind, plays
// a client's stream into its null sink where it is heard, and a killed one
// leaves none of its processes behind.

#include "support/SinkRecorder.h"
#include "support/SoundServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

struct PactlResult
{
    bool ok = false;
    QString output;
};

PactlResult pactl(const QString &address, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), address);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("pactl"), arguments);
    const bool ended = process.waitForFinished(10000);
    return {ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
        QString::fromLocal8Bit(process.readAllStandardOutput())};
}

// The value of `field` in pactl info's output ("Server Name: ...").
QString infoField(const QString &info, const QString &field)
{
    for (const QString &line : info.split(u'\n')) {
        if (line.startsWith(field + QStringLiteral(": ")))
            return line.mid(field.size() + 2).trimmed();
    }
    return {};
}

// The command names of the live processes (no zombies: those have no
// environment left) whose XDG_RUNTIME_DIR is `dir`, sorted.
QStringList processesIn(const QString &dir)
{
    const QByteArray entry = "XDG_RUNTIME_DIR=" + QFile::encodeName(dir);
    QStringList names;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(entry))
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromLocal8Bit(comm.readAll().trimmed());
    }
    names.sort();
    return names;
}

QString directoryOf(const QString &address)
{
    return QFileInfo(address.mid(QStringLiteral("unix:").size())).path();
}

} // namespace

class TestSoundServer : public QObject
{
    Q_OBJECT

    // Checks that the server at `address` is of the build's kind, plays into
    // the null sink tovaro_test as its default, and that a tone a client plays
    // is heard on the sink's monitor within a second.
    static void checkServesTheNullSink(const QString &address)
    {
        const PactlResult info = pactl(address, {QStringLiteral("info")});
        QVERIFY2(info.ok, qPrintable(QStringLiteral("no sound server answers at ") + address));
        const QString name = infoField(info.output, QStringLiteral("Server Name"));
        if (SoundServer::kind() == QLatin1String("pipewire"))
            QVERIFY2(name.contains(QLatin1String("PipeWire")), qPrintable(name));
        else
            QCOMPARE(name, QStringLiteral("pulseaudio"));
        QCOMPARE(infoField(info.output, QStringLiteral("Default Sink")), QStringLiteral("tovaro_test"));

        const bool hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", address.toLocal8Bit());
        const auto restore = qScopeGuard([&] {
            if (hadServer)
                qputenv("PULSE_SERVER", saved);
            else
                qunsetenv("PULSE_SERVER");
        });
        SinkRecorder recorder;
        QVERIFY2(recorder.start(), recorder.error());
        const auto since = SinkRecorder::Clock::now();
        QProcess paplay;
        paplay.start(QStringLiteral("paplay"), {QStringLiteral(TOVARO_TEST_DATA "/tone.wav")});
        const auto heard = recorder.waitForSound(since, since + 3s);
        QVERIFY2(paplay.waitForFinished(10000) && paplay.exitCode() == 0, "paplay failed");
        QVERIFY2(heard, "the tone was not heard on the null sink's monitor");
        QVERIFY2(*heard - since < 1s, "the tone was heard a second late or more");
    }

    // The kind's processes, and parec listening on the sink's monitor.
    static QStringList expectedProcesses()
    {
        if (SoundServer::kind() == QLatin1String("pipewire"))
            return {QStringLiteral("parec"), QStringLiteral("pipewire"), QStringLiteral("pipewire-pulse"),
                QStringLiteral("wireplumber")};
        return {QStringLiteral("parec"), QStringLiteral("pulseaudio")};
    }

private slots:
    // The one CTest started for this test (PULSE_SERVER).
    void theTestsFixtureServer()
    {
        const QString address = qEnvironmentVariable("PULSE_SERVER");
        QVERIFY2(!address.isEmpty(), "no PULSE_SERVER: the test runs under CTest (scripts/test.sh)");
        checkServesTheNullSink(address);
    }

    // A server the test starts for itself: its processes are the kind's, all
    // of them go when it is killed (as a crash) or destroyed, and it comes
    // back on the same socket.
    void aServerOfTheTestsOwnKilledAndStartedAgain()
    {
        auto sound = std::make_unique<SoundServer>();
        const QString dir = directoryOf(sound->address());
        QVERIFY2(sound->start(), qPrintable(sound->error()));
        QCOMPARE(processesIn(dir), expectedProcesses());
        checkServesTheNullSink(sound->address());
        if (QTest::currentTestFailed())
            return;

        sound->kill();
        QVERIFY(!sound->isRunning());
        QCOMPARE(processesIn(dir), QStringList());
        QVERIFY2(!pactl(sound->address(), {QStringLiteral("info")}).ok, "the killed server still answers");

        QVERIFY2(sound->start(), qPrintable(sound->error()));
        QCOMPARE(processesIn(dir), expectedProcesses());
        checkServesTheNullSink(sound->address());
        if (QTest::currentTestFailed())
            return;

        sound.reset();
        QCOMPARE(processesIn(dir), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSoundServer)
#include "tst_soundserver.moc"
