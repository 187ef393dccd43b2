// SPDX-License-Identifier: GPL-3.0-or-later
// A process that writes the four settings in a loop (settings_writer, using
// the program's own IniFile) is killed with SIGKILL at random moments, again
// and again. After every kill the settings file must be whole: each key holds
// either its old or its new value, the keys are written in order (so a newer
// key never lags an older one), and every other byte of the hand-edited file
// is where it was. Never a truncated, empty or missing file. The file is
// private, and so is every temporary file that a kill leaves behind.
//
// Twice: where the file is replaced by a new one, and where it is rewritten
// in place (the writer may write the file but not its folder). In place, the
// text may be followed by blank lines and a filler comment line, and nothing
// else: no NUL byte, no rest of an older text, no broken last line.
//
// TOVARO_KILLS sets the number of kills (1000 by default); the random seed is
// printed, and TOVARO_KILL_SEED repeats a run.

#include "core/settings/IniFile.h"
#include "support/Files.h"
#include "support/SettingsFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace {

// The settings file as someone edited it: CRLF line ends, a comment, other
// sections, a key of their own inside the section, no line end at the end.
QByteArray fileWith(qint64 hr, qint64 min, qint64 sleep, qint64 song)
{
    const auto line = [](const QString &key, const QString &value) { return key + '=' + value + "\r\n"; };
    return ("; alarm settings, edited by hand\r\n[Other]\r\n" + line(kHour, "99") + "\r\n[" + kSection + "]\r\n"
        + line(kHour, QString::number(hr)) + line(kMinute, QString::number(min)) + "Note=keep me\r\n"
        + line(kInterval, QString::number(sleep))
        + line(kSong,
            QStringLiteral("/music/wake-%1.%2")
                .arg(song)
                .arg(song % 2 != 0 ? QStringLiteral("flac") : QStringLiteral("mp3")))
        + "\r\n[Tail]\r\nx=1")
        .toUtf8();
}

// The user the in-place writer runs as: it owns the file, not its folder.
constexpr uid_t WriterUser = 4321;

// The writer, started and killed.
class Writer
{
public:
    // Starts settings_writer and waits until it is about to write; as
    // WriterUser when asUser, through setpriv.
    bool start(const QString &settingsPath, qint64 firstRound, bool asUser)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const QByteArray path = QFile::encodeName(settingsPath);
        const QByteArray round = QByteArray::number(firstRound);
        const QByteArray id = QByteArray::number(WriterUser);
        const QByteArray reuid = "--reuid=" + id;
        const QByteArray regid = "--regid=" + id;
        const char *plain[] = {SETTINGS_WRITER, path.constData(), round.constData(), nullptr};
        const char *switched[] = {"setpriv", reuid.constData(), regid.constData(), "--clear-groups", SETTINGS_WRITER,
            path.constData(), round.constData(), nullptr};
        const char **argv = asUser ? switched : plain;
        const int error = asUser
            ? posix_spawnp(&m_pid, "setpriv", &actions, nullptr, const_cast<char **>(argv), environ)
            : posix_spawn(&m_pid, SETTINGS_WRITER, &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (error != 0) {
            ::close(fds[0]);
            m_pid = -1;
            return false;
        }
        pollfd ready{fds[0], POLLIN, 0};
        char buffer[8] = {};
        const bool ok = poll(&ready, 1, 10000) == 1 && ::read(fds[0], buffer, sizeof buffer) > 0;
        ::close(fds[0]);
        return ok;
    }
    // Kills it; true when it was still running (it died of the kill).
    bool kill()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        m_pid = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    ~Writer()
    {
        if (m_pid > 0)
            kill();
    }

private:
    pid_t m_pid = -1;
};

} // namespace

class TestKillWrite : public QObject
{
    Q_OBJECT

public:
    TestKillWrite()
    {
        // Many thousands of kills take longer than QtTest lets a test function run.
        if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
            qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    }

private slots:
    void killedWriterLeavesOldOrNewValues_data();
    void killedWriterLeavesOldOrNewValues();
    void killedAtEachStepInPlace_data();
    void killedAtEachStepInPlace();
};

void TestKillWrite::killedWriterLeavesOldOrNewValues_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("replaced") << false;
    QTest::newRow("rewritten in place") << true;
}

