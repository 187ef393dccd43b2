// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file as a whole: only a regular file of sane size is read or
// written, and no read or write of anything else blocks.
#include "core/settings/IniFile.h"
#include "core/settings/SettingsFile.h"
#include "support/Files.h"
#include "support/Processes.h"
#include "support/SettingsFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Puts things that must not serve as a settings file at the settings path, then checks that
// IniFile neither hangs on them nor changes them. A data-driven test makes one such thing per row,
// reads through a live IniFile and a snapshot, then tries a write, and expects the same reason
// from both. Reads and writes there run under a time limit, since a wrong open could block for
// good. A second test works at the size limit itself: a file of exactly SettingsFile::MaxSize is
// read and rewritten, and growth past it is refused.
enum class FileKind { Fifo, LinkToDevZero, Directory, Oversize, Socket };
Q_DECLARE_METATYPE(FileKind)

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void settingsFileKinds_data();
    void settingsFileKinds();
    void sizeCapLetsTheLargestFileThrough();
};

// Each row pairs a kind with the reason expected in both messages. The reason for the link depends
// on who runs the test, so it is chosen at run time.
void TestSettingsFile::settingsFileKinds_data()
{
    QTest::addColumn<FileKind>("kind");
    QTest::addColumn<QString>("why"); // the refusal told at the read and the write
    const QString notRegular = QStringLiteral("it is not a regular file");
    QTest::newRow("FIFO") << FileKind::Fifo << notRegular;
    // root's device, reached through a link: root's own when the test runs as root.
    QTest::newRow("link to /dev/zero") << FileKind::LinkToDevZero
                                       << (::geteuid() == 0 ? notRegular
                                                            : QStringLiteral("it is not the user's own file"));
    QTest::newRow("directory") << FileKind::Directory << notRegular;
    QTest::newRow("oversize file") << FileKind::Oversize << QStringLiteral("it is larger than 16 MiB");
    QTest::newRow("socket") << FileKind::Socket << notRegular;
}

void TestSettingsFile::settingsFileKinds()
{
    QFETCH(FileKind, kind);
    QFETCH(QString, why);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");
    const QByteArray name = QFile::encodeName(file);
    const QByteArray head("[Prayer]\nHR=3\nMIN=4\n");
    int socketFd = -1;
    switch (kind) {
    case FileKind::Fifo:
        QVERIFY(::mkfifo(name.constData(), 0644) == 0);
        break;
    case FileKind::LinkToDevZero:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file));
        break;
    case FileKind::Directory:
        QVERIFY(QDir(dir.path()).mkdir("VeVazer.ini"));
        QVERIFY(writeFile(file + "/x", head));
        break;
    case FileKind::Oversize: {
        QFile big(file);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QCOMPARE(big.write(head), qint64(head.size()));
        QVERIFY(big.resize(SettingsFile::MaxSize + 1));
        break;
    }
    case FileKind::Socket: {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(socketFd >= 0 && size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QVERIFY(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        break;
    }
    }
    const auto closeSocket = qScopeGuard([socketFd] {
        if (socketFd >= 0)
            ::close(socketFd);
    });
    const struct stat before = lstatOf(file);
    const QStringList entriesBefore = entries(dir.path());
    const QString path = formedPath(dir);

    // Every read takes the defaults, as for a missing file, and none blocks.
    // The reader learns why.
    auto read = std::make_shared<QList<int>>();
    auto refusal = std::make_shared<QString>();
    QVERIFY2(finishesWithin(
                 [path, read, refusal] {
                     const IniFile ini(path);
                     const IniFile snapshot = IniFile::snapshot(path);
                     *read << ini.readInteger(kSection, kHour, 8) << ini.readInteger(kSection, kMinute, 10)
                           << snapshot.readInteger(kSection, kHour, 8)
                           << int(ini.readBytes(kSection, kSong, "<none>") == "<none>")
                           << int(snapshot.readBytes(kSection, kSong, "<none>") == "<none>");
                     *refusal = snapshot.refusal();
                 },
                 10000),
        "a read did not finish within 10 s");
    QCOMPARE(*read, (QList<int>{8, 10, 8, 1, 1}));
    QCOMPARE(*refusal, notUsed(path, why));

    // A close is refused and leaves the thing as it was.
    auto failure = std::make_shared<QString>();
    QVERIFY2(finishesWithin(
                 [path, failure] {
                     IniFile ini(path);
                     *failure = writeFailure([&ini] { ini.writeInteger(kSection, kHour, 7); });
                 },
                 10000),
        "a write did not finish within 10 s");
    QCOMPARE(*failure, unableToWrite(path, why));
    QVERIFY(sameThing(lstatOf(file), before));
    QCOMPARE(entries(dir.path()), entriesBefore);
    if (kind == FileKind::LinkToDevZero) {
        QCOMPARE(QFileInfo(file).symLinkTarget(), QStringLiteral("/dev/zero"));
        QVERIFY(S_ISCHR(lstatOf(QStringLiteral("/dev/zero")).st_mode));
    }
    if (kind == FileKind::Oversize) {
        QFile big(file);
        QVERIFY(big.open(QIODevice::ReadOnly));
        QCOMPARE(big.read(head.size()), head);
    }
}

void TestSettingsFile::sizeCapLetsTheLargestFileThrough()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");
    {
        QFile big(file);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.write("[Prayer]\nHR=3\nMIN=4\n") > 0);
        QVERIFY(big.resize(SettingsFile::MaxSize));
    }
    IniFile ini(formedPath(dir));
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 3);
    ini.writeInteger(kSection, kHour, 9); // the same size
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 9);
    QCOMPARE(QFileInfo(file).size(), SettingsFile::MaxSize);

    // One byte more would make a file that no read takes: refused.
    QCOMPARE(writeFailure([&ini] { ini.writeInteger(kSection, kHour, 10); }),
        unableToWrite(formedPath(dir), QStringLiteral("it would be larger than 16 MiB")));
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 9);
    QCOMPARE(QFileInfo(file).size(), SettingsFile::MaxSize);
}

QTEST_GUILESS_MAIN(TestSettingsFile)

#include "tst_settingsfile.moc"
