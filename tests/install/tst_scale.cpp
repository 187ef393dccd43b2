// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a high-density screen: at 1x, 1.5x and 2x, set either by
// QT_SCALE_FACTOR or by the X resource Xft.dpi as desktops set it, on an X
// server of the test's own. The client area and every control scale
// together, so the window keeps its proportions, each caption still fits its
// control whole, and the icon is drawn at the screen's resolution.

#include "support/XServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/prctl.h>

namespace {

QProcessEnvironment displayEnvironment(const XServer &x, const QString &scaleFactor)
{
    QProcessEnvironment env = x.programEnvironment();
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    env.remove(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"));
    env.remove(QStringLiteral("QT_FONT_DPI"));
    if (!scaleFactor.isEmpty())
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
    return env;
}

QRect toRect(const QJsonValue &value)
{
    const QJsonArray r = value.toArray();
    return QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
}

// A copy of an executable in a folder of its own, so that the settings file
// it reads beside itself is not the build's.
QString copyInto(const QTemporaryDir &dir, const QString &program)
{
    const QString copy = dir.filePath(QFileInfo(program).fileName());
    if (!QFile::copy(program, copy))
        return {};
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return copy;
}

} // namespace

class TestScale : public QObject
{
    Q_OBJECT

private slots:
    void window_data();
    void window();
};

void TestScale::window_data()
{
    QTest::addColumn<QString>("scaleFactor"); // QT_SCALE_FACTOR, none when empty
    QTest::addColumn<int>("dpi");             // Xft.dpi, none when 0
    QTest::addColumn<qreal>("ratio");         // device pixels per window pixel

    QTest::newRow("1x") << QString() << 0 << 1.0;
    QTest::newRow("1.5x by QT_SCALE_FACTOR") << QStringLiteral("1.5") << 0 << 1.5;
    QTest::newRow("2x by QT_SCALE_FACTOR") << QStringLiteral("2") << 0 << 2.0;
    QTest::newRow("1.5x by Xft.dpi 144") << QString() << 144 << 1.5;
    QTest::newRow("2x by Xft.dpi 192") << QString() << 192 << 2.0;
}

void TestScale::window()
{
    QFETCH(QString, scaleFactor);
    QFETCH(int, dpi);
    QFETCH(qreal, ratio);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString shotName = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    QDir().mkpath(QStringLiteral(SHOTS_DIR));
    const QString probe = copyInto(dir, QStringLiteral(SCALE_PROBE));
    QVERIFY(!probe.isEmpty());

    // The window measured from inside, on a display of its own. The display
    // is ready once openbox has shown a window (see XServer); should the
    // probe's window still not be shown (the program arms such a window all
    // the same, but it cannot be measured), the row runs once more on a new
    // display.
    QJsonObject seen;
    std::unique_ptr<XServer> x;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        x.reset(); // the display of a failed attempt goes first
        x = std::make_unique<XServer>();
        QVERIFY2(x->start(), qPrintable(x->error()));
        if (dpi != 0) {
            // Set as a desktop session sets it, once the display is up.
            const QByteArray resource = "Xft.dpi:\t" + QByteArray::number(dpi) + '\n';
            QVERIFY2(x->run(QStringLiteral("xrdb"), {QStringLiteral("-nocpp"), QStringLiteral("-merge")}, resource),
                "xrdb failed (scripts/deps.sh installs x11-xserver-utils)");
            QCOMPARE(x->run(QStringLiteral("xrdb"), {QStringLiteral("-query")}), std::optional(resource));
        }
        QProcess probeRun;
        probeRun.setProcessEnvironment(displayEnvironment(*x, scaleFactor));
        probeRun.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        probeRun.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probeRun.start(probe, {QStringLiteral(SHOTS_DIR "/") + shotName + QStringLiteral(".png")});
        QVERIFY(probeRun.waitForFinished(150000));
        QCOMPARE(probeRun.exitCode(), 0);
        const QByteArray report = probeRun.readAllStandardOutput();
        if (qEnvironmentVariableIsSet("TOVARO_SCALE_REPORT"))
            qInfo().noquote() << report;
        seen = QJsonDocument::fromJson(report).object();
        if (seen.value(QStringLiteral("shown")).toBool())
            break;
        qWarning("attempt %d: the window was not shown on the new display (%s after %d ms)", attempt,
            seen.value(QStringLiteral("exposed")).toBool() ? "exposed, its lists not filled" : "never exposed",
            seen.value(QStringLiteral("waitedMs")).toInt());
    }
    QVERIFY2(seen.value(QStringLiteral("shown")).toBool(), "the window did not show and fill its lists");

