// SPDX-License-Identifier: GPL-3.0-or-later
// The INI file: reads that open the file afresh or once (a snapshot), writes
// that keep every other byte, and the failure a refused write reports. The
// text rules themselves are tested in memory (tst_initext), the file's
// units in tst_settingsfile, tst_safepath, tst_atomicreplace and
// tst_inplacerewrite.
#include "core/AppError.h"
#include "core/settings/IniFile.h"
#include "support/FileSizeLimit.h"
#include "support/Files.h"
#include "support/SettingsFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void readWithoutFile_data();
    void readWithoutFile();
    void readsFileAfresh();
    void snapshotReadsOnce();
    void refusalIsTold();
    void longSongPath();

    void handEditedFileKeepsEveryOtherByte();
    void invalidUtf8SurvivesWrite();
    void newFileLayout();
    void writeFollowsSymlink();
    void refusedWrite_data();
    void refusedWrite();

    // Byte-exact paths.
    void byteExactPaths_data();
    void byteExactPaths();
    void unchangedValueKeepsItsLine();
};

void TestIniFile::readWithoutFile_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("makeDirectory");

    QTest::newRow("no file") << QStringLiteral("/VeVazer.ini") << false;
    QTest::newRow("path is a directory") << QStringLiteral("/VeVazer.ini") << true;
    QTest::newRow("directory part is a file") << QStringLiteral("/plain//VeVazer.ini") << false;
}

void TestIniFile::readWithoutFile()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, makeDirectory);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("plain"), "[Prayer]\nHR=1\n"));
    if (makeDirectory)
        QVERIFY(QDir(dir.path()).mkdir("VeVazer.ini"));

    const IniFile ini(dir.path() + relativePath);
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 8);
    QCOMPARE(ini.readBytes(kSection, kSong, "<default>"), QByteArray("<default>"));
    QCOMPARE(ini.value(kSection, kSong), std::nullopt);
}

void TestIniFile::readsFileAfresh()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");
    IniFile ini(formedPath(dir));

    QVERIFY(writeFile(file, "[Prayer]\nHR=1\n"));
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 1);
    QVERIFY(writeFile(file, "[Prayer]\nHR=2\n"));
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 2);

    // A write starts from what is on disk now, not from what was read before.
    QVERIFY(writeFile(file, "[Prayer]\nHR=2\nMIN=5\n"));
    ini.writeInteger(kSection, kHour, 3);
    QCOMPARE(readFile(file), QByteArray("[Prayer]\nHR=3\nMIN=5\n"));

    QVERIFY(QFile::remove(file));
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 8);
}

void TestIniFile::snapshotReadsOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");

    QCOMPARE(IniFile::snapshot(formedPath(dir)).readInteger(kSection, kHour, 8), 8);

    QVERIFY(writeFile(file, "[Prayer]\nHR=1\nMIN=5\n"));
    IniFile ini = IniFile::snapshot(formedPath(dir));
    QVERIFY(writeFile(file, "[Prayer]\nHR=2\nMIN=6\n"));
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 1);
    QCOMPARE(ini.readInteger(kSection, kMinute, 10), 5);

    // Its writes go to the file as it is now, and it reads what it wrote.
    ini.writeInteger(kSection, kHour, 3);
    QCOMPARE(readFile(file), QByteArray("[Prayer]\nHR=3\nMIN=6\n"));
    QCOMPARE(ini.readInteger(kSection, kMinute, 10), 6);
}

// Why a file is not used is told as the read found it: a snapshot keeps
// what its one read found, any other IniFile looks again.
void TestIniFile::refusalIsTold()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");
    const QString path = formedPath(dir);
    QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);

    const IniFile snapshot = IniFile::snapshot(path);
    // The formed path's two separators before the name are shown as one.
    const QString refused = QStringLiteral("The settings file %1 is not used: it is not a regular file").arg(file);
    QCOMPARE(snapshot.refusal(), refused);
    QCOMPARE(IniFile(path).refusal(), refused);

    QVERIFY(QFile::remove(file));
    QCOMPARE(IniFile(path).refusal(), QString()); // missing: nothing refused
    QVERIFY(writeFile(file, "[Prayer]\nHR=1\n"));
    QCOMPARE(IniFile(path).refusal(), QString());
    QCOMPARE(IniFile::snapshot(path).refusal(), QString());
    QCOMPARE(snapshot.refusal(), refused);
}

