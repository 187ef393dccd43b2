// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file rewritten in place, where it cannot be replaced: when
// that is done and when it is refused, and that the file is never cut.
#include "core/settings/IniFile.h"
#include "core/settings/SettingsFile.h"
#include "support/Files.h"
#include "support/Processes.h"
#include "support/SettingsFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

enum class Barrier {
    ReadOnlyFolder,
    FolderOfAnotherUser,
    ReadOnlyFolderAndFile,
    ReadOnlyFolderOversizeFile,
    HardLinked,
    FileOfAnotherUser,
    BindMounted
};
Q_DECLARE_METATYPE(Barrier)

class TestInPlaceRewrite : public QObject
{
    Q_OBJECT

private slots:
    // A file that may be written, in a folder that may not.
    void inPlaceFallback_data();
    void inPlaceFallback();
    void inPlaceRewriteNeverCuts_data();
    void inPlaceRewriteNeverCuts();
};

void TestInPlaceRewrite::inPlaceFallback_data()
{
    QTest::addColumn<Barrier>("barrier");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("why"); // told when not written; none when the system refused

    QTest::newRow("read-only folder, writable file") << Barrier::ReadOnlyFolder << true << QString();
    QTest::newRow("folder of another user, file of ours") << Barrier::FolderOfAnotherUser << true << QString();
    QTest::newRow("read-only folder and file") << Barrier::ReadOnlyFolderAndFile << false << QString();
    QTest::newRow("read-only folder, writable oversize file")
        << Barrier::ReadOnlyFolderOversizeFile << false << QStringLiteral("it is larger than 16 MiB");
    // A second name elsewhere (another user's link to our .bashrc, say): the
    // rewrite would change that file too.
    QTest::newRow("folder of another user, file of ours with a hard link")
        << Barrier::HardLinked << false << QStringLiteral("it is a hard link: the same file has another name");
    QTest::newRow("folder of another user, their file that we may write")
        << Barrier::FileOfAnotherUser << false << QStringLiteral("it is not the user's own file");
    // As a container has it: the file cannot be renamed over, only rewritten.
    QTest::newRow("file bind-mounted into its folder") << Barrier::BindMounted << true << QString();
}

void TestInPlaceRewrite::inPlaceFallback()
{
    QFETCH(Barrier, barrier);
    QFETCH(bool, written);
    QFETCH(QString, why);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString folder = base.filePath("program");
    QVERIFY(QDir(base.path()).mkdir("program"));
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    const QString file = folder + QStringLiteral("/VeVazer.ini");
    const QByteArray oldBytes("; shared settings\n[Prayer]\nHR=6\nMIN=45\nSleep=20\nSong=/old.mp3\n\n[Other]\nx=1\n");
    QVERIFY(writeFile(file, oldBytes));
    if (barrier == Barrier::ReadOnlyFolderOversizeFile)
        QVERIFY(QFile(file).resize(SettingsFile::MaxSize + 1));
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
    const bool asOtherUser = barrier == Barrier::FolderOfAnotherUser || barrier == Barrier::HardLinked
        || barrier == Barrier::FileOfAnotherUser;
    if (barrier == Barrier::FolderOfAnotherUser || barrier == Barrier::HardLinked)
        QVERIFY(::chown(QFile::encodeName(file).constData(), 4321, 4321) == 0);
    if (barrier == Barrier::FileOfAnotherUser) {
        QVERIFY(::chown(QFile::encodeName(file).constData(), 4322, 4322) == 0);
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
    }
    const QString secondName = base.filePath("bashrc");
    if (barrier == Barrier::HardLinked)
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(secondName).constData()) == 0);
    // What is mounted onto the file's name, for Barrier::BindMounted.
    const QString mounted = base.filePath("mounted.ini");
    if (barrier == Barrier::BindMounted)
        QVERIFY(writeFile(mounted, oldBytes));
    const struct stat before = lstatOf(file);
    const QStringList entriesBefore = entries(folder);
    const QString path = folder + QStringLiteral("//VeVazer.ini");

    // The barrier is raised in a child of its own: its own mount namespace,
    // or its own user, so that this process is left as it was.
    const int status = inChild([&]() -> int {
        const QByteArray dirName = QFile::encodeName(folder);
        const QByteArray fileName = QFile::encodeName(file);
        if (asOtherUser) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(4321, 4321, 4321) != 0
                || ::setresuid(4321, 4321, 4321) != 0)
                return 3;
        } else if (barrier == Barrier::BindMounted) {
            const QByteArray source = QFile::encodeName(mounted);
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount(source.constData(), fileName.constData(), nullptr, MS_BIND, nullptr) != 0)
                return 3;
        } else {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount(dirName.constData(), dirName.constData(), nullptr, MS_BIND, nullptr) != 0
                || ::mount(nullptr, dirName.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return 3;
            // The file's own mount, made writable again (a bind takes the read-only flag along).
            if (barrier != Barrier::ReadOnlyFolderAndFile
                && (::mount(fileName.constData(), fileName.constData(), nullptr, MS_BIND, nullptr) != 0
                    || ::mount(nullptr, fileName.constData(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0))
                return 3;
        }
        // The barrier bites: no new file can be made in the folder, or
        // none can be renamed over the file.
        const QByteArray probe = dirName + "/probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::close(fd);
            const bool renamed = ::rename(probe.constData(), fileName.constData()) == 0;
            ::unlink(probe.constData());
            if (barrier != Barrier::BindMounted || renamed)
                return 4;
        }
        IniFile ini(path);
        if (ini.readInteger(kSection, kHour, 8) != (barrier == Barrier::ReadOnlyFolderOversizeFile ? 8 : 6))
            return 5;
        try {
            closeSequence(ini, "/new.mp3");
        } catch (const SettingsWriteError &error) {
            if (error.text() != unableToWrite(path, why)) {
                qWarning("failure: %s", qPrintable(error.text()));
                return 6;
            }
            return 1;
        }
        return 0;
    });
    if (status == 3)
        QSKIP("no mount namespace or change of user here");
    QCOMPARE(status, written ? 0 : 1);

    // The same file (no other put in its place), its mode and owner kept.
    const struct stat after = lstatOf(file);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(entries(folder), entriesBefore);
    if (barrier == Barrier::HardLinked)
        QCOMPARE(readFile(secondName), oldBytes);
    if (written) {
        QByteArray expected = oldBytes;
        expected.replace("HR=6\nMIN=45\nSleep=20\nSong=/old.mp3\n", "HR=7\nMIN=30\nSleep=15\nSong=/new.mp3\n");
        if (barrier == Barrier::BindMounted) {
            // Written into the mounted file; the one beneath stays as it was.
            QCOMPARE(readFile(mounted), expected);
            QCOMPARE(readFile(file), oldBytes);
        } else {
            QCOMPARE(readFile(file), expected);
        }
    } else {
        QVERIFY(sameThing(after, before));
        if (barrier != Barrier::ReadOnlyFolderOversizeFile)
            QCOMPARE(readFile(file), oldBytes);
    }
}

