// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file replaced by a new one: the new file's owner and mode,
// the private temporary file, and the temporary files a killed writer left.
#include "core/settings/IniFile.h"
#include "support/Files.h"
#include "support/Processes.h"
#include "support/SettingsFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A writer killed by the system at its first byte written (as by a kill at
// that moment): it leaves its temporary file behind, as it was made.
bool killWriterAtFirstByte(const QString &path)
{
    return inChild(
               [&path]() -> int {
                   ::umask(022);
                   std::signal(SIGXFSZ, SIG_DFL);
                   const rlimit none{0, 0};
                   ::setrlimit(RLIMIT_CORE, &none);
                   const rlimit fileSize{0, RLIM_INFINITY};
                   ::setrlimit(RLIMIT_FSIZE, &fileSize);
                   IniFile(path).writeInteger(kSection, kHour, 7);
                   return 0;
               },
               SIGXFSZ)
        == -2;
}

} // namespace

class TestAtomicReplace : public QObject
{
    Q_OBJECT

private slots:
    void replacedFileMode_data();
    void replacedFileMode();
    void temporaryFileIsPrivate();
    void staleTemporaryFilesRemoved();
};

void TestAtomicReplace::replacedFileMode_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("othersFile"); // planted by another user, else ours
    QTest::addColumn<int>("oldMode");
    QTest::addColumn<int>("newMode"); // with the writer's umask 022

    QTest::newRow("another user's 06777 file, 0777 folder") << 0777 << true << 06777 << 0644;
    QTest::newRow("another user's 06777 file, 02775 group folder") << 02775 << true << 06777 << 0644;
    QTest::newRow("our own 0600, 0777 folder") << 0777 << false << 0600 << 0600;
    QTest::newRow("our own 0644, 0777 folder") << 0777 << false << 0644 << 0644;
    QTest::newRow("our own 0600, 02775 group folder") << 02775 << false << 0600 << 0600;
    QTest::newRow("our own 0644, 02775 group folder") << 02775 << false << 0644 << 0644;
    QTest::newRow("our own 06755: no set-id bits") << 0777 << false << 06755 << 0755;
}

void TestAtomicReplace::replacedFileMode()
{
    QFETCH(int, folderMode);
    QFETCH(bool, othersFile);
    QFETCH(int, oldMode);
    QFETCH(int, newMode);

    // The user is 4321, in group 4400 of the shared folder; the other user 4322.
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString folder = base.filePath("program");
    QVERIFY(QDir(base.path()).mkdir("program"));
    const QByteArray folderName = QFile::encodeName(folder);
    QVERIFY(::chown(folderName.constData(), 0, 4400) == 0);
    QVERIFY(::chmod(folderName.constData(), mode_t(folderMode)) == 0);
    const QString file = folder + QStringLiteral("/VeVazer.ini");
    const QByteArray fileName = QFile::encodeName(file);
    QVERIFY(writeFile(file, "#!/bin/sh\n[Prayer]\nHR=1\n"));
    const uid_t owner = othersFile ? 4322 : 4321;
    QVERIFY(::chown(fileName.constData(), owner, owner) == 0);
    QVERIFY(::chmod(fileName.constData(), mode_t(oldMode)) == 0);

    const int status = inChild([&]() -> int {
        const gid_t groups[] = {4400};
        if (::setgroups(1, groups) != 0 || ::setresgid(4321, 4321, 4321) != 0 || ::setresuid(4321, 4321, 4321) != 0)
            return 3;
        ::umask(022);
        IniFile(folder + QStringLiteral("//VeVazer.ini")).writeInteger(kSection, kHour, 7);
        return 0;
    });
    if (status == 3)
        QSKIP("no change of user here");
    QCOMPARE(status, 0);
    struct stat after = lstatOf(file);
    QCOMPARE(readFile(file), QByteArray("#!/bin/sh\n[Prayer]\nHR=7\n"));
    QCOMPARE(int(after.st_uid), 4321);
    QCOMPARE(int(after.st_mode & 07777), newMode);
}

void TestAtomicReplace::temporaryFileIsPrivate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);

    // A new settings file: caught between making the temporary file and
    // giving it its mode, the temporary file is readable by nobody else.
    QVERIFY(killWriterAtFirstByte(formedPath(dir)));
    const QStringList left = entries(dir.path());
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith(QStringLiteral(".VeVazer.ini.tmp")), qPrintable(left.first()));
    QCOMPARE(modeOf(dir.filePath(left.first())), 0600);

    // The finished file gets its own mode all the same (see newFileLayout).
    IniFile(formedPath(dir)).writeInteger(kSection, kHour, 7);
    QCOMPARE(
        modeOf(dir.filePath("VeVazer.ini")), 0666 & ~[] {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return int(mask);
        }());
}

void TestAtomicReplace::staleTemporaryFilesRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");
    QVERIFY(writeFile(file, "[Prayer]\nHR=1\n"));

    QVERIFY(killWriterAtFirstByte(formedPath(dir)));
    QStringList leftovers = entries(dir.path());
    leftovers.removeOne(QStringLiteral("VeVazer.ini"));
    QCOMPARE(leftovers.size(), 1);
    const QString killed = leftovers.first();

    // Names beside it: only ours, of this file, older than a minute, go.
    const QStringList others{QStringLiteral(".VeVazer.ini.tmp1f"), // ours, old: goes
        QStringLiteral(".VeVazer.ini.tmpcafe"),                    // ours, 10 s old: stays
        QStringLiteral(".Other.ini.tmp1f"),                        // another file's: stays
        QStringLiteral(".VeVazer.ini.tmp-keep"),                   // not a name we make: stays
        QStringLiteral("VeVazer.ini.tmp1f")};                      // the same
    for (const QString &name : others) {
        QVERIFY(writeFile(dir.filePath(name), "x"));
        QVERIFY(age(dir.filePath(name), name == QStringLiteral(".VeVazer.ini.tmpcafe") ? 10 : 120));
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".VeVazer.ini.tmpd0"))); // a folder is never ours
    QVERIFY(age(dir.filePath(QStringLiteral(".VeVazer.ini.tmpd0")), 120));

    // A fresh leftover stays: a writer may be at work on it.
    IniFile ini(formedPath(dir));
    ini.writeInteger(kSection, kHour, 2);
    QVERIFY(entries(dir.path()).contains(killed));
    QVERIFY(entries(dir.path()).contains(QStringLiteral(".VeVazer.ini.tmp1f")) == false);

    // Once it is older than a minute, the next write removes it.
    QVERIFY(age(dir.filePath(killed), 61));
    ini.writeInteger(kSection, kHour, 3);
    QCOMPARE(entries(dir.path()),
        (QStringList{QStringLiteral(".Other.ini.tmp1f"), QStringLiteral(".VeVazer.ini.tmp-keep"),
            QStringLiteral(".VeVazer.ini.tmpcafe"), QStringLiteral(".VeVazer.ini.tmpd0"), QStringLiteral("VeVazer.ini"),
            QStringLiteral("VeVazer.ini.tmp1f")}));
    QCOMPARE(readFile(file), QByteArray("[Prayer]\nHR=3\n"));
}

QTEST_GUILESS_MAIN(TestAtomicReplace)

#include "tst_atomicreplace.moc"
