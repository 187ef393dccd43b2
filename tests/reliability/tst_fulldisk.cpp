// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window when the settings cannot be written: the settings file
// lives on a small file system that is full, has room for only part of the
// new file, has no inodes left, or is read-only; or the process may not
// write a file that large. Each time the close reports "Unable to write to
// <settings path>" once, and the old file is left byte for byte as it was,
// with no half-written file beside it. Once the disk has room again, the next
// run restores the old choices and its close writes the new ones.
//
// The file systems are tmpfs mounts of a few pages (this needs root, as CI
// runs); where mounting is not allowed those rows are skipped, and the file
// size limit row still makes a write fail midway.

#include "support/FileSizeLimit.h"
#include "support/Files.h"
#include "support/SettingsFiles.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A settings file edited by hand, larger than one page of the file system,
// with these choices and no song.
QByteArray settingsWith(int hour, int minute, int interval)
{
    return "; alarm settings\n" + alarmSettings(hour, minute, interval, "") + "\n[Notes]\nText=" + QByteArray(6000, 'n')
        + "\n";
}

QByteArray oldSettings()
{
    return settingsWith(6, 45, 20);
}

// Fills the file system holding `directory` with one file, to the last byte.
bool fillUp(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char block[4096];
    std::memset(block, 'f', sizeof block);
    ssize_t written = 0;
    while ((written = ::write(fd, block, sizeof block)) > 0) {}
    const bool full = written < 0 && errno == ENOSPC;
    // Single bytes, in case the last block only partly fitted.
    while (::write(fd, block, 1) == 1) {}
    ::close(fd);
    return full;
}

// Takes every inode of the file system holding `directory`.
bool useAllInodes(const QString &directory)
{
    for (int i = 0; i < 10000; ++i) {
        const int fd = ::open(QFile::encodeName(directory + "/inode" + QString::number(i)).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno == ENOSPC;
        ::close(fd);
    }
    return false;
}

} // namespace

enum class Fault { Full, RoomForPart, NoInodes, ReadOnly, FileSizeLimit };
Q_DECLARE_METATYPE(Fault)

class TestFullDisk : public QObject
{
    Q_OBJECT

    WindowFixture fx{[] { return std::make_unique<SilentPlayer>(); }};
    RecordingReporter &reporter = fx.reporter;
    std::unique_ptr<QTemporaryDir> base;
    QString fsDir; // where the settings file really is
    bool mounted = false;

private slots:
    void init()
    {
        fx.reset();
        base = std::make_unique<QTemporaryDir>();
        QVERIFY(base->isValid());
        fsDir = base->filePath(QStringLiteral("fs"));
        QVERIFY(QDir().mkpath(fsDir));
    }
    void cleanup()
    {
        if (mounted)
            ::umount2(QFile::encodeName(fsDir).constData(), MNT_DETACH);
        mounted = false;
        fx.reset();
        base.reset();
    }

    void closeOnAFullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("full") << Fault::Full;
        QTest::newRow("room for part of the file") << Fault::RoomForPart;
        QTest::newRow("no inodes left") << Fault::NoInodes;
        QTest::newRow("read-only") << Fault::ReadOnly;
        QTest::newRow("file size limit") << Fault::FileSizeLimit;
    }

    void closeOnAFullDiskKeepsTheOldFile()
    {
        QFETCH(Fault, fault);
        const QByteArray fsPath = QFile::encodeName(fsDir);
        if (fault != Fault::FileSizeLimit) {
            const char *options = fault == Fault::NoInodes ? "size=128k,nr_inodes=16,mode=0700" : "size=128k,mode=0700";
            if (::mount("tovaro-test", fsPath.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
                QSKIP(qPrintable(
                    QStringLiteral("cannot mount a tmpfs here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
            mounted = true;
        }
        const QString file = fsDir + QStringLiteral("/VeVazer.ini");
        QVERIFY(writeFile(file, oldSettings()));
        // The window's settings path leads to the file system under test.
        QVERIFY(QFile::link(file, fx.settingsFile()));

        switch (fault) {
        case Fault::Full:
            QVERIFY(fillUp(fsDir));
            break;
        case Fault::RoomForPart: {
            QVERIFY(fillUp(fsDir));
            // One page free: the new file, a little over 6000 bytes, needs two.
            const QByteArray filler = QFile::encodeName(fsDir + "/filler");
            QVERIFY(::truncate(filler.constData(), QFileInfo(fsDir + "/filler").size() - 4096) == 0);
            break;
        }
        case Fault::NoInodes:
            QVERIFY(useAllInodes(fsDir));
            break;
        case Fault::ReadOnly:
            QVERIFY(
                ::mount(nullptr, fsPath.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr)
                == 0);
            break;
        case Fault::FileSizeLimit:
            break;
        }
        const QStringList entriesBefore = QDir(fsDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        TForm1 *form = &fx.start();
        QCOMPARE(fx.cmbHR()->currentText(), QStringLiteral("6"));
        QCOMPARE(fx.cmbMIN()->currentText(), QStringLiteral("45"));
        QCOMPARE(fx.cmbSleep()->currentText(), QStringLiteral("20"));
        QVERIFY(reporter.reports.isEmpty());
        fx.cmbHR()->setCurrentIndex(7);
        fx.cmbMIN()->setCurrentIndex(30);
        fx.cmbSleep()->setCurrentIndex(5);
        {
            std::optional<FileSizeLimit> limit;
            if (fault == Fault::FileSizeLimit) {
                limit.emplace(4096);
                QVERIFY(limit->active());
            }
            form->close();
        }
        WindowFixture::settle(); // the close's report, shown from the event loop

        QCOMPARE(reporter.reports, QStringList{QStringLiteral("Unable to write to ") + shownPath(fx.settingsPath())});
        QCOMPARE(readFile(file), oldSettings());
        QCOMPARE(QDir(fsDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entriesBefore);
        fx.form.reset();

        // Room again: nothing was lost, and the next close writes.
        if (fault == Fault::ReadOnly)
            QVERIFY(::mount(nullptr, fsPath.constData(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, nullptr) == 0);
        for (const QString &name : QDir(fsDir).entryList({QStringLiteral("filler"), QStringLiteral("inode*")}))
            QVERIFY(QFile::remove(fsDir + "/" + name));
        reporter.reports.clear();
        form = &fx.start();
        QCOMPARE(fx.cmbHR()->currentText(), QStringLiteral("6"));
        QCOMPARE(fx.cmbMIN()->currentText(), QStringLiteral("45"));
        QCOMPARE(fx.cmbSleep()->currentText(), QStringLiteral("20"));
        fx.cmbHR()->setCurrentIndex(7);
        fx.cmbMIN()->setCurrentIndex(30);
        fx.cmbSleep()->setCurrentIndex(5);
        QVERIFY(form->close());
        QVERIFY(reporter.reports.isEmpty());
        QCOMPARE(readFile(file), settingsWith(7, 30, 15));
    }
};

QTEST_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
