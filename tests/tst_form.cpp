#include "platform/ErrorReport.h"
#include "platform/FileChooser.h"
#include "platform/PathParts.h"
#include "support/SinkRecorder.h"
#include "ui/DiVado.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

const QString Tone = QStringLiteral(TOVARO_TEST_DATA "/tone.mp3");
const QString TextFile = QStringLiteral(TOVARO_TEST_DATA "/not-a-song.txt");

LocalTime at(int hour, int minute, int second = 0)
{
    return 20000 * MsecsPerDay + hour * MsecsPerHour + minute * MsecsPerMinute + second * 1000;
}

class HandClock : public Clock
{
public:
    LocalTime now() override { return time; }
    LocalTime time = at(6, 0);
};

class RecordingReporter : public ErrorReporter
{
public:
    void report(const QString &failure) override { reports << failure; }
    QStringList reports;
};

// Answers the file dialog from a script: a path confirms it, nullopt cancels.
class ScriptedChooser : public FileChooser
{
public:
    bool execute(QWidget *) override
    {
        startNames << FileName;
        if (answers.isEmpty())
            return false;
        const std::optional<QString> answer = answers.takeFirst();
        if (!answer)
            return false;
        FileName = *answer;
        return true;
    }
    QList<std::optional<QString>> answers;
    QStringList startNames;
};