void TestIniFile::longSongPath()
{
    // Far beyond 2047 bytes, with multi-byte characters across the whole length.
    QString song = QStringLiteral("/home/user");
    while (song.toUtf8().size() < 5000)
        song += QStringLiteral(u"/鬧鐘 music-folder");
    song += QStringLiteral("/wake.mp3");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    IniFile ini(formedPath(dir));
    ini.writeInteger(kSection, kHour, 7);
    ini.writeBytes(kSection, kSong, song.toUtf8());

    QCOMPARE(readFile(dir.filePath("VeVazer.ini")), "[Prayer]\nHR=7\nSong=" + song.toUtf8() + "\n");
    QCOMPARE(ini.readBytes(kSection, kSong, QByteArray()), song.toUtf8());
}

void TestIniFile::handEditedFileKeepsEveryOtherByte()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");
    QVERIFY(QFile::copy(iniFixture("handedited-crlf.ini"), file));

    // What the window does: read the four keys at activation, write them at close.
    IniFile ini(formedPath(dir));
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 6);
    QCOMPARE(ini.readInteger(kSection, kMinute, 10), 30);
    QCOMPARE(ini.readInteger(kSection, kInterval, 15), 15);
    QCOMPARE(ini.value(kSection, kSong), std::nullopt);

    ini.writeInteger(kSection, kHour, 7);
    ini.writeInteger(kSection, kMinute, 30);
    ini.writeInteger(kSection, kInterval, 15);
    ini.writeBytes(kSection, kSong, "D:\\music\\wake.mp3");

    QCOMPARE(readFile(file), readFile(iniFixture("handedited-crlf.expected.ini")));
}

void TestIniFile::invalidUtf8SurvivesWrite()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");
    QVERIFY(QFile::copy(iniFixture("invalid-utf8.ini"), file));

    IniFile ini(formedPath(dir));
    const QString song = QString::fromUtf8(ini.readBytes(kSection, kSong, QByteArray()));
    QVERIFY2(song.startsWith(QStringLiteral("/home/u/M")) && song.endsWith(QStringLiteral("sik/wake.mp3")),
        qPrintable(song));
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 7);

    ini.writeInteger(kSection, kHour, 8);
    ini.writeInteger(kSection, kMinute, 30);
    QCOMPARE(readFile(file), readFile(iniFixture("invalid-utf8.expected.ini")));
}

void TestIniFile::newFileLayout()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");

    IniFile ini(formedPath(dir));
    ini.writeInteger(kSection, kHour, 7);
    ini.writeInteger(kSection, kMinute, 30);
    ini.writeInteger(kSection, kInterval, 15);
    ini.writeBytes(kSection, kSong, "D:\\music\\wake.mp3");

    QCOMPARE(readFile(file), QByteArray("[Prayer]\nHR=7\nMIN=30\nSleep=15\nSong=D:\\music\\wake.mp3\n"));
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 7);
    QCOMPARE(ini.readInteger(kSection, kMinute, 10), 30);
    QCOMPARE(ini.readInteger(kSection, kInterval, 15), 15);
    QCOMPARE(ini.readBytes(kSection, kSong, QByteArray()), QByteArray("D:\\music\\wake.mp3"));

    // A new file is made like any other: 0666 less the umask, not a private temporary file's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(modeOf(file), int(0666 & ~mask));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("VeVazer.ini")});
}

void TestIniFile::writeFollowsSymlink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("real"));
    const QString target = dir.filePath("real/settings.ini");
    const QString link = dir.filePath("VeVazer.ini");
    QVERIFY(writeFile(target, "; mine\n[Prayer]\nHR=7\n"));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(QFile::link(QStringLiteral("real/settings.ini"), link)); // a relative link

    IniFile ini(formedPath(dir));
    QCOMPARE(ini.readInteger(kSection, kHour, 8), 7);
    ini.writeInteger(kSection, kHour, 9);
    ini.writeInteger(kSection, kMinute, 5);

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    QCOMPARE(readFile(target), QByteArray("; mine\n[Prayer]\nHR=9\nMIN=5\n"));
    QCOMPARE(modeOf(target), 0640);
    QCOMPARE(ini.readInteger(kSection, kMinute, 10), 5);
    QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("VeVazer.ini"), QStringLiteral("real")}));
    QCOMPARE(entries(dir.filePath("real")), QStringList{QStringLiteral("settings.ini")});
}

void TestIniFile::refusedWrite_data()
{
    QTest::addColumn<QString>("relativePath"); // the settings path after the directory
    QTest::addColumn<QString>("oldFile");      // the file that must stay as it was
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("fileSizeLimit"); // bytes; 0 for none
    QTest::addColumn<QString>("why");       // after "Unable to write to <path>: ", or none

    // Root may write anywhere, so these refusals do not depend on permissions.
    QTest::newRow("directory part is a file") << QStringLiteral("/plain//VeVazer.ini") << QStringLiteral("plain")
                                              << QStringLiteral("/a.mp3") << 0 << QString();
    QTest::newRow("write fails midway") << QStringLiteral("//VeVazer.ini") << QStringLiteral("VeVazer.ini")
                                        << QString(4000, u'a') << 256 << QString();
    QTest::newRow("line end in value") << QStringLiteral("//VeVazer.ini") << QStringLiteral("VeVazer.ini")
                                       << QStringLiteral("/a\n[X]") << 0
                                       << QStringLiteral("the value holds a line break");
}