void TestKillWrite::killedWriterLeavesOldOrNewValues()
{
    QFETCH(bool, inPlace);
    const int kills = qEnvironmentVariableIsSet("TOVARO_KILLS") ? qEnvironmentVariableIntValue("TOVARO_KILLS") : 1000;
    const quint32 seed = qEnvironmentVariableIsSet("TOVARO_KILL_SEED")
        ? quint32(qEnvironmentVariableIntValue("TOVARO_KILL_SEED"))
        : QRandomGenerator::global()->generate();
    qInfo("%d kills, seed %u", kills, seed);
    QRandomGenerator random(seed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("VeVazer.ini"));
    const QString settingsPath = dir.path() + QStringLiteral("//VeVazer.ini");
    QVERIFY(writeFile(file, fileWith(0, 0, 0, 0)));
    // A private settings file: no copy of it, whole or half written, may be
    // readable by others at any moment.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0600) == 0);
    if (inPlace) {
        // The writer's file in a folder that it may not write.
        if (::geteuid() != 0)
            QSKIP("the in-place writer runs as another user, which needs root");
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QVERIFY(::chown(QFile::encodeName(file).constData(), WriterUser, WriterUser) == 0);
    }
    // What may follow the text in place: blank lines, filler comment lines.
    const QRegularExpression filler(QStringLiteral("^(\\n|;[ ]*\\n)*$"));

    const IniFile ini(settingsPath);
    const QRegularExpression songPattern(QStringLiteral("^/music/wake-(\\d+)\\.(mp3|flac)$"));
    qint64 last = 0;        // the round of the last key (Song) found complete
    qint64 newest = 0;      // the round of the first key (HR) found so far
    int midReplacement = 0; // kills that left a replacement half done
    int unchanged = 0;      // kills before any write was finished
    int midRound = 0;       // kills between the first and the last key of a round

    // Kills come within the first few rounds of writes. A round takes a few
    // milliseconds, more on a slow disk or in a sanitizer build, so the
    // window follows what the kills find: wider after a kill that came before
    // any write was finished, narrower after one that came later.
    double window = 6000; // microseconds
    for (int k = 1; k <= kills; ++k) {
        const QByteArray before = readFile(file);
        Writer writer;
        QVERIFY2(writer.start(settingsPath, last + 1, inPlace), "settings_writer did not start");
        QThread::usleep(random.bounded(quint32(window)));
        QVERIFY2(writer.kill(), "settings_writer ended by itself");

        const QByteArray bytes = readFile(file);
        QVERIFY2(!bytes.isEmpty() && bytes != Unreadable,
            qPrintable(QStringLiteral("kill %1: the file is empty or gone").arg(k)));
        const qint64 hr = ini.readInteger(kSection, kHour, -1);
        const qint64 min = ini.readInteger(kSection, kMinute, -1);
        const qint64 sleep = ini.readInteger(kSection, kInterval, -1);
        const QRegularExpressionMatch song
            = songPattern.match(QString::fromUtf8(ini.readBytes(kSection, kSong, QByteArray())));
        QVERIFY2(song.hasMatch(), qPrintable(QStringLiteral("kill %1: Song is lost:\n%2").arg(k).arg(bytes)));
        const qint64 songRound = song.captured(1).toLongLong();

        // Keys go in order HR, MIN, Sleep, Song: each holds this round or the
        // one before, and a later key never holds a newer round.
        const QString state = QStringLiteral("kill %1: HR=%2 MIN=%3 Sleep=%4 Song round %5, before: %6")
                                  .arg(k)
                                  .arg(hr)
                                  .arg(min)
                                  .arg(sleep)
                                  .arg(songRound)
                                  .arg(last);
        QVERIFY2(hr >= min && min >= sleep && sleep >= songRound && hr - songRound <= 1, qPrintable(state));
        QVERIFY2(songRound >= last && hr >= newest, qPrintable(state));
        const QByteArray text = fileWith(hr, min, sleep, songRound);
        if (inPlace) {
            QVERIFY2(bytes.startsWith(text) && filler.match(QString::fromLatin1(bytes.sliced(text.size()))).hasMatch(),
                qPrintable(QStringLiteral("kill %1: not the text and a filler:\n%2")
                               .arg(k)
                               .arg(QString::fromLatin1(bytes.toPercentEncoding("[]=;/.-\r\n ")))));
        } else {
            QCOMPARE(bytes, text);
        }
        if (hr != songRound)
            ++midRound;
        struct stat settings;
        QVERIFY(::stat(QFile::encodeName(file).constData(), &settings) == 0);
        QCOMPARE(int(settings.st_mode & 07777), 0600);
        if (inPlace)
            QCOMPARE(settings.st_uid, WriterUser);

        if (bytes == before) {
            ++unchanged;
            window = std::min(window * 1.1, 200000.0);
        } else {
            window = std::max(window * 0.97, 500.0);
        }
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        if (left.size() > 1) {
            ++midReplacement;
            for (const QString &name : left) {
                if (name == QStringLiteral("VeVazer.ini"))
                    continue;
                struct stat st;
                QVERIFY(::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) == 0);
                QVERIFY2((st.st_mode & 077) == 0,
                    qPrintable(
                        QStringLiteral("kill %1: %2 has mode %3").arg(k).arg(name).arg(st.st_mode & 07777, 0, 8)));
                QVERIFY(QFile::remove(dir.filePath(name)));
            }
        }
        last = songRound;
        newest = hr;
    }
    qInfo("%d kills survived: %d in the middle of replacing the file, %d in the middle of a round, "
          "%d before a write was finished; %lld rounds of four keys written in all",
        kills, midReplacement, midRound, unchanged, last);
    // Kills spread over the loop: in a long run some land while the file is
    // being replaced, and some between the keys of a round.
    if (kills >= 200) {
        QVERIFY(midRound > 0);
        if (!inPlace)
            QVERIFY(midReplacement > 0);
    }
}