QStringList items(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

QStringList numbers(int from, int to)
{
    QStringList out;
    for (int n = from; n <= to; ++n)
        out << QString::number(n);
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestForm : public QObject
{
    Q_OBJECT

    HandClock clock;
    RecordingReporter reporter;
    ScriptedChooser chooser;
    std::unique_ptr<TForm1> form;

    TForm1 &start()
    {
        form = std::make_unique<TForm1>(FormServices{clock, reporter, chooser});
        form->show();
        if (!QTest::qWaitForWindowActive(form.get()))
            qFatal("the window never became active");
        return *form;
    }
    QLabel *status() const { return form->findChild<QLabel *>("Label1"); }
    QPushButton *chooseButton() const { return form->findChild<QPushButton *>("btbChoose"); }
    QString settingsFile() const { return QDir::cleanPath(TForm1::settingsPath()); }

private slots:
    void init()
    {
        QFile::remove(settingsFile());
        clock.time = at(6, 0);
        reporter.reports.clear();
        chooser = ScriptedChooser();
    }
    void cleanup()
    {
        form.reset();
        QFile::remove(settingsFile());
    }

    void settingsFileStandsBesideTheExecutable()
    {
        QCOMPARE(TForm1::settingsPath(), executableDirectory() + "/VeVazer.ini");
        QVERIFY(TForm1::settingsPath().endsWith("//VeVazer.ini"));
        QCOMPARE(QFileInfo(settingsFile()).dir(), QFileInfo(QCoreApplication::applicationFilePath()).dir());
    }

    void firstActivationFillsListsOnce()
    {
        TForm1 &f = start();
        QCOMPARE(items(f.cmbHR()), numbers(0, 23));
        QCOMPARE(items(f.cmbMIN()), numbers(0, 59));
        QCOMPARE(items(f.cmbSleep()), numbers(10, 90));

        // Another window takes the focus and gives it back: nothing is added.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QCOMPARE(f.cmbHR()->count(), 24);
        QCOMPARE(f.cmbMIN()->count(), 60);
        QCOMPARE(f.cmbSleep()->count(), 81);
    }

    void startsWaitingWithFocusOnChoose()
    {
        TForm1 &f = start();
        QVERIFY(!f.Alarm.AlarmFired);
        QCOMPARE(f.Alarm.ReRingCount, 0);
        QCOMPARE(f.Alarm.LastRingTime, LocalTime(0));
        QCOMPARE(QApplication::focusWidget(), chooseButton());
        QVERIFY(!f.TimerRing.isActive());
        QCOMPARE(f.TimerRing.interval(), 1000);
        QCOMPARE(f.TimerRing.timerType(), Qt::PreciseTimer);
        for (QComboBox *box : {f.cmbHR(), f.cmbMIN(), f.cmbSleep()}) {
            QVERIFY(box->isEditable());
            QCOMPARE(box->insertPolicy(), QComboBox::NoInsert);
        }
    }

    void windowDefinition()
    {
        TForm1 &f = start();
        QCOMPARE(f.windowTitle(), QString("Tovaro"));
        QCOMPARE(f.pos(), QPoint(385, 125));
        QCOMPARE(f.size(), QSize(278, 132));
        QCOMPARE(f.minimumSize(), f.maximumSize());
        const Qt::WindowFlags flags = f.windowFlags();
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);

        const struct { const char *name; QRect rect; } controls[] = {
            {"btbChoose", {160, 8, 75, 25}}, {"cmbHR", {56, 8, 65, 21}},
            {"cmbMIN", {56, 40, 65, 21}},    {"cmbSleep", {56, 72, 65, 21}},
        };
        for (const auto &c : controls)
            QCOMPARE(f.findChild<QWidget *>(c.name)->geometry(), c.rect);
        const struct { const char *name; QPoint pos; const char *caption; } labels[] = {
            {"Label1", {8, 104}, ""},         {"Label2", {14, 13}, " 時："},
            {"Label3", {17, 45}, "分："},     {"Label4", {7, 76}, "防賴床："},
            {"Label5", {124, 75}, "分"},
        };
        for (const auto &l : labels) {
            auto *label = f.findChild<QLabel *>(l.name);
            QCOMPARE(label->pos(), l.pos);
            if (qstrcmp(l.name, "Label1") != 0)
                QCOMPARE(label->text(), QString::fromUtf8(l.caption));
            // The caption fits its label whole.
            QVERIFY(label->width() >= label->sizeHint().width());
        }
        QCOMPARE(chooseButton()->text(), QString::fromUtf8("選歌"));

        // Tab order: the button, hour, minute, interval.
        QWidget *w = chooseButton();
        QStringList chain;
        for (int i = 0; i < 4; ++i) {
            chain << w->objectName();
            do
                w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus) || w->parentWidget() != &f);
        }
        QCOMPARE(chain, QStringList({"btbChoose", "cmbHR", "cmbMIN", "cmbSleep"}));
    }

    void enterAndSpacePressChoose_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
        QTest::newRow("space") << int(Qt::Key_Space);
    }
    void enterAndSpacePressChoose()
    {
        QFETCH(int, key);
        start();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(chooser.startNames.size(), 1);
        QCOMPARE(status()->text(), QString::fromUtf8("請選擇一首mp3"));
    }

    void chooseSong()
    {
        TForm1 &f = start();
        QCOMPARE(status()->text(), QString::fromUtf8("請選擇曲目"));

        // First use, cancelled: no song, the tick stays off.
        chooser.answers = {std::nullopt};
        f.btbChooseClick();
        QCOMPARE(status()->text(), QString::fromUtf8("請選擇一首mp3"));
        QVERIFY(!f.TimerRing.isActive());

        // A song: its name on the status line, open and silent, the tick on.
        chooser.answers = {Tone};
        f.btbChooseClick();
        QCOMPARE(status()->text(), QString::fromUtf8("選擇檔案為: tone.mp3"));
        QCOMPARE(f.MP.FileName, Tone);
        QVERIFY(f.MP.isOpen());
        QCOMPARE(f.MP.mode(), int(ModeStopped));
        QVERIFY(f.TimerRing.isActive());

        // Cancelled with a song chosen: the same song again, the tick still on.
        chooser.answers = {std::nullopt};
        f.btbChooseClick();
        QCOMPARE(f.MP.FileName, Tone);
        QVERIFY(f.MP.isOpen());
        QVERIFY(f.TimerRing.isActive());
        QVERIFY(reporter.reports.isEmpty());

        // The dialog starts with the file last confirmed in it.
        QCOMPARE(chooser.startNames, QStringList({"", "", Tone}));
    }

    void choosingAFileThatIsNoSong_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("text file") << TextFile << "not-a-song.txt";
        QTest::newRow("missing file") << QString(TOVARO_TEST_DATA "/no-such-song.mp3") << "no-such-song.mp3";
    }
    void choosingAFileThatIsNoSong()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        TForm1 &f = start();
        chooser.answers = {Tone, path};
        f.btbChooseClick();
        QVERIFY(f.TimerRing.isActive());

        f.btbChooseClick();
        QCOMPARE(reporter.reports.size(), 1);
        QVERIFY2(reporter.reports.first().contains(name), qPrintable(reporter.reports.first()));
        QCOMPARE(status()->text(), QString::fromUtf8("選擇檔案為: ") + name);
        QCOMPARE(f.MP.FileName, path);
        QVERIFY(!f.MP.isOpen());
        // The tick keeps the state it had; with no song open it treats the
        // player as silent and reports the failing play once.
        QVERIFY(f.TimerRing.isActive());
        f.cmbHR()->setEditText("6");
        f.cmbMIN()->setEditText("0");
        for (int i = 0; i < 5; ++i)
            f.TimerRingTimer();
        QCOMPARE(reporter.reports.size(), 2);
        QCOMPARE(reporter.reports.last(), QString("No MCI device open"));
    }

    void aFailingTickIsReportedOnce()
    {
        TForm1 &f = start();
        chooser.answers = {Tone};
        f.btbChooseClick();
        f.cmbHR()->setEditText("7 ");
        for (int i = 0; i < 10; ++i)
            f.TimerRingTimer();
        QCOMPARE(reporter.reports, QStringList{"'7 ' is not a valid integer value"});

        // Once the box is right again, a new failure is reported again.
        f.cmbHR()->setEditText("7");
        f.TimerRingTimer();
        f.cmbHR()->setEditText("x");
        f.TimerRingTimer();
        f.TimerRingTimer();
        QCOMPARE(reporter.reports.size(), 2);
    }

    void aTickRingsTheSongOnTheSink()
    {
        TForm1 &f = start();
        chooser.answers = {Tone};
        f.btbChooseClick();
        f.cmbHR()->setCurrentIndex(7);
        f.cmbMIN()->setCurrentIndex(30);
        clock.time = at(7, 29, 59);
        f.TimerRingTimer();
        QCOMPARE(f.MP.mode(), int(ModeStopped));

        SinkRecorder recorder;
        recorder.start();
        clock.time = at(7, 30, 0);
        const auto asked = std::chrono::steady_clock::now();
        // The running timer makes the tick.
        QTRY_COMPARE_WITH_TIMEOUT(f.MP.mode(), int(ModePlaying), 2500);
        QVERIFY(f.Alarm.AlarmFired);
        QCOMPARE(f.Alarm.LastRingTime, at(7, 30, 0));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstSoundAfter(asked).has_value(), 3000);
        recorder.stop();
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