void TestIniFile::refusedWrite()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, oldFile);
    QFETCH(QString, value);
    QFETCH(int, fileSizeLimit);
    QFETCH(QString, why);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray oldBytes("[Prayer]\r\nHR=7\r\nSong=/old.mp3\r\n");
    QVERIFY(writeFile(dir.filePath(oldFile), oldBytes));
    const QStringList before = entries(dir.path());
    const QString path = dir.path() + relativePath;

    IniFile ini(path);
    bool threw = false;
    QString message;
    bool limited = true;
    {
        // Nothing is logged while the limit is in force.
        std::optional<FileSizeLimit> limit;
        if (fileSizeLimit > 0) {
            limit.emplace(rlim_t(fileSizeLimit));
            limited = limit->active();
        }
        if (limited) {
            try {
                ini.writeBytes(kSection, kSong, value.toUtf8());
            } catch (const AppError &error) {
                threw = true;
                message = error.text();
            }
        }
    }
    QVERIFY(limited);
    QVERIFY(threw);
    QCOMPARE(message, unableToWrite(path, why));
    QCOMPARE(readFile(dir.filePath(oldFile)), oldBytes);
    QCOMPARE(entries(dir.path()), before);
}

void TestIniFile::byteExactPaths_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("newSong"); // the song when the file has none
    QTest::addColumn<QByteArray>("song");    // the song read and written back
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("Latin-1") << QByteArray(
        "[Prayer]\r\nHR=6\r\nMIN=5\r\nSleep=20\r\nSong=/home/u/M\xFCsik/tone.mp3\r\n")
                             << QByteArray() << QByteArray("/home/u/M\xFCsik/tone.mp3")
                             << QByteArray(
                                    "[Prayer]\r\nHR=7\r\nMIN=30\r\nSleep=15\r\nSong=/home/u/M\xFCsik/tone.mp3\r\n");
    // Big5 trail bytes may be '\\' (0x5C) or ASCII letters; quotes and blanks stay as they stood.
    QTest::newRow("Big5, quoted, with blanks")
        << QByteArray("[Prayer]\nSong = \"/music/\xA5\x5C\xBD\xD2/\xBE\x78 \xC4\xC1.mp3\"  \nHR=6\n") << QByteArray()
        << QByteArray("/music/\xA5\x5C\xBD\xD2/\xBE\x78 \xC4\xC1.mp3")
        << QByteArray("[Prayer]\nSong = \"/music/\xA5\x5C\xBD\xD2/\xBE\x78 \xC4\xC1.mp3\"  \nHR=7\nMIN=30\nSleep=15\n");
    QTest::newRow("Latin-1 written where there was none")
        << QByteArray("[Prayer]\nHR=1\n") << QByteArray("/M\xFCsik/\xE9t\xE9.mp3")
        << QByteArray("/M\xFCsik/\xE9t\xE9.mp3")
        << QByteArray("[Prayer]\nHR=7\nMIN=30\nSleep=15\nSong=/M\xFCsik/\xE9t\xE9.mp3\n");
}

void TestIniFile::byteExactPaths()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, newSong);
    QFETCH(QByteArray, song);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");
    QVERIFY(writeFile(file, before));

    // As the window does it: one snapshot to read, a close-like write sequence.
    const QByteArray read = IniFile::snapshot(formedPath(dir)).readBytes(kSection, kSong, newSong);
    QCOMPARE(read, song);
    IniFile ini(formedPath(dir));
    closeSequence(ini, read);
    QCOMPARE(readFile(file), after);
    QCOMPARE(ini.readBytes(kSection, kSong, QByteArray()), song);
}

void TestIniFile::unchangedValueKeepsItsLine()
{
    // Lines that the writer would put otherwise: the value as it stands is kept.
    const QByteArray before("[Prayer]\r\n  song =  'a b'  \r\nHR = \"7\"\r\nMIN=\t30 \r\nSleep=15");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("VeVazer.ini");
    QVERIFY(writeFile(file, before));

    IniFile ini(formedPath(dir));
    closeSequence(ini, "a b");
    QCOMPARE(readFile(file), before);
    ini.writeBytes(kSection, kSong, "a c");
    QCOMPARE(readFile(file), QByteArray("[Prayer]\r\n  song =  a c\r\nHR = \"7\"\r\nMIN=\t30 \r\nSleep=15"));
}

QTEST_GUILESS_MAIN(TestIniFile)

#include "tst_inifile.moc"
