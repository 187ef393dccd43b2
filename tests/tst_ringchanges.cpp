// SPDX-License-Identifier: GPL-3.0-or-later
// What a ring changed on the outputs, as its file keeps it: the text and its
// strict reading, what is given back after the program is gone, and the file
// read as outside input (links, FIFOs, other modes, spoiled bytes).

#include "core/alarm/RingChanges.h"
#include "media/RingChangesFile.h"
#include "support/Files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace RingChanges;

Q_DECLARE_METATYPE(RingChanges::Changes)
Q_DECLARE_METATYPE(RingChanges::Output)

namespace {

constexpr std::uint32_t percent(int p)
{
    return std::uint32_t(std::uint64_t(NormalVolume) * std::uint64_t(p) / 100);
}

Output stereo(const std::string &name, bool muted, int user, int ring)
{
    return {name, muted, {percent(user), percent(user)}, {percent(ring), percent(ring)}};
}

const std::string Valid = "tovaro ring changes 1\npid 4242\noutput 73696e6b 1 2 19660 19660 45875 45875\n";

QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

class TestRingChanges : public QObject
{
    Q_OBJECT

private slots:
    void readBackAsWritten_data()
    {
        QTest::addColumn<Changes>("changes");
        QTest::newRow("a muted stereo output")
            << Changes{4242, {stereo("alsa_output.pci.analog-stereo", true, 30, 70)}};
        QTest::newRow("a quiet one, its balance kept")
            << Changes{7, {{"sink", false, {percent(10), percent(20)}, {percent(35), percent(70)}}}};
        QTest::newRow("no output changed yet") << Changes{1, {}};
        std::string odd = "a name with spaces\n\t\x7f and \xc3\xa9 \xff";
        QTest::newRow("a name of any bytes") << Changes{99, {stereo(odd, false, 5, 70)}};
        Changes most{0x7fffffff, {}};
        for (int i = 0; i < int(MaxOutputs); ++i) {
            Output output{std::string(MaxNameBytes, char('a' + i)), i % 2 == 0, {}, {}};
            output.userVolume.assign(MaxChannels, MaxVolume);
            output.ringVolume.assign(MaxChannels, 0);
            most.outputs.push_back(output);
        }
        QTest::newRow("the most it holds") << most;
    }
    void readBackAsWritten()
    {
        QFETCH(Changes, changes);
        const std::string written = text(changes);
        QVERIFY(written.size() <= MaxTextBytes);
        const auto read = parse(written);
        QVERIFY2(read, written.c_str());
        QVERIFY(*read == changes);
    }

