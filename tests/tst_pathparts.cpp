// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PathParts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

// Checks that a path is cut just after its last slash into a directory and a file name, and that
// the running program's own folder comes back as an absolute path in that same form. Qt Test runs
// split() once for each row of split_data().
class TestPathParts : public QObject
{
    Q_OBJECT

private slots:
    void split_data()
    {
        // clang-format off
        QTest::addColumn<QString>("path");
        // Keeps its closing slash; empty when the path has none.
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("absolute") << "/home/ann/music/wake.mp3" << "/home/ann/music/" << "wake.mp3";
        QTest::newRow("no directory") << "wake.mp3" << "" << "wake.mp3";
        QTest::newRow("root") << "/wake.mp3" << "/" << "wake.mp3";
        QTest::newRow("trailing slash") << "/home/ann/" << "/home/ann/" << "";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("cjk name") << QString::fromUtf8("/音樂/起床歌.mp3")
                                  << QString::fromUtf8("/音樂/") << QString::fromUtf8("起床歌.mp3");
        // A colon and a backslash are ordinary characters in a Linux file name.
        QTest::newRow("colon in name") << "/music/06:30 wake.mp3" << "/music/" << "06:30 wake.mp3";
        // The C++ escape yields one backslash: the name is a\b.mp3.
        QTest::newRow("backslash in name") << "/music/a\\b.mp3" << "/music/" << "a\\b.mp3";
        // clang-format on
    }
    void split()
    {
        QFETCH(QString, path);
        QFETCH(QString, directory);
        QFETCH(QString, fileName);
        QCOMPARE(directoryPart(path), directory);
        QCOMPARE(fileNamePart(path), fileName);
        // No slash may be lost or added: "/" and "wake.mp3" rejoin as "/wake.mp3".
        QCOMPARE(directoryPart(path) + fileNamePart(path), path);
    }

    void executableDirectoryHoldsThisProgram()
    {
        const QString dir = executableDirectory();
        QVERIFY(dir.endsWith(u'/'));
        QVERIFY(QFileInfo(dir).isAbsolute());
        // Tied to the test binary's file name: renaming the executable fails this check.
        QVERIFY(QFileInfo::exists(dir + "tst_pathparts"));
    }
};

QTEST_GUILESS_MAIN(TestPathParts)
#include "tst_pathparts.moc"