// Random kills rarely land between two system calls a few microseconds
// apart. Here the in-place writer is killed at a chosen call (its Nth
// fallocate, pwrite64, ftruncate or fsync), by strace as it enters it, while
// its first write makes the file longer or shorter.
void TestKillWrite::killedAtEachStepInPlace_data()
{
    QTest::addColumn<qint64>("oldRound"); // in the file; the writer writes round 10
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("nth");

    for (const auto &[name, round] : {std::pair("growing", qint64(9)), std::pair("shrinking", qint64(100))}) {
        for (const auto &[call, nth] : {std::pair("fallocate", 1), std::pair("pwrite64", 1), std::pair("pwrite64", 2),
                 std::pair("pwrite64", 3), std::pair("ftruncate", 1), std::pair("fsync", 1), std::pair("fsync", 2)}) {
            QTest::addRow("%s, at %s #%d", name, call, nth) << round << QString::fromLatin1(call) << nth;
        }
    }
}

void TestKillWrite::killedAtEachStepInPlace()
{
    QFETCH(qint64, oldRound);
    QFETCH(QString, call);
    QFETCH(int, nth);

    if (::geteuid() != 0)
        QSKIP("the in-place writer runs as another user, which needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString file = dir.filePath(QStringLiteral("VeVazer.ini"));
    QVERIFY(writeFile(file, fileWith(oldRound, oldRound, oldRound, oldRound)));
    QVERIFY(::chown(QFile::encodeName(file).constData(), WriterUser, WriterUser) == 0);

    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral("strace"),
        {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
            QStringLiteral("trace=fallocate,pwrite64,ftruncate,fsync"), QStringLiteral("-e"),
            QStringLiteral("inject=%1:signal=KILL:when=%2").arg(call).arg(nth), QStringLiteral("setpriv"),
            QStringLiteral("--reuid=%1").arg(WriterUser), QStringLiteral("--regid=%1").arg(WriterUser),
            QStringLiteral("--clear-groups"), QStringLiteral(SETTINGS_WRITER),
            dir.path() + QStringLiteral("//VeVazer.ini"), QStringLiteral("10"), QStringLiteral("1")});
    if (!writer.waitForStarted(10000))
        QSKIP("strace is not installed");
    QVERIFY(writer.waitForFinished(60000));
    // Killed where asked: each of these calls is made by a write in place,
    // and it never cuts the file.
    QCOMPARE(writer.exitStatus() == QProcess::CrashExit, call != QStringLiteral("ftruncate"));

    // The text of the keys written so far, in order, and nothing after it but
    // blank lines and filler comment lines.
    const QByteArray bytes = readFile(file);
    const qint64 values[] = {oldRound, oldRound, oldRound, oldRound};
    bool found = false;
    for (int written = 0; written <= 4 && !found; ++written) {
        qint64 now[4];
        for (int i = 0; i < 4; ++i)
            now[i] = i < written ? 10 : values[i];
        const QByteArray text = fileWith(now[0], now[1], now[2], now[3]);
        found = bytes.startsWith(text)
            && QRegularExpression(QStringLiteral("^(\\n|;[ ]*\\n)*$"))
                   .match(QString::fromLatin1(bytes.sliced(text.size())))
                   .hasMatch();
    }
    QVERIFY2(found, bytes.toPercentEncoding("[]=;/.-\r\n ").constData());
}

QTEST_GUILESS_MAIN(TestKillWrite)
#include "tst_killwrite.moc"
