#include "core/PathParts.h"
#include "media/MediaPlayer.h"
#include "platform/ErrorReport.h"
#include "platform/FileChooser.h"
#include "support/FakeServices.h"
#include "support/SinkRecorder.h"
#include "ui/DiVado.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Tone = QStringLiteral(TOVARO_TEST_DATA "/tone.mp3");
const QString TextFile = QStringLiteral(TOVARO_TEST_DATA "/not-a-song.txt");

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

// Keeps events of one type from reaching the object it watches.
class EventSwallower : public QObject
{
public:
    explicit EventSwallower(QEvent::Type type) : m_type(type) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != m_type)
            return false;
        ++swallowed;
        return true;
    }
    int swallowed = 0;

private:
    QEvent::Type m_type;
};

} // namespace

class TestForm : public QObject
{
    Q_OBJECT

    HandClock clock;
    RecordingReporter reporter;
    ScriptedChooser chooser;
    std::unique_ptr<MediaPlayer> player; // a new one with each window, as the program has
    std::unique_ptr<TForm1> form;

    TForm1 &start()
    {
        form.reset();
        player = std::make_unique<MediaPlayer>();
        form = std::make_unique<TForm1>(FormServices{clock, reporter, chooser, *player});
        form->show();
        if (!QTest::qWaitForWindowActive(form.get()))
            qFatal("the window never became active");
        return *form;
    }
    // The window shown as when the window manager never hands it the focus:
    // the window gets no activation event.
    TForm1 &startWithoutActivation(QObject &noActivation)
    {
        form.reset();
        player = std::make_unique<MediaPlayer>();
        form = std::make_unique<TForm1>(FormServices{clock, reporter, chooser, *player});
        form->installEventFilter(&noActivation);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qFatal("the window never showed");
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

    // The first activation arms the alarm even when the window is never
    // activated; a window started minimised arms at its first restore.
    void armsWithoutActivation()
    {
        writeFile(settingsFile(), "[Prayer]\nHR=7\nMIN=30\nSleep=25\nSong=" + Tone.toUtf8() + "\n");
        EventSwallower noActivation(QEvent::WindowActivate);
        TForm1 &f = startWithoutActivation(noActivation);
        QTRY_VERIFY(f.TimerRing.isActive());
        QVERIFY(noActivation.swallowed > 0);
        QCOMPARE(f.cmbHR()->count(), 24);
        QCOMPARE(f.cmbHR()->currentText(), QString("7"));
        QVERIFY(f.MP.isOpen());

        // Activated later, it adds nothing.
        f.removeEventFilter(&noActivation);
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QCOMPARE(f.cmbHR()->count(), 24);
        QVERIFY(reporter.reports.isEmpty());
    }
    // Shown but neither activated nor exposed (on another workspace, or lost
    // by a window manager still starting): armed a moment later all the same.
    void armsWhenShownButNeverExposed()
    {
        writeFile(settingsFile(), "[Prayer]\nHR=7\nMIN=30\nSleep=25\nSong=" + Tone.toUtf8() + "\n");
        EventSwallower noActivation(QEvent::WindowActivate);
        EventSwallower noExpose(QEvent::Expose);
        form.reset();
        player = std::make_unique<MediaPlayer>();
        form = std::make_unique<TForm1>(FormServices{clock, reporter, chooser, *player});
        form->installEventFilter(&noActivation);
        form->show();
        // Filters run last installed first: this one comes before the window's own.
        form->windowHandle()->installEventFilter(&noExpose);
        QTest::qWait(300);
        QCOMPARE(form->cmbHR()->count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(form->TimerRing.isActive(), 3000);
        QVERIFY(noExpose.swallowed > 0);
        QCOMPARE(form->cmbHR()->currentText(), QString("7"));
    }
    void startedMinimisedArmsAtFirstRestore()
    {
        writeFile(settingsFile(), "[Prayer]\nHR=7\nMIN=30\nSleep=25\nSong=" + Tone.toUtf8() + "\n");
        form.reset();
        player = std::make_unique<MediaPlayer>();
        form = std::make_unique<TForm1>(FormServices{clock, reporter, chooser, *player});
        form->showMinimized();
        QTest::qWait(1500); // longer than a shown window waits to be exposed
        QCOMPARE(form->cmbHR()->count(), 0);
        QVERIFY(!form->TimerRing.isActive());

        form->showNormal();
        QTRY_VERIFY(form->TimerRing.isActive());
        QCOMPARE(form->cmbHR()->count(), 24);
        QCOMPARE(form->cmbHR()->currentText(), QString("7"));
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

        const struct
        {
            const char *name;
            QRect rect;
        } controls[] = {
            {"btbChoose", {160, 8, 75, 25}},
            {"cmbHR", {56, 8, 65, 21}},
            {"cmbMIN", {56, 40, 65, 21}},
            {"cmbSleep", {56, 72, 65, 21}},
        };
        for (const auto &c : controls)
            QCOMPARE(f.findChild<QWidget *>(c.name)->geometry(), c.rect);
        const struct
        {
            const char *name;
            QPoint pos;
            const char *caption;
        } labels[] = {
            {"Label1", {8, 104}, ""},
            {"Label2", {14, 13}, " 時："},
            {"Label3", {17, 45}, "分："},
            {"Label4", {7, 76}, "防賴床："},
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
        QCOMPARE(f.MP.FileName, QFile::encodeName(Tone));
        QVERIFY(f.MP.isOpen());
        QCOMPARE(f.MP.mode(), int(ModeStopped));
        QVERIFY(f.TimerRing.isActive());

        // Cancelled with a song chosen: the same song again, the tick still on.
        chooser.answers = {std::nullopt};
        f.btbChooseClick();
        QCOMPARE(f.MP.FileName, QFile::encodeName(Tone));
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
        QCOMPARE(f.MP.FileName, QFile::encodeName(path));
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

    // What the user types into a list selects the first entry that begins
    // with it at once, so a close right after typing saves it. A text that
    // no entry begins with selects nothing: it rings in this run, and the
    // close saves no position (-1).
    void typedValueIsSaved_data()
    {
        // clang-format off
        QTest::addColumn<QString>("box");
        QTest::addColumn<QList<int>>("keys"); // a key, or a character
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("completed"); // the selected rest of the field
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("saved");

        const QList<int> backspace{int(Qt::Key_Backspace)};
        QTest::newRow("hour 6") << "cmbHR" << QList<int>{'6'} << "6" << "" << 6 << QByteArray("HR=6");
        QTest::newRow("hour 9") << "cmbHR" << QList<int>{'9'} << "9" << "" << 9 << QByteArray("HR=9");
        QTest::newRow("hour 23") << "cmbHR" << QList<int>{'2', '3'} << "23" << "" << 23 << QByteArray("HR=23");
        QTest::newRow("minute 45") << "cmbMIN" << QList<int>{'4', '5'} << "45" << "" << 45 << QByteArray("MIN=45");
        QTest::newRow("interval 1 completes to 10")
            << "cmbSleep" << QList<int>{'1'} << "10" << "0" << 0 << QByteArray("Sleep=10");
        QTest::newRow("interval 1 then 5") << "cmbSleep" << QList<int>{'1', '5'} << "15" << "" << 5
                                          << QByteArray("Sleep=15");
        QTest::newRow("interval 1, completion deleted")
            << "cmbSleep" << (QList<int>{'1'} + backspace) << "1" << "" << 0 << QByteArray("Sleep=1");
        QTest::newRow("hour 07: no entry begins so") << "cmbHR" << QList<int>{'0', '7'} << "07" << "" << -1
                                                     << QByteArray("HR=-1");
        QTest::newRow("hour 24: no entry begins so") << "cmbHR" << QList<int>{'2', '4'} << "24" << "" << -1
                                                     << QByteArray("HR=-1");
        QTest::newRow("hour cleared") << "cmbHR" << backspace << "" << "" << -1 << QByteArray("HR=-1");
        // clang-format on
    }
    void typedValueIsSaved()
    {
        QFETCH(QString, box);
        QFETCH(QList<int>, keys);
        QFETCH(QString, shown);
        QFETCH(QString, completed);
        QFETCH(int, index);
        QFETCH(QByteArray, saved);
        writeFile(settingsFile(), "[Prayer]\nHR=8\nMIN=10\nSleep=15\n");
        TForm1 &f = start();
        auto *list = f.findChild<QComboBox *>(box);

        // Click into the field, select all, type.
        QTest::mouseClick(list->lineEdit(), Qt::LeftButton);
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        for (int key : keys) {
            if (key < 0x100)
                QTest::keyClicks(list, QString(QChar(key)));
            else
                QTest::keyClick(list, Qt::Key(key));
        }
        QCOMPARE(list->currentText(), shown);
        QCOMPARE(list->lineEdit()->selectedText(), completed);
        QCOMPARE(list->currentIndex(), index);

        // Closed at once: nothing else ends the editing.
        QVERIFY(f.close());
        QVERIFY(readAll(settingsFile()).contains("\n" + saved + "\n"));
        QVERIFY(reporter.reports.isEmpty());
    }

    // A failure that comes back is shown again once something went right in
    // between, even inside the first report's own event loop; a report that
    // could not be shown (another box was up) is tried again.
    void aFailureThatComesBackIsReportedAgain()
    {
        const QString failure = "'7 ' is not a valid integer value";
        TForm1 &f = start();
        chooser.answers = {Tone};
        f.btbChooseClick();
        f.cmbHR()->setEditText("7 ");
        reporter.whileShown = [&] {
            reporter.whileShown = nullptr;
            f.cmbHR()->setEditText("7");
            f.TimerRingTimer(); // goes right
            f.cmbHR()->setEditText("7 ");
        };
        f.TimerRingTimer();
        f.TimerRingTimer();
        QCOMPARE(reporter.reports, QStringList({failure, failure}));

        // Not shown while another report is up: shown at the next tick.
        reporter.reports.clear();
        f.cmbHR()->setEditText("7");
        f.TimerRingTimer();
        f.cmbHR()->setEditText("7 ");
        reporter.busy = true;
        f.TimerRingTimer();
        reporter.busy = false;
        QVERIFY(reporter.reports.isEmpty());
        f.TimerRingTimer();
        f.TimerRingTimer();
        QCOMPARE(reporter.reports, QStringList{failure});
    }

    // A song's name is shown as text, never as markup, and a very long one
    // is cut short in the middle; the stored path stays whole.
    void songNameIsShownAsText()
    {
        const QString markup = "<font color=red size=5><b>ALARM DISABLED.mp3";
        const QString longName = QString(2'000'000, u'a') + ".mp3";
        TForm1 &f = start();
        chooser.answers = {"/nonexistent/" + markup, "/nonexistent/" + longName};

        f.btbChooseClick();
        const QString shown = QString::fromUtf8("選擇檔案為: ") + markup;
        QCOMPARE(status()->text(), shown);
        QCOMPARE(status()->textFormat(), Qt::PlainText);
        // Laid out as text: as wide as the text with its tags.
        QVERIFY(status()->width() >= status()->fontMetrics().horizontalAdvance(shown));

        f.btbChooseClick();
        const QString text = status()->text();
        QVERIFY(text.size() <= QString::fromUtf8("選擇檔案為: ").size() + 80);
        QVERIFY2(text.startsWith(QString::fromUtf8("選擇檔案為: aaaa")) && text.endsWith("aaa.mp3"), qPrintable(text));
        QCOMPARE(f.MP.FileName.size(), qsizetype(QString("/nonexistent/").size() + longName.size()));
        QCOMPARE(reporter.reports.size(), 2); // neither file exists
    }

    // --- Settings: restored at the first activation, saved at close ---

    void restoreAtActivation_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("songName"); // empty: no song
        QTest::addColumn<bool>("armed");
        QTest::addColumn<int>("reports");

        QTest::newRow("no settings file") << QByteArray() << QStringList({"8", "10", "15"}) << QString() << false << 0;
        QTest::newRow("stored choices and song")
            << QByteArray("[Prayer]\nHR=7\nMIN=30\nSleep=25\nSong=" TOVARO_TEST_DATA "/tone.mp3\n")
            << QStringList({"7", "30", "25"}) << "tone.mp3" << true << 0;
        QTest::newRow("hand-edited: hex, case, blanks, CRLF")
            << QByteArray("; mine\r\n[ prayer ]\r\nhr = 0x0A\r\nMin=$1E\r\nSLEEP = \"20\"\r\n")
            << QStringList({"10", "30", "20"}) << QString() << false << 0;
        QTest::newRow("values that are no numbers take the defaults")
            << QByteArray("[Prayer]\nHR=10abc\nMIN=\nSleep=x\n") << QStringList({"8", "10", "15"}) << QString() << false
            << 0;
        QTest::newRow("values outside the lists leave them empty")
            << QByteArray("[Prayer]\nHR=24\nMIN=-1\nSleep=5\n") << QStringList({"", "", ""}) << QString() << false << 0;
        QTest::newRow("interval far below the list")
            << QByteArray("[Prayer]\nSleep=-2147483648\n") << QStringList({"8", "10", ""}) << QString() << false << 0;
        QTest::newRow("song deleted since")
            << QByteArray("[Prayer]\nHR=7\nMIN=30\nSleep=15\nSong=/nonexistent/gone.mp3\n")
            << QStringList({"7", "30", "15"}) << "gone.mp3" << false << 1;
        QTest::newRow("not a song") << QByteArray("[Prayer]\nSong=" TOVARO_TEST_DATA "/not-a-song.txt\n")
                                    << QStringList({"8", "10", "15"}) << "not-a-song.txt" << false << 1;
    }
    void restoreAtActivation()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, boxes);
        QFETCH(QString, songName);
        QFETCH(bool, armed);
        QFETCH(int, reports);
        if (!ini.isNull())
            writeFile(settingsFile(), ini);

        TForm1 &f = start();
        QCOMPARE(
            QStringList({f.cmbHR()->currentText(), f.cmbMIN()->currentText(), f.cmbSleep()->currentText()}), boxes);
        for (QComboBox *box : {f.cmbHR(), f.cmbMIN(), f.cmbSleep()})
            QCOMPARE(box->currentIndex(), box->currentText().isEmpty() ? -1 : box->findText(box->currentText()));
        QCOMPARE(reporter.reports.size(), reports);
        if (songName.isEmpty()) {
            QCOMPARE(status()->text(), QString::fromUtf8("請選擇曲目"));
            QVERIFY(f.MP.FileName.isEmpty());
        } else {
            QCOMPARE(status()->text(), QString::fromUtf8("選擇檔案為: ") + songName);
            QCOMPARE(fileNamePart(QFile::decodeName(f.MP.FileName)), songName);
        }
        QCOMPARE(f.MP.isOpen(), armed);
        QCOMPARE(f.TimerRing.isActive(), armed);
        if (armed)
            QCOMPARE(f.MP.mode(), int(ModeStopped));
    }

    // A song path is the file system's bytes, whatever their encoding: it
    // opens as it is, and a close writes the Song line back untouched. A
    // path holding a NUL byte is refused, even where the part before it
    // names a song.
    void songPathIsKeptByteForByte_data()
    {
        QTest::addColumn<QByteArray>("folder"); // made in a temporary folder, tone.mp3 copied in
        QTest::addColumn<QByteArray>("song");   // below the temporary folder
        QTest::addColumn<bool>("armed");
        QTest::newRow("Latin-1 folder") << QByteArray("M\xFCsik") << QByteArray("M\xFCsik/tone.mp3") << true;
        QTest::newRow("Big5 name, missing") << QByteArray() << QByteArray("\xA6\xAD\xC1\xE7.mp3") << false;
        QTest::newRow("NUL byte") << QByteArray("songs") << QByteArray("songs/tone.mp3\0.txt", 19) << false;
    }
    void songPathIsKeptByteForByte()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, song);
        QFETCH(bool, armed);
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path()) + '/';
        // Qt's file names are text: the folder and the copy are made by their bytes.
        const QByteArray copy = base + folder + "/tone.mp3";
        if (!folder.isEmpty()) {
            QVERIFY(::mkdir((base + folder).constData(), 0755) == 0);
            const QByteArray bytes = readAll(Tone);
            const int fd = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
            ::close(fd);
        }
        const auto removeCopy = qScopeGuard([&] {
            ::unlink(copy.constData());
            ::rmdir((base + folder).constData());
        });
        const QByteArray ini = "[Prayer]\nHR=7\nMIN=30\nSleep=15\nSong=" + base + song + "\n";
        writeFile(settingsFile(), ini);

        TForm1 &f = start();
        QCOMPARE(f.MP.FileName, base + song);
        QCOMPARE(f.MP.isOpen(), armed);
        QCOMPARE(reporter.reports.size(), armed ? 0 : 1);
        QVERIFY(f.close());
        QCOMPARE(readAll(settingsFile()), ini);
    }

    // A song setting is a local file path: a URL, or a playlist that lists
    // one, fails to open like a missing file and never reaches the network.
    void songSettingNeverReachesTheNetwork_data()
    {
        QTest::addColumn<bool>("playlist");
        QTest::newRow("URL") << false;
        QTest::newRow("playlist listing a URL") << true;
    }
    void songSettingNeverReachesTheNetwork()
    {
        QFETCH(bool, playlist);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(listener.serverPort()) + "/wake.mp3";
        QTemporaryDir dir;
        QByteArray song = url;
        if (playlist) {
            song = dir.filePath("wake.m3u").toUtf8();
            writeFile(QString::fromUtf8(song), "#EXTM3U\n" + url + "\n");
        }
        writeFile(settingsFile(), "[Prayer]\nSong=" + song + "\n");

        TForm1 &f = start();
        QCOMPARE(reporter.reports.size(), 1);
        QVERIFY(!f.MP.isOpen());
        QVERIFY(!f.TimerRing.isActive());
        QTest::qWait(500);
        QVERIFY(!listener.hasPendingConnections());
        QVERIFY(!listener.waitForNewConnection(200));
    }

    void closeSavesTheChoices()
    {
        TForm1 &f = start();
        chooser.answers = {Tone};
        f.btbChooseClick();
        f.cmbHR()->setCurrentIndex(7);
        f.cmbMIN()->setCurrentIndex(30);
        f.cmbSleep()->setCurrentIndex(5);
        f.MP.play();
        QCOMPARE(f.MP.mode(), int(ModePlaying));

        QVERIFY(f.close());
        QVERIFY(!f.isVisible());
        QVERIFY(!f.MP.isOpen()); // the song stopped
        QCOMPARE(f.SavedSong, QFile::encodeName(Tone));
        QCOMPARE(readAll(settingsFile()), "[Prayer]\nHR=7\nMIN=30\nSleep=15\nSong=" + Tone.toUtf8() + "\n");
        QVERIFY(reporter.reports.isEmpty());
    }

    void closeWithoutSongKeepsOtherSettings()
    {
        writeFile(settingsFile(), "; alarm\n[Other]\nx=1\n\n[Prayer]\nHR=6\nSong=/gone.mp3\nNote=mine\n");
        TForm1 &f = start();
        QCOMPARE(reporter.reports.size(), 1); // the song is gone
        f.cmbMIN()->setCurrentIndex(-1);
        QVERIFY(f.close());
        QCOMPARE(readAll(settingsFile()),
            "; alarm\n[Other]\nx=1\n\n[Prayer]\nHR=6\nSong=/gone.mp3\nNote=mine\nMIN=-1\nSleep=15\n");

        QFile::remove(settingsFile());
        start();
        QVERIFY(form->close());
        QCOMPARE(readAll(settingsFile()), "[Prayer]\nHR=8\nMIN=10\nSleep=15\nSong=\n");
    }

    void closeWithAnEmptyIntervalStaysOpenAndKeepsRinging()
    {
        writeFile(settingsFile(), "[Prayer]\nHR=6\nMIN=0\nSleep=33\nSong=" + Tone.toUtf8() + "\n");
        TForm1 &f = start();
        QVERIFY(f.TimerRing.isActive());
        f.cmbHR()->setCurrentIndex(7);
        f.cmbMIN()->setCurrentIndex(30);
        f.cmbSleep()->setEditText("");

        QVERIFY(!f.close());
        QVERIFY(f.isVisible());
        QCOMPARE(reporter.reports, QStringList{"'' is not a valid integer value"});
        QCOMPARE(readAll(settingsFile()), "[Prayer]\nHR=7\nMIN=30\nSleep=33\nSong=" + Tone.toUtf8() + "\n");

        // The song was opened again, so the alarm still rings.
        QVERIFY(f.MP.isOpen());
        QVERIFY(f.TimerRing.isActive());
        f.cmbSleep()->setEditText("20");
        clock.time = at(7, 30);
        f.TimerRingTimer();
        QCOMPARE(f.MP.mode(), int(ModePlaying));
        QVERIFY(f.Alarm.AlarmFired);

        // Corrected, the next close goes through.
        QVERIFY(f.close());
        QCOMPARE(readAll(settingsFile()), "[Prayer]\nHR=7\nMIN=30\nSleep=20\nSong=" + Tone.toUtf8() + "\n");
        QCOMPARE(reporter.reports.size(), 1);
    }

    void closeThatCannotWriteReportsOnceAndCloses()
    {
        // The settings file links into a "directory" that is a regular file:
        // no write can succeed there, not even as root.
        QTemporaryDir dir;
        writeFile(dir.filePath("plain"), "x");
        QVERIFY(QFile::link(dir.filePath("plain/VeVazer.ini"), settingsFile()));
        TForm1 &f = start();
        QVERIFY(f.close());
        QVERIFY(!f.isVisible());
        QCOMPARE(reporter.reports, QStringList{"Unable to write to " + TForm1::settingsPath()});
    }

    // The ticks come just after each whole second of the wall clock: arming
    // waits for the next one, and a tick out of step brings the next back.
    void ticksKeepInStepWithTheWallClock()
    {
        writeFile(settingsFile(), "[Prayer]\nHR=7\nMIN=30\nSleep=15\nSong=" + Tone.toUtf8() + "\n");
        clock.time = at(6, 0) + 300;
        TForm1 &f = start();
        QVERIFY(f.TimerRing.isActive());
        QVERIFY2(f.TimerRing.remainingTime() <= 705, qPrintable(QString::number(f.TimerRing.remainingTime())));
        f.TimerRing.stop(); // the ticks below are made by hand

        // Out of step: the next tick comes at the next whole second.
        f.TimerRing.start(1000);
        clock.time = at(6, 0, 1) + 600;
        f.TimerRingTimer();
        QVERIFY(f.TimerRing.isActive());
        QVERIFY2(f.TimerRing.remainingTime() <= 405, qPrintable(QString::number(f.TimerRing.remainingTime())));
        // That tick, in step: a whole second to the next, and so on.
        clock.time = at(6, 0, 2) + 5;
        f.TimerRingTimer();
        QCOMPARE(f.TimerRing.interval(), 1000);
        QVERIFY(f.TimerRing.remainingTime() > 900);
        f.TimerRing.stop();
        QVERIFY(reporter.reports.isEmpty());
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
        QVERIFY2(recorder.start(), recorder.error());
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
