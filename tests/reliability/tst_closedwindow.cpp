// SPDX-License-Identifier: GPL-3.0-or-later
// The program closed while a thread of its own is stuck for good: the song
// restored at start lies in a folder whose file system takes every request
// and answers none (a FUSE server of the test's own, hung halfway), so the
// open times out and leaves its opener waiting there, beyond the reach of
// any signal. The user dismisses the open's box, picks another hour and
// closes the window with Alt+F4: the window goes from the screen, the
// program lets go of the display, its window's thread ends, and the
// settings hold the hour. Once the file system answers (its connection
// ended), the process is gone with the close's exit status.
//
// Real X server (Xvfb, with openbox and with no window manager), real key
// presses (xdotool).

#include "support/ArmedProgram.h"
#include "support/Files.h"
#include "support/HangingFolder.h"
#include "support/SoundServer.h"
#include "support/Waits.h"
#include "support/XServer.h"

#include <QDir>
#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

namespace {

// The threads of process `pid` that have not ended (a zombie's leader has).
QList<qint64> livingThreads(qint64 pid)
{
    QList<qint64> living;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // "tid (name) state ...": the name may hold blanks, the state follows its ')'.
        const QByteArray stat = readFile(tasks + u'/' + tid + QStringLiteral("/stat"));
        const qsizetype close = stat.lastIndexOf(')');
        if (stat == Unreadable || close < 0 || close + 2 >= stat.size())
            continue; // gone meanwhile
        const char state = stat.at(close + 2);
        if (state != 'Z' && state != 'X')
            living << tid.toLongLong();
    }
    return living;
}

QString listed(const QList<qint64> &threads)
{
    QStringList ids;
    for (const qint64 tid : threads)
        ids << QString::number(tid);
    return ids.join(u' ');
}

} // namespace

class TestClosedWindow : public QObject
{
    Q_OBJECT

    SoundServer sound;

private slots:
    void initTestCase() { QVERIFY2(sound.start(), qPrintable(sound.error())); }

    void closeWhileTheOpenerIsStuck_data() { addWindowManagerRows(); }
    void closeWhileTheOpenerIsStuck()
    {
        QFETCH(XServer::WindowManager, windowManager);
        if (::geteuid() != 0)
            QSKIP("a file system that never answers, of the test's own (FUSE), needs root");
        // Before the program starts, so that it sees the mount.
        HangingFolder stalled(HangingFolder::Stall::TakesRequests);
        QVERIFY2(!stalled.path().isEmpty() && !*stalled.error(), stalled.error());
        XServer x;
        QVERIFY2(x.start(windowManager), qPrintable(x.error()));
        const int othersConnected = x.connections();
        QVERIFY(othersConnected >= 0);

        const QByteArray song = stalled.path() + "/wake.mp3";
        ArmedProgram program(alarmSettings(7, 30, 15, song), "UTC", ArmedProgram::ClockMode::SetByHand);
        program.setClock(utc(3, 2, 6, 0, 0));
        // However the test ends, the folder is let go before the program is
        // ended: a program that waits on it could not end before.
        const auto letGo = qScopeGuard([&] { stalled.release(); });
        QVERIFY2(program.start(x, sound), qPrintable(program.error()));
        const qint64 pid = program.processId();

        // The song's open times out: its box, and its opener left waiting.
        QVERIFY2(waitFor([&] { return x.visibleWindows().contains(ReportTitle); }, 40000),
            qPrintable("the open's box did not show; the program said:\n" + program.log()));
        QList<qint64> stuck;
        for (const qint64 tid : livingThreads(pid)) {
            if (tid != pid && waitsInFuse(pid, tid))
                stuck << tid;
        }
        QVERIFY2(stuck.size() == 1, qPrintable("threads waiting on the folder: " + listed(stuck)));
        QVERIFY2(!waitsInFuse(pid, pid), "the window's thread waits on the folder: the test proves nothing");
        const QString box = x.giveKeyboard(ReportTitle);
        QVERIFY2(!box.isEmpty(), "the box does not get the keyboard");
        x.xdotool({"key", "--window", box, "Return"});
        QVERIFY2(waitFor([&] { return !x.visibleWindows().contains(ReportTitle); }, 15000), "the box stayed");

        const QString window = x.giveKeyboard(QStringLiteral("Tovaro"));
        QVERIFY2(!window.isEmpty(), "the window does not get the keyboard");
        // Into the hour list (at 56,8, 65x21).
        x.typeAt(window, 80, 18, QStringLiteral("6"));
        x.xdotool({"key", "--clearmodifiers", "alt+F4"});

        QVERIFY2(waitFor([&] { return !x.visibleWindows().contains(QStringLiteral("Tovaro")); }, 20000),
            "the window stayed on the screen");
        QVERIFY2(waitFor([&] { return x.connections() == othersConnected; }, 20000),
            qPrintable(QStringLiteral("the X server still has %1 connections, %2 before the program")
                           .arg(x.connections())
                           .arg(othersConnected)));
        QVERIFY2(waitFor([&] { return livingThreads(pid) == stuck; }, 20000),
            qPrintable("threads still running: " + listed(livingThreads(pid)) + ", the stuck one: " + listed(stuck)));
        QVERIFY2(waitsInFuse(pid, stuck.constFirst()), "the opener came back: the test proves nothing");
        QCOMPARE(program.settings(), alarmSettings(6, 30, 15, song));

        // The file system goes away: what waited fails, and the process is gone.
        stalled.release();
        QVERIFY2(program.waitForExit(20000), "the program is still there after its file system went away");
        QVERIFY2(program.exitedNormally(), qPrintable(program.log()));
    }
};

QTEST_GUILESS_MAIN(TestClosedWindow)
#include "tst_closedwindow.moc"
