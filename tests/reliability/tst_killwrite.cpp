// A process that writes the four settings in a loop (settings_writer, using
// the program's own IniFile) is killed with SIGKILL at random moments, again
// and again. After every kill the settings file must be whole: each key holds
// either its old or its new value, the keys are written in order (so a newer
// key never lags an older one), and every other byte of the hand-edited file
// is where it was. Never a truncated, empty or missing file. The file is
// private, and so is every temporary file that a kill leaves behind.
//
// TOVARO_KILLS sets the number of kills (1000 by default); the random seed is
// printed, and TOVARO_KILL_SEED repeats a run.

#include "core/settings/IniFile.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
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
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The settings file as someone edited it: CRLF line ends, a comment, other
// sections, a key of their own inside the section, no line end at the end.
QByteArray fileWith(qint64 hr, qint64 min, qint64 sleep, qint64 song)
{
    return QStringLiteral("; alarm settings, edited by hand\r\n[Other]\r\nHR=99\r\n\r\n[Prayer]\r\n"
                          "HR=%1\r\nMIN=%2\r\nNote=keep me\r\nSleep=%3\r\nSong=/music/wake-%4.mp3\r\n"
                          "\r\n[Tail]\r\nx=1")
        .arg(hr)
        .arg(min)
        .arg(sleep)
        .arg(song)
        .toUtf8();
}

// The writer, started and killed.
class Writer
{
public:
    // Starts settings_writer and waits until it is about to write.
    bool start(const QString &settingsPath, qint64 firstRound)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const QByteArray path = QFile::encodeName(settingsPath);
        const QByteArray round = QByteArray::number(firstRound);
        const char *argv[] = {SETTINGS_WRITER, path.constData(), round.constData(), nullptr};
        const int error = posix_spawn(&m_pid, SETTINGS_WRITER, &actions, nullptr, const_cast<char **>(argv), environ);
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
    void killedWriterLeavesOldOrNewValues();
};

void TestKillWrite::killedWriterLeavesOldOrNewValues()
{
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

    const IniFile ini(settingsPath);
    const QRegularExpression songPattern(QStringLiteral("^/music/wake-(\\d+)\\.mp3$"));
    qint64 last = 0;        // the round of the last key (Song) found complete
    qint64 newest = 0;      // the round of the first key (HR) found so far
    int midReplacement = 0; // kills that left a replacement half done
    int unchanged = 0;      // kills before any write was finished

    // Kills come within the first few rounds of writes. A round takes a few
    // milliseconds, more on a slow disk or in a sanitizer build, so the
    // window follows what the kills find: wider after a kill that came before
    // any write was finished, narrower after one that came later.
    double window = 6000; // microseconds
    for (int k = 1; k <= kills; ++k) {
        const QByteArray before = readFile(file);
        Writer writer;
        QVERIFY2(writer.start(settingsPath, last + 1), "settings_writer did not start");
        QThread::usleep(random.bounded(quint32(window)));
        QVERIFY2(writer.kill(), "settings_writer ended by itself");

        const QByteArray bytes = readFile(file);
        QVERIFY2(!bytes.isEmpty() && bytes != Unreadable,
            qPrintable(QStringLiteral("kill %1: the file is empty or gone").arg(k)));
        const qint64 hr = ini.readInteger(QStringLiteral("Prayer"), QStringLiteral("HR"), -1);
        const qint64 min = ini.readInteger(QStringLiteral("Prayer"), QStringLiteral("MIN"), -1);
        const qint64 sleep = ini.readInteger(QStringLiteral("Prayer"), QStringLiteral("Sleep"), -1);
        const QRegularExpressionMatch song
            = songPattern.match(ini.readString(QStringLiteral("Prayer"), QStringLiteral("Song"), QString()));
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
        QCOMPARE(bytes, fileWith(hr, min, sleep, songRound));
        struct stat settings;
        QVERIFY(::stat(QFile::encodeName(file).constData(), &settings) == 0);
        QCOMPARE(int(settings.st_mode & 07777), 0600);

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
    qInfo("%d kills survived: %d in the middle of replacing the file, %d before a write was finished; "
          "%lld rounds of four keys written in all",
        kills, midReplacement, unchanged, last);
    // Kills spread over the loop: in a long run some land while the file is being replaced.
    if (kills >= 200)
        QVERIFY(midReplacement > 0);
}

QTEST_GUILESS_MAIN(TestKillWrite)
#include "tst_killwrite.moc"
