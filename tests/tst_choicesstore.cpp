// SPDX-License-Identifier: GPL-3.0-or-later
// The choices restored from the settings file and saved to it: the file a
// save writes, byte for byte; what a restore brings back from each kind of
// file, and how a save ends (what it wrote, what stayed, and what it says)
// for each kind of choice; where the program keeps the file.

#include "core/PathParts.h"
#include "core/settings/ChoicesStore.h"
#include "support/Files.h"
#include "support/SettingsFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Checks restore and save of ChoicesStore against real files in a temporary folder. Each data row
// gives the file's bytes beforehand, the test writes them unless they are null, makes a store on
// that path, and compares what comes back or what the file then holds. The interval is kept in the
// file as a number but restored as a position 10 lower. Saving goes hour, minute, interval, song,
// so a failure part way leaves the earlier values new and the later ones old. The rows share one
// folder, so the settings file has to be removed between them.
Q_DECLARE_METATYPE(SaveOutcome::Kind)

class TestChoicesStore : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The settings path as the window forms it: two separators before the name.
    QString path() const { return dir.path() + "//VeVazer.ini"; }

private slots:
    // Qt Test calls this before every test function and again before every data row. Without the
    // removal, a row meant to start with no file would find the one the previous row left.
    void init()
    {
        QVERIFY(dir.isValid());
        QFile::remove(path());
    }

    // The one place the stored file's bytes are written out: a change of
    // the keys, their order or their text fails here first. The tests'
    // expected files (alarmSettings, savedLines) are made from the table of
    // keys, and they must give these bytes too.
    void theFileASaveWrites()
    {
        const QByteArray golden("[Prayer]\nHR=7\nMIN=30\nSleep=15\nSong=/m/wake.mp3\n");
        QCOMPARE(ChoicesStore(path()).save(savedChoices(7, 30, 15, "/m/wake.mp3")).kind, SaveOutcome::Saved);
        QCOMPARE(readFile(path()), golden);
        QCOMPARE(alarmSettings(7, 30, 15, "/m/wake.mp3"), golden);
    }

    // The program's settings file is beside its executable, formed as the
    // folder (ending in a separator), then "/VeVazer.ini".
    void theProgramsFileStandsBesideTheExecutable()
    {
        QCOMPARE(ChoicesStore::besideProgram(), executableDirectory() + "/VeVazer.ini");
        QVERIFY(ChoicesStore::besideProgram().endsWith("//VeVazer.ini"));
        QCOMPARE(QFileInfo(QDir::cleanPath(ChoicesStore::besideProgram())).dir(),
            QFileInfo(QCoreApplication::applicationFilePath()).dir());
    }

    void restore_data()
    {
        QTest::addColumn<QByteArray>("ini"); // null: no file
        QTest::addColumn<QList<qint64>>("indexes");
        QTest::addColumn<QByteArray>("song");

        QTest::newRow("no file") << QByteArray() << QList<qint64>{8, 10, 5} << QByteArray();
        QTest::newRow("empty file") << QByteArray("") << QList<qint64>{8, 10, 5} << QByteArray();
        QTest::newRow("all four") << alarmSettings(7, 30, 25, "/m/wake.mp3") << QList<qint64>{7, 30, 15}
                                  << QByteArray("/m/wake.mp3");
        QTest::newRow("hand-edited: hex, case, blanks, CRLF")
            << QByteArray("; mine\r\n[ prayer ]\r\nhr = 0x0A\r\nMin=$1E\r\nSLEEP = \"20\"\r\n")
            << QList<qint64>{10, 30, 10} << QByteArray();
        QTest::newRow("no numbers") << sectionLine() + keyLine(kHour, "10abc") + keyLine(kMinute, "")
                + keyLine(kInterval, "x")
                                    << QList<qint64>{8, 10, 5} << QByteArray();
        // Positions outside the lists come back as they are: they select nothing.
        QTest::newRow("outside the lists")
            << sectionLine() + keyLine(kHour, "24") + keyLine(kMinute, "-1") + keyLine(kInterval, "5")
            << QList<qint64>{24, -1, -5} << QByteArray();
        QTest::newRow("interval at the bottom of 32 bits")
            << sectionLine() + keyLine(kInterval, "-2147483648") << QList<qint64>{8, 10, -2147483658LL} << QByteArray();
        QTest::newRow("another section") << "[Other]\n" + keyLine(kHour, "3") + keyLine(kSong, "/x.mp3")
                                         << QList<qint64>{8, 10, 5} << QByteArray();
        QTest::newRow("song bytes not UTF-8") << sectionLine() + keyLine(kSong, "/m/M\xFCsik.mp3")
                                              << QList<qint64>{8, 10, 5} << QByteArray("/m/M\xFCsik.mp3");
    }
    void restore()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QList<qint64>, indexes);
        QFETCH(QByteArray, song);
        if (!ini.isNull())
            QVERIFY(writeFile(path(), ini));
        const RestoredChoices restored = ChoicesStore(path()).restore();
        QCOMPARE((QList<qint64>{restored.hourIndex, restored.minuteIndex, restored.intervalIndex}), indexes);
        QCOMPARE(restored.song, song);
        QVERIFY(restored.readable);
    }

    void save_data()
    {
        QTest::addColumn<QByteArray>("before"); // null: no file
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QByteArray>("song");
        QTest::addColumn<SaveOutcome::Kind>("kind");
        QTest::addColumn<QString>("failure"); // %1: the settings path
        QTest::addColumn<QByteArray>("after");

        const QByteArray old = alarmSettings(6, 0, 33, "/m/old.mp3");
        QTest::newRow("new file") << QByteArray() << 7 << 30 << "20" << QByteArray("/m/wake.mp3") << SaveOutcome::Saved
                                  << "" << alarmSettings(7, 30, 20, "/m/wake.mp3");
        QTest::newRow("over the old") << old << 7 << 30 << "20" << QByteArray("/m/wake.mp3") << SaveOutcome::Saved << ""
                                      << alarmSettings(7, 30, 20, "/m/wake.mp3");
        QTest::newRow("nothing selected, no song") << QByteArray() << -1 << -1 << "15" << QByteArray()
                                                   << SaveOutcome::Saved << "" << alarmSettings(-1, -1, 15, "");
        QTest::newRow("typed interval, offered or not") << QByteArray() << 7 << 30 << " 95" << QByteArray()
                                                        << SaveOutcome::Saved << "" << alarmSettings(7, 30, 95, "");
        QTest::newRow("interval no number: hour and minute written")
            << old << 7 << 30 << "" << QByteArray("/m/wake.mp3") << SaveOutcome::IntervalNotANumber
            << "'' is not a valid integer value" << alarmSettings(7, 30, 33, "/m/old.mp3");
        QTest::newRow("interval with a unit")
            << old << 7 << 30 << "20 min" << QByteArray("/m/wake.mp3") << SaveOutcome::IntervalNotANumber
            << "'20 min' is not a valid integer value" << alarmSettings(7, 30, 33, "/m/old.mp3");
        QTest::newRow("song with a line feed: the old one stays")
            << old << 7 << 30 << "20" << QByteArray("/m/wake\nup.mp3") << SaveOutcome::NotStored
            << "The song's name cannot be stored in the settings file %1: it holds a line break. The next start "
               "brings back the song /m/old.mp3"
            << alarmSettings(7, 30, 20, "/m/old.mp3");
        QTest::newRow("song with a carriage return")
            << old << 7 << 30 << "20" << QByteArray("/m/wake\rup.mp3") << SaveOutcome::NotStored
            << "The song's name cannot be stored in the settings file %1: it holds a line break. The next start "
               "brings back the song /m/old.mp3"
            << alarmSettings(7, 30, 20, "/m/old.mp3");
        QTest::newRow("song with a line break, none kept before")
            << QByteArray() << 7 << 30 << "20" << QByteArray("/m/wake\nup.mp3") << SaveOutcome::NotStored
            << "The song's name cannot be stored in the settings file %1: it holds a line break. The next start "
               "brings back no song"
            << sectionLine() + savedLines(savedChoices(7, 30, 20, ""), {}, kSong);
    }
    void save()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, interval);
        QFETCH(QByteArray, song);
        QFETCH(SaveOutcome::Kind, kind);
        QFETCH(QString, failure);
        QFETCH(QByteArray, after);
        if (!before.isNull())
            QVERIFY(writeFile(path(), before));
        ChoicesToSave choices;
        choices.hourIndex = hour;
        choices.minuteIndex = minute;
        choices.intervalText = interval;
        choices.song = song;
        const SaveOutcome saved = ChoicesStore(path()).save(choices);
        QCOMPARE(saved.kind, kind);
        // The message shows the folder and the name with one separator between them.
        QCOMPARE(saved.failure, failure.contains("%1") ? failure.arg(dir.path() + "/VeVazer.ini") : failure);
        QCOMPARE(readFile(path()), after);

        // What was saved comes back.
        if (kind == SaveOutcome::Saved) {
            const RestoredChoices restored = ChoicesStore(path()).restore();
            QCOMPARE(restored.hourIndex, qint64(hour));
            QCOMPARE(restored.minuteIndex, qint64(minute));
            QCOMPARE(restored.song, song);
        }
    }

    // A file that cannot be written: the first write fails, nothing is
    // written, and the failure names the path as formed.
    void saveThatCannotWrite()
    {
        QVERIFY(writeFile(dir.filePath("plain"), "x"));
        const QString inside = dir.filePath("plain") + "//VeVazer.ini";
        const SaveOutcome saved = ChoicesStore(inside).save(savedChoices(7, 30, 20, "/m/wake.mp3"));
        QCOMPARE(saved.kind, SaveOutcome::NotStored);
        QCOMPARE(saved.failure, "Unable to write to " + shownPath(inside));
        QCOMPARE(readFile(dir.filePath("plain")), QByteArray("x"));
    }
};

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(TestChoicesStore)
#include "tst_choicesstore.moc"