void TestInPlaceRewrite::inPlaceRewriteNeverCuts_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("song");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("shorter: filled up with a comment")
        << QByteArray("[Prayer]\nSong=/music/long-name.mp3\n") << QByteArray("/a.mp3")
        << QByteArray("[Prayer]\nSong=/a.mp3\n;            \n");
    QTest::newRow("shorter again: one filler, longer")
        << QByteArray("[Prayer]\nSong=/abc.mp3\n;      \n") << QByteArray("/a.mp3")
        << QByteArray("[Prayer]\nSong=/a.mp3\n;        \n");
    QTest::newRow("longer: the filler gives way")
        << QByteArray("[Prayer]\nSong=/a.mp3\n;  \n") << QByteArray("/music/long.mp3")
        << QByteArray("[Prayer]\nSong=/music/long.mp3\n");
    // Too little room for a comment line: the file grows by what it needs.
    QTest::newRow("one byte shorter") << QByteArray("[Prayer]\nSong=/ab\n") << QByteArray("/a")
                                      << QByteArray("[Prayer]\nSong=/a\n;\n");
    QTest::newRow("one byte shorter, no line end at the end")
        << QByteArray("[Prayer]\r\nSong=/ab") << QByteArray("/a") << QByteArray("[Prayer]\r\nSong=/a\n;\n");
    QTest::newRow("empty file") << QByteArray() << QByteArray("/a") << QByteArray("[Prayer]\nSong=/a\n");
    QTest::newRow("a comment of the user's at the end stays") << QByteArray(
        "[Prayer]\nSong=/abc\n; mine\n") << QByteArray("/a") << QByteArray("[Prayer]\nSong=/a\n; mine\n;\n");
    QTest::newRow("longer, no line end at the end")
        << QByteArray("[Prayer]\r\nSong=/a") << QByteArray("/abc") << QByteArray("[Prayer]\r\nSong=/abc");
}

void TestInPlaceRewrite::inPlaceRewriteNeverCuts()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, song);
    QFETCH(QByteArray, after);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString file = base.filePath("VeVazer.ini");
    QVERIFY(writeFile(file, before));
    const ino_t inode = lstatOf(file).st_ino;

    // In a read-only folder (a mount namespace of the child's own), with the
    // file itself writable.
    const int status = inChild([&]() -> int {
        const QByteArray dirName = QFile::encodeName(base.path());
        const QByteArray fileName = QFile::encodeName(file);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(dirName.constData(), dirName.constData(), nullptr, MS_BIND, nullptr) != 0
            || ::mount(nullptr, dirName.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0
            || ::mount(fileName.constData(), fileName.constData(), nullptr, MS_BIND, nullptr) != 0
            || ::mount(nullptr, fileName.constData(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0)
            return 3;
        IniFile ini(base.path() + QStringLiteral("//VeVazer.ini"));
        ini.writeBytes(kSection, kSong, song);
        return ini.readBytes(kSection, kSong, QByteArray()) == song ? 0 : 5;
    });
    if (status == 3)
        QSKIP("no mount namespace here");
    QCOMPARE(status, 0);
    QCOMPARE(readFile(file), after);
    QCOMPARE(lstatOf(file).st_ino, inode);
}

QTEST_GUILESS_MAIN(TestInPlaceRewrite)

#include "tst_inplacerewrite.moc"