    QCOMPARE(seen.value(QStringLiteral("pixelRatio")).toDouble(), ratio);
    // In window pixels the window stays 278 by 132; the screen shows it ratio times as large.
    QCOMPARE(seen.value(QStringLiteral("width")).toInt(), 278);
    QCOMPARE(seen.value(QStringLiteral("height")).toInt(), 132);

    // Every caption whole: its text fits the room its control gives it.
    const QJsonArray captions = seen.value(QStringLiteral("captions")).toArray();
    QVERIFY(captions.size() >= 6 + 24 + 60 + 81); // five labels and the button, and every list entry
    const QJsonObject controls = seen.value(QStringLiteral("controls")).toObject();
    QCOMPARE(controls.size(), 9); // the five labels, the button and the three lists
    const QRect client(0, 0, 278, 132);
    QStringList clipped;
    for (auto it = controls.begin(); it != controls.end(); ++it) {
        const QRect place = toRect(it.value());
        if (!client.contains(place))
            clipped << it.key() + QStringLiteral(" runs out of the window");
        // A label sizes itself to its caption: it must not run into another control.
        for (auto other = controls.begin(); other != controls.end(); ++other) {
            if (other != it && it.key().startsWith(u"Label") && place.intersects(toRect(other.value())))
                clipped << it.key() + QStringLiteral(" runs into ") + other.key();
        }
    }
    for (const QJsonValue &value : captions) {
        const QJsonObject c = value.toObject();
        const int width = c.value(QStringLiteral("textWidth")).toInt();
        const int ink = c.value(QStringLiteral("inkHeight")).toInt();
        const int roomWidth = c.value(QStringLiteral("roomWidth")).toInt();
        const int roomHeight = c.value(QStringLiteral("roomHeight")).toInt();
        if (width > roomWidth || ink > roomHeight) {
            clipped << QStringLiteral("%1 \"%2\": text %3x%4 in %5x%6")
                           .arg(c.value(QStringLiteral("name")).toString(), c.value(QStringLiteral("text")).toString())
                           .arg(width)
                           .arg(ink)
                           .arg(roomWidth)
                           .arg(roomHeight);
        }
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));

    // The icon is drawn for the screen, not enlarged from a small picture.
    QCOMPARE(seen.value(QStringLiteral("iconPixels")).toInt(), qRound(32 * ratio));

    // The program itself: its window takes 278 by 132 window pixels times the ratio on the screen.
    const QString program = copyInto(dir, QStringLiteral(TOVARO_PROGRAM));
    QVERIFY(!program.isEmpty());
    QProcess run;
    run.setProcessEnvironment(displayEnvironment(*x, scaleFactor));
    run.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(program, {});
    QVERIFY(run.waitForStarted(10000));
    QByteArray id;
    const QStringList search{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
        QStringLiteral("^Tovaro$")};
    QTRY_VERIFY_WITH_TIMEOUT(
        !(id = x->run(QStringLiteral("xdotool"), search).value_or(QByteArray()).trimmed()).isEmpty(), 30000);
    const QByteArray geometry
        = x->run(QStringLiteral("xdotool"),
               {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(id)})
              .value_or(QByteArray());
    const QByteArray expected = "WIDTH=" + QByteArray::number(qRound(278 * ratio))
        + "\nHEIGHT=" + QByteArray::number(qRound(132 * ratio)) + '\n';
    QVERIFY2(geometry.contains(expected), geometry.constData());
    // Its place is not scaled: the frame's corner stays at 385,125 screen
    // pixels, so the window (inside the frame's border and title bar) starts
    // a little right of and below it.
    int left = -1, top = -1;
    for (const QByteArray &line : geometry.split('\n')) {
        if (line.startsWith("X="))
            left = line.mid(2).toInt();
        else if (line.startsWith("Y="))
            top = line.mid(2).toInt();
    }
    QVERIFY2(left >= 385 && left < 385 + 20 * ratio && top >= 125 && top < 125 + 50 * ratio, geometry.constData());
    // The window manager gets the icon at the screen's resolution too.
    const QByteArray icons = x->run(QStringLiteral("xprop"),
                                  {QStringLiteral("-id"), QString::fromLatin1(id), QStringLiteral("_NET_WM_ICON")})
                                 .value_or(QByteArray());
    const QByteArray sharpest
        = "Icon (" + QByteArray::number(qRound(32 * ratio)) + " x " + QByteArray::number(qRound(32 * ratio)) + "):";
    QVERIFY2(icons.contains(sharpest), icons.left(200).constData());
    run.terminate();
    QVERIFY(run.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestScale)
#include "tst_scale.moc"