    // Every text that text() does not make is refused as a whole.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        const auto swap = [](std::string from, const std::string &what, const std::string &with) {
            from.replace(from.find(what), what.size(), with);
            return bytes(from);
        };
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("valid but for its last line end") << bytes(Valid.substr(0, Valid.size() - 1));
        QTest::newRow("another version") << swap(Valid, "changes 1", "changes 2");
        QTest::newRow("no pid") << bytes("tovaro ring changes 1\n");
        QTest::newRow("pid 0") << swap(Valid, "pid 4242", "pid 0");
        QTest::newRow("a signed pid") << swap(Valid, "pid 4242", "pid +4242");
        QTest::newRow("a pid past the range") << swap(Valid, "pid 4242", "pid 2147483648");
        QTest::newRow("a leading zero") << swap(Valid, "19660 19660", "019660 19660");
        QTest::newRow("a volume past the largest") << swap(Valid, "45875 45875", "45875 2147483648");
        QTest::newRow("a negative volume") << swap(Valid, "45875 45875", "45875 -1");
        QTest::newRow("no channels") << bytes("tovaro ring changes 1\npid 1\noutput 73 0 0\n");
        QTest::newRow("33 channels") << swap(
            Valid, " 1 2 19660 19660 45875 45875", " 1 33" + [] {
                std::string volumes;
                for (int i = 0; i < 66; ++i)
                    volumes += " 1";
                return volumes;
            }());
        QTest::newRow("fewer volumes than channels") << swap(Valid, " 45875 45875", " 45875");
        QTest::newRow("more volumes than channels") << swap(Valid, " 45875 45875", " 45875 45875 1");
        QTest::newRow("mute neither 0 nor 1") << swap(Valid, "73696e6b 1", "73696e6b 2");
        QTest::newRow("a name of odd length") << swap(Valid, "73696e6b", "73696e6");
        QTest::newRow("a name in capitals") << swap(Valid, "73696e6b", "73696E6B");
        QTest::newRow("a name that is no hex") << swap(Valid, "73696e6b", "sink");
        QTest::newRow("a name holding NUL") << swap(Valid, "73696e6b", "7300696e6b");
        QTest::newRow("no name") << swap(Valid, "73696e6b ", "");
        QTest::newRow("a name too long") << swap(Valid, "73696e6b", std::string(2 * MaxNameBytes + 2, '7'));
        QTest::newRow("two spaces") << swap(Valid, "1 2", "1  2");
        QTest::newRow("a line end of another system") << swap(Valid, "4242\n", "4242\r\n");
        QTest::newRow("an unknown line") << bytes(Valid + "volume 1\n");
        QTest::newRow("an empty line") << bytes(Valid + "\n");
        std::string nine = "tovaro ring changes 1\npid 1\n";
        for (int i = 0; i < 9; ++i)
            nine += "output 73 0 1 1 2\n";
        QTest::newRow("nine outputs") << bytes(nine);
        QTest::newRow("too long") << bytes(Valid + std::string(MaxTextBytes, ' '));
    }
    void refused()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!parse(std::string_view(text.constData(), std::size_t(text.size()))));
    }

    // After the program's end: only an output that still has every value the
    // ring set is given the user's back.
    void givenBack_data()
    {
        QTest::addColumn<Output>("ring");
        QTest::addColumn<bool>("mutedNow");
        QTest::addColumn<QList<int>>("volumeNow");
        QTest::addColumn<bool>("volume");
        QTest::addColumn<bool>("mute");
        const QList<int> ringVolume{70, 70};
        QTest::newRow("muted and quiet, untouched") << stereo("s", true, 30, 70) << false << ringVolume << true << true;
        QTest::newRow("quiet, untouched") << stereo("s", false, 20, 70) << false << ringVolume << true << false;
        QTest::newRow("muted and loud, untouched")
            << stereo("s", true, 80, 80) << false << QList<int>{80, 80} << false << true;
        QTest::newRow("the server's own rounding")
            << stereo("s", true, 30, 70) << false << QList<int>{-1, 70} << true << true;
        QTest::newRow("the user set the volume")
            << stereo("s", true, 30, 70) << false << QList<int>{50, 50} << false << false;
        QTest::newRow("the user muted it") << stereo("s", false, 20, 70) << true << ringVolume << false << false;
        QTest::newRow("one channel moved")
            << stereo("s", true, 30, 70) << false << QList<int>{70, 60} << false << false;
        QTest::newRow("another channel count")
            << stereo("s", true, 30, 70) << false << QList<int>{70} << false << false;
    }
    void givenBack()
    {
        QFETCH(Output, ring);
        QFETCH(bool, mutedNow);
        QFETCH(QList<int>, volumeNow);
        QFETCH(bool, volume);
        QFETCH(bool, mute);
        OutputNow now{mutedNow, {}};
        for (const int p : volumeNow)
            now.volume.push_back(p < 0 ? percent(70) + VolumeSlack : percent(p)); // -1: just within the slack
        const GiveBack back = giveBack(ring, now);
        QCOMPARE(back.volume, volume);
        QCOMPARE(back.mute, mute);
    }

    void fileWrittenPrivately()
    {
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const RingChangesFile file(runtime.path().toStdString() + "/");
        QVERIFY(file.usable());
        QCOMPARE(QString::fromStdString(file.path()), runtime.filePath(QString::fromLatin1(RingChangesFile::Name)));
        const Changes changes{4242, {stereo("sink", true, 30, 70)}};
        const mode_t mask = ::umask(0);
        const bool written = file.write(changes);
        ::umask(mask);
        QVERIFY(written);
        QCOMPARE(modeOf(QString::fromStdString(file.path())), 0600);
        QCOMPARE(entries(runtime.path()), QStringList{QString::fromLatin1(RingChangesFile::Name)});
        const RingChangesFile::Found found = file.read();
        QVERIFY(found.present);
        QVERIFY(found.changes && *found.changes == changes);
        // Written again over it, then gone.
        QVERIFY(file.write(Changes{4243, {}}));
        QCOMPARE(file.read().changes->pid, 4243);
        file.remove();
        QVERIFY(!file.read().present);
    }

    // A runtime folder others may enter holds no file.
    void sharedFolderUnused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("0755") << 0755;
        QTest::newRow("0770") << 0770;
        QTest::newRow("0701") << 0701;
    }
    void sharedFolderUnused()
    {
        QFETCH(int, mode);
        QTemporaryDir runtime;
        QCOMPARE(::chmod(QFile::encodeName(runtime.path()).constData(), mode_t(mode)), 0);
        const RingChangesFile file(runtime.path().toStdString());
        QVERIFY(!file.usable());
        QVERIFY(!file.write(Changes{1, {}}));
        QVERIFY(entries(runtime.path()).isEmpty());
        QVERIFY(!RingChangesFile(std::string()).usable());
        QVERIFY(!RingChangesFile("relative").usable());
    }

    // What stands under the file's name and is not a file the program writes
    // is seen (so that it is removed) but never read as changes.
    void plantedOrSpoiled_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a link to a valid file") << "link";
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("readable by others") << "0644";
        QTest::newRow("a second link to it") << "hardlink";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("too large") << "large";
        QTest::newRow("spoiled bytes") << "spoiled";
        QTest::newRow("cut short") << "short";
    }
    void plantedOrSpoiled()
    {
        QFETCH(QString, what);
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const RingChangesFile file(runtime.path().toStdString());
        const QByteArray path = QByteArray::fromStdString(file.path());
        const QByteArray elsewhere = QFile::encodeName(runtime.filePath(QStringLiteral("elsewhere")));
        const auto writePrivate = [](const QByteArray &to, const QByteArray &bytes) {
            return writeFile(QFile::decodeName(to), bytes) && ::chmod(to.constData(), 0600) == 0;
        };
        if (what == "link") {
            QVERIFY(writePrivate(elsewhere, bytes(Valid)));
            QCOMPARE(::symlink(elsewhere.constData(), path.constData()), 0);
        } else if (what == "fifo") {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (what == "0644") {
            QVERIFY(writeFile(QFile::decodeName(path), bytes(Valid)));
            QCOMPARE(::chmod(path.constData(), 0644), 0);
        } else if (what == "hardlink") {
            QVERIFY(writePrivate(elsewhere, bytes(Valid)));
            QCOMPARE(::link(elsewhere.constData(), path.constData()), 0);
        } else if (what == "folder") {
            QCOMPARE(::mkdir(path.constData(), 0700), 0);
        } else if (what == "large") {
            QVERIFY(writePrivate(path, bytes(Valid) + QByteArray(qsizetype(MaxTextBytes), '\n')));
        } else if (what == "spoiled") {
            QVERIFY(writePrivate(path, QByteArray("tovaro ring changes 1\npid 4242\noutput \xff\n")));
        } else {
            QVERIFY(writePrivate(path, bytes(Valid.substr(0, Valid.size() / 2))));
        }
        const RingChangesFile::Found found = file.read();
        QVERIFY(found.present);
        QVERIFY(!found.changes);
        // A valid file in its place is read: the refusal was the planted one's.
        if (what != "folder") {
            file.remove();
            QVERIFY(writePrivate(path, bytes(Valid)));
            QVERIFY(file.read().changes);
        }
    }

    // The program that rang runs on: a second Tovaro's changes are its own.
    void stillRinging()
    {
        QVERIFY(!RingChangesFile::stillRinging(::getpid())); // this program's own are never another's
        QVERIFY(!RingChangesFile::stillRinging(0));
        QVERIFY(!RingChangesFile::stillRinging(::getppid())); // running, but no Tovaro
        QVERIFY(!RingChangesFile::stillRinging(0x7ffffffe));  // gone

        const pid_t tovaro = ::fork();
        QVERIFY(tovaro >= 0);
        if (tovaro == 0) {
            ::prctl(PR_SET_NAME, "tovaro");
            for (;;)
                ::pause();
        }
        QTRY_VERIFY_WITH_TIMEOUT(RingChangesFile::stillRinging(tovaro), 10000);
        ::kill(tovaro, SIGKILL);
        // Ended, not yet waited for (a zombie): no longer ringing.
        QTRY_VERIFY_WITH_TIMEOUT(!RingChangesFile::stillRinging(tovaro), 10000);
        int status = 0;
        QCOMPARE(::waitpid(tovaro, &status, 0), tovaro);
    }
};

QTEST_GUILESS_MAIN(TestRingChanges)
#include "tst_ringchanges.moc"
