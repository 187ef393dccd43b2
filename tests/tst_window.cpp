// SPDX-License-Identifier: GPL-3.0-or-later
// The window with a player that plays nothing (SilentPlayer): its layout, its
// first activation, the song dialog, the ticks and their failures, and the
// settings it restores and saves. What it plays, and which songs the real
// player refuses, are in tst_form.

#include "core/PathParts.h"
#include "platform/MessageBoxReporter.h"
#include "support/Files.h"
#include "support/SettingsFiles.h"
#include "support/WindowFixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

const QString Tone = QStringLiteral(TOVARO_TEST_DATA "/tone.mp3");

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

// Answers every message box shown, `every` ms: notes it, then accepts it.
class BoxAnswer
{
public:
    BoxAnswer(int every, std::function<void(QMessageBox *)> note)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [note = std::move(note)] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(window);
                if (box && box->isVisible()) {
                    note(box);
                    box->accept();
                }
            }
        });
        m_timer.start(every);
    }

private:
    QTimer m_timer;
};

// The window's three lists.
enum class List { Hour, Minute, Interval };

// Steps of typing into a list besides keys: all of the field selected
// (Ctrl+A), and Pick + n: entry n picked with the mouse from the list's popup.
constexpr int Select = 0x2000000;
constexpr int Pick = 0x3000000;

void pickWithTheMouse(QComboBox *list, int entry)
{
    list->showPopup();
    QAbstractItemView *view = list->view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    // A release that comes at once after the popup opened is taken for the
    // end of the click that opened it.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QModelIndex index = view->model()->index(entry, list->modelColumn());
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    QTRY_VERIFY(!view->isVisible());
}

} // namespace

Q_DECLARE_METATYPE(List)

class TestWindow : public QObject
{
    Q_OBJECT

    // What the next window's player fails to open songs with; none when empty.
    QString openFailure;
    WindowFixture fx{[this] {
        auto player = std::make_unique<SilentPlayer>();
        player->openFailure = openFailure;
        return player;
    }};
    HandClock &clock = fx.clock;
    RecordingReporter &reporter = fx.reporter;
    ScriptedChooser &chooser = fx.chooser;

    QPushButton *chooseButton() const { return fx.chooseButton(); }

    // A window armed with a song, the hour box holding `hour`.
    void armWithHour(const QString &hour)
    {
        fx.start();
        chooser.answers = {Tone};
        fx.clickChoose();
        fx.cmbHR()->setEditText(hour);
    }

private slots:
    void init()
    {
        fx.reset();
        openFailure.clear();
    }
    void cleanup() { fx.reset(); }

    // The window restores from the store it is given and saves to it, and
    // to no file of its own beside the executable.
    void choicesGoToTheStoreItIsGiven()
    {
        const QString beside = QDir::cleanPath(ChoicesStore::besideProgram());
        QFile::remove(beside);
        QVERIFY(fx.writeSettings(alarmSettings(7, 30, 25, Tone.toUtf8())));
        TForm1 &f = fx.start();
        QCOMPARE(fx.cmbHR()->currentText(), QStringLiteral("7"));
        QCOMPARE(fx.cmbSleep()->currentText(), QStringLiteral("25"));
        fx.cmbMIN()->setCurrentIndex(45);
        QVERIFY(f.close());
        QCOMPARE(readFile(fx.settingsFile()), alarmSettings(7, 45, 25, Tone.toUtf8()));
        QVERIFY(!QFile::exists(beside));
        QVERIFY(reporter.reports.isEmpty());
    }

    void firstActivationFillsListsOnce()
    {
        TForm1 &f = fx.start();
        QCOMPARE(items(fx.cmbHR()), numbers(0, 23));
        QCOMPARE(items(fx.cmbMIN()), numbers(0, 59));
        QCOMPARE(items(fx.cmbSleep()), numbers(10, 90));

        // Another window takes the focus and gives it back: nothing is added.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QCOMPARE(fx.cmbHR()->count(), 24);
        QCOMPARE(fx.cmbMIN()->count(), 60);
        QCOMPARE(fx.cmbSleep()->count(), 81);
    }

    // The first activation arms the alarm even when the window is never
    // activated; a window started minimised arms at its first restore.
    void armsWithoutActivation()
    {
        QVERIFY(fx.writeSettings(alarmSettings(7, 30, 25, Tone.toUtf8())));
        EventSwallower noActivation(QEvent::WindowActivate);
        TForm1 &f = fx.startFiltered(noActivation);
        QTRY_VERIFY(fx.timerRing()->isActive());
        QVERIFY(noActivation.swallowed > 0);
        QCOMPARE(fx.cmbHR()->count(), 24);
        QCOMPARE(fx.cmbHR()->currentText(), QString("7"));
        QVERIFY(fx.player->isOpen());

        // Activated later, it adds nothing.
        f.removeEventFilter(&noActivation);
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QCOMPARE(fx.cmbHR()->count(), 24);
        QVERIFY(reporter.reports.isEmpty());
    }
    // A restore that fails while the window is not the active one (armed a
    // moment after the show, the user busy in another window) shows its box
    // over the window all the same, not over whatever window is active.
    void restoreFailureIsShownOverTheWindow()
    {
        QVERIFY(fx.writeSettings(alarmSettings(7, 30, 25, Tone.toUtf8())));
        const QString failure = "Cannot open wake.mp3: the file is gone";
        MessageBoxReporter boxes(QStringLiteral("tovaro"));
        SilentPlayer player;
        player.openFailure = failure;
        TForm1 f(FormServices{clock, fx.store, boxes, chooser, player});
        EventSwallower noActivation(QEvent::WindowActivate);
        EventSwallower noExpose(QEvent::Expose);
        f.installEventFilter(&noActivation);
        f.show();
        f.windowHandle()->installEventFilter(&noExpose);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QCOMPARE(f.findChild<QComboBox *>("cmbHR")->count(), 0); // not armed yet

        // The box's own event loop runs this: note whom the box belongs to, then answer it.
        QList<QPointer<QWidget>> parents;
        QStringList texts;
        BoxAnswer answer(20, [&](QMessageBox *box) {
            parents << box->parentWidget();
            texts << box->text();
        });
        QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 1, 3000);
        QCOMPARE(texts.constFirst(), failure + ".");
        QCOMPARE(parents.constFirst().data(), &f);
        QVERIFY(!f.findChild<QTimer *>("TimerRing")->isActive());
    }

    // Shown but neither activated nor exposed (on another workspace, or lost
    // by a window manager still starting): armed a moment later all the same.
    void armsWhenShownButNeverExposed()
    {
        QVERIFY(fx.writeSettings(alarmSettings(7, 30, 25, Tone.toUtf8())));
        EventSwallower noActivation(QEvent::WindowActivate);
        EventSwallower noExpose(QEvent::Expose);
        fx.create().installEventFilter(&noActivation);
        fx.form->show();
        // Filters run last installed first: this one comes before the window's own.
        fx.form->windowHandle()->installEventFilter(&noExpose);
        QTest::qWait(300);
        QCOMPARE(fx.cmbHR()->count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(fx.timerRing()->isActive(), 3000);
        QVERIFY(noExpose.swallowed > 0);
        QCOMPARE(fx.cmbHR()->currentText(), QString("7"));
    }
    void startedMinimisedArmsAtFirstRestore()
    {
        QVERIFY(fx.writeSettings(alarmSettings(7, 30, 25, Tone.toUtf8())));
        fx.create().showMinimized();
        QTest::qWait(1500); // longer than a shown window waits to be exposed
        QCOMPARE(fx.cmbHR()->count(), 0);
        QVERIFY(!fx.timerRing()->isActive());

        fx.form->showNormal();
        QTRY_VERIFY(fx.timerRing()->isActive());
        QCOMPARE(fx.cmbHR()->count(), 24);
        QCOMPARE(fx.cmbHR()->currentText(), QString("7"));
    }

    void startsWaitingWithFocusOnChoose()
    {
        TForm1 &f = fx.start();
        QVERIFY(!f.alarm().AlarmFired);
        QCOMPARE(f.alarm().ReRingCount, 0);
        QCOMPARE(f.alarm().LastRingTime, LocalTime(0));
        QCOMPARE(QApplication::focusWidget(), chooseButton());
        QVERIFY(!fx.timerRing()->isActive());
        QCOMPARE(fx.timerRing()->interval(), 1000);
        QCOMPARE(fx.timerRing()->timerType(), Qt::PreciseTimer);
        for (QComboBox *box : {fx.cmbHR(), fx.cmbMIN(), fx.cmbSleep()}) {
            QVERIFY(box->isEditable());
            QCOMPARE(box->insertPolicy(), QComboBox::NoInsert);
        }
    }

    void windowDefinition()
    {
        TForm1 &f = fx.start();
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
            const char *caption; // none for the status line, whose text changes
        } labels[] = {
            {"Label1", {8, 104}, nullptr},
            {"Label2", {14, 13}, " 時："},
            {"Label3", {17, 45}, "分："},
            {"Label4", {7, 76}, "防賴床："},
            {"Label5", {124, 75}, "分"},
        };
        for (const auto &l : labels) {
            auto *label = f.findChild<QLabel *>(l.name);
            QCOMPARE(label->pos(), l.pos);
            if (l.caption)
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
        fx.start();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(chooser.startNames.size(), 1);
        QCOMPARE(fx.statusLine()->text(), QString::fromUtf8("請選擇一首mp3"));
    }

    void chooseSong()
    {
        fx.start();
        QCOMPARE(fx.statusLine()->text(), QString::fromUtf8("請選擇曲目"));

        // First use, cancelled: no song, the tick stays off.
        chooser.answers = {std::nullopt};
        fx.clickChoose();
        QCOMPARE(fx.statusLine()->text(), QString::fromUtf8("請選擇一首mp3"));
        QVERIFY(!fx.timerRing()->isActive());

        // A song: its name on the status line, open and silent, the tick on.
        chooser.answers = {Tone};
        fx.clickChoose();
        QCOMPARE(fx.statusLine()->text(), QString::fromUtf8("選擇檔案為: tone.mp3"));
        QCOMPARE(fx.player->fileName(), QFile::encodeName(Tone));
        QVERIFY(fx.player->isOpen());
        QCOMPARE(fx.player->mode(), int(ModeStopped));
        QVERIFY(fx.timerRing()->isActive());

        // Cancelled with a song chosen: the same song again, the tick still on.
        chooser.answers = {std::nullopt};
        fx.clickChoose();
        QCOMPARE(fx.player->fileName(), QFile::encodeName(Tone));
        QVERIFY(fx.player->isOpen());
        QVERIFY(fx.timerRing()->isActive());
        QVERIFY(reporter.reports.isEmpty());

        // The dialog starts with the file last confirmed in it.
        QCOMPARE(chooser.startNames, QStringList({"", "", Tone}));
    }

    void aFailingTickIsReportedOnce()
    {
        armWithHour("7 ");
        for (int i = 0; i < 10; ++i)
            fx.tick();
        QCOMPARE(reporter.reports, QStringList{"'7 ' is not a valid integer value"});

        // Once the box is right again, a new failure is reported again.
        fx.cmbHR()->setEditText("7");
        fx.tick();
        fx.cmbHR()->setEditText("x");
        fx.tick();
        fx.tick();
        QCOMPARE(reporter.reports.size(), 2);
    }

    // What the user types into a list selects an entry at once, so a close
    // right after typing saves it: the entry whose number the text reads as
    // (by the rule the tick applies), else the first entry that begins with
    // the text. A text that matches no entry, or an emptied box, selects the
    // entry last really chosen (here the restored one, or one picked with
    // the mouse), not where a keystroke on the way put it.
    void typedValueIsSaved_data()
    {
        // clang-format off
        QTest::addColumn<List>("box");
        QTest::addColumn<QList<int>>("keys"); // a key, or a character
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("completed"); // the selected rest of the field
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("saved"); // the key's line in the file after the close

        const QList<int> backspace{int(Qt::Key_Backspace)};
        const QList<int> picked5{Pick + 5};
        QTest::newRow("hour 6") << List::Hour << QList<int>{'6'} << "6" << "" << 6 << keyLine(kHour, "6");
        QTest::newRow("hour 9") << List::Hour << QList<int>{'9'} << "9" << "" << 9 << keyLine(kHour, "9");
        QTest::newRow("hour 23") << List::Hour << QList<int>{'2', '3'} << "23" << "" << 23 << keyLine(kHour, "23");
        QTest::newRow("minute 45") << List::Minute << QList<int>{'4', '5'} << "45" << "" << 45 << keyLine(kMinute, "45");
        QTest::newRow("hour 07") << List::Hour << QList<int>{'0', '7'} << "07" << "" << 7 << keyLine(kHour, "7");
        QTest::newRow("minute 05") << List::Minute << QList<int>{'0', '5'} << "05" << "" << 5 << keyLine(kMinute, "5");
        QTest::newRow("hour blank 7") << List::Hour << QList<int>{' ', '7'} << " 7" << "" << 7 << keyLine(kHour, "7");
        QTest::newRow("hour +7") << List::Hour << QList<int>{'+', '7'} << "+7" << "" << 7 << keyLine(kHour, "7");
        QTest::newRow("hour $7") << List::Hour << QList<int>{'$', '7'} << "$7" << "" << 7 << keyLine(kHour, "7");
        QTest::newRow("minute 0x1E") << List::Minute << QList<int>{'0', 'x', '1', 'E'} << "0x1E" << "" << 30
                                     << keyLine(kMinute, "30");
        // No entry: the hour restored (8) stays chosen, not the 2, 6 or 1 a
        // keystroke on the way selected.
        QTest::newRow("hour 24") << List::Hour << QList<int>{'2', '4'} << "24" << "" << 8 << keyLine(kHour, "8");
        QTest::newRow("minute 60") << List::Minute << QList<int>{'6', '0'} << "60" << "" << 10 << keyLine(kMinute, "10");
        QTest::newRow("hour 0x1E") << List::Hour << QList<int>{'0', 'x', '1', 'E'} << "0x1E" << "" << 8
                                   << keyLine(kHour, "8");
        QTest::newRow("hour 2 then deleted") << List::Hour << (QList<int>{'2'} + backspace) << "" << "" << 8
                                             << keyLine(kHour, "8");
        QTest::newRow("hour 24, then 5 picked with the mouse")
            << List::Hour << (QList<int>{'2', '4'} + picked5) << "5" << "" << 5 << keyLine(kHour, "5");
        QTest::newRow("hour 5 picked, then 24 typed")
            << List::Hour << (picked5 + QList<int>{Select, '2', '4'}) << "24" << "" << 5 << keyLine(kHour, "5");
        QTest::newRow("hour abc") << List::Hour << QList<int>{'a', 'b', 'c'} << "abc" << "" << 8
                                  << keyLine(kHour, "8");
        QTest::newRow("hour cleared") << List::Hour << backspace << "" << "" << 8 << keyLine(kHour, "8");
        QTest::newRow("minute cleared") << List::Minute << backspace << "" << "" << 10 << keyLine(kMinute, "10");
        QTest::newRow("interval 1 completes to 10")
            << List::Interval << QList<int>{'1'} << "10" << "0" << 0 << keyLine(kInterval, "10");
        QTest::newRow("interval 1 then 5") << List::Interval << QList<int>{'1', '5'} << "15" << "" << 5
                                          << keyLine(kInterval, "15");
        QTest::newRow("interval 1, completion deleted")
            << List::Interval << (QList<int>{'1'} + backspace) << "1" << "" << 0 << keyLine(kInterval, "1");
        QTest::newRow("interval 020") << List::Interval << QList<int>{'0', '2', '0'} << "020" << "" << 10
                                      << keyLine(kInterval, "20");
        // clang-format on
    }
    void typedValueIsSaved()
    {
        QFETCH(List, box);
        QFETCH(QList<int>, keys);
        QFETCH(QString, shown);
        QFETCH(QString, completed);
        QFETCH(int, index);
        QFETCH(QByteArray, saved);
        QVERIFY(
            fx.writeSettings(sectionLine() + keyLine(kHour, "8") + keyLine(kMinute, "10") + keyLine(kInterval, "15")));
        TForm1 &f = fx.start();
        QComboBox *list = box == List::Hour ? fx.cmbHR() : box == List::Minute ? fx.cmbMIN() : fx.cmbSleep();

        // Click into the field, select all, type.
        QTest::mouseClick(list->lineEdit(), Qt::LeftButton);
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        for (int key : keys) {
            if (key >= Pick)
                pickWithTheMouse(list, key - Pick);
            else if (key == Select)
                QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            else if (key < 0x100)
                QTest::keyClicks(list, QString(QChar(key)));
            else
                QTest::keyClick(list, Qt::Key(key));
        }
        QCOMPARE(list->currentText(), shown);
        QCOMPARE(list->lineEdit()->selectedText(), completed);
        QCOMPARE(list->currentIndex(), index);

        // Closed at once: nothing else ends the editing.
        QVERIFY(f.close());
        QVERIFY(readFile(fx.settingsFile()).contains('\n' + saved));
        QVERIFY(reporter.reports.isEmpty());
    }

    // A failure that comes back is shown again once something went right in
    // between, even inside the first report's own event loop; a report that
    // could not be shown (another box was up) is tried again.
    void aFailureThatComesBackIsReportedAgain()
    {
        const QString failure = "'7 ' is not a valid integer value";
        armWithHour("7 ");
        reporter.whileShown = [&] {
            reporter.whileShown = nullptr;
            fx.cmbHR()->setEditText("7");
            fx.tick(); // goes right
            fx.cmbHR()->setEditText("7 ");
        };
        fx.tick();
        fx.tick();
        QCOMPARE(reporter.reports, QStringList({failure, failure}));

        // Not shown while another report is up: shown at the next tick.
        reporter.reports.clear();
        fx.cmbHR()->setEditText("7");
        fx.tick();
        fx.cmbHR()->setEditText("7 ");
        reporter.busy = true;
        fx.tick();
        reporter.busy = false;
        QVERIFY(reporter.reports.isEmpty());
        fx.tick();
        fx.tick();
        QCOMPARE(reporter.reports, QStringList{failure});
    }

    // While a box is up the tick that fails at every tick cannot be shown:
    // it is logged once all the same, shown once the box is gone, and
    // logged again only when it changed or after it had cleared.
    void aRepeatedFailureIsLoggedOnce()
    {
        const QString failure = "'7 ' is not a valid integer value";
        armWithHour("7 ");
        reporter.busy = true;
        for (int i = 0; i < 10; ++i)
            fx.tick();
        QCOMPARE(reporter.logged, QStringList{failure});
        QVERIFY(reporter.reports.isEmpty());

        reporter.busy = false;
        fx.tick();
        fx.tick();
        QCOMPARE(reporter.reports, QStringList{failure});
        QCOMPARE(reporter.logged, QStringList{failure});

        // Changed, then cleared and back: logged each time.
        fx.cmbHR()->setEditText("x");
        fx.tick();
        fx.tick();
        fx.cmbHR()->setEditText("7");
        fx.tick();
        fx.cmbHR()->setEditText("x");
        fx.tick();
        fx.tick();
        QCOMPARE(reporter.logged,
            QStringList({failure, "'x' is not a valid integer value", "'x' is not a valid integer value"}));
    }

    // A close that comes while the song opens waits for the open; when the
    // open fails, it runs once the failure's box is dismissed (a box up
    // would block it) and saves the choices.
    void aCloseDuringAFailingOpenRunsAfterTheBox()
    {
        QVERIFY(fx.writeSettings(alarmSettings(7, 30, 25, "/nonexistent/wake.mp3")));
        const QString failure = "Cannot open /nonexistent/wake.mp3: No such file or directory";
        MessageBoxReporter boxes(QStringLiteral("tovaro"));
        SilentPlayer player;
        player.openFailure = failure;
        TForm1 f(FormServices{clock, fx.store, boxes, chooser, player});
        player.whileOpening = [&] { f.close(); };
        // The box's own event loop runs this: note what is up, then dismiss it.
        QStringList texts;
        QList<bool> windowShownUnderTheBox;
        BoxAnswer answer(100, [&](QMessageBox *box) {
            texts << box->text();
            windowShownUnderTheBox << f.isVisible();
        });
        f.show();
        QTRY_VERIFY_WITH_TIMEOUT(!f.isVisible(), 5000);
        QCOMPARE(texts, QStringList{failure + "."});
        QCOMPARE(windowShownUnderTheBox, QList<bool>{true});
        QCOMPARE(readFile(fx.settingsFile()), alarmSettings(7, 30, 25, "/nonexistent/wake.mp3"));
    }

    // A press of 選歌 that comes while a song opens (not from the keyboard or
    // the mouse, which wait meanwhile, but from a screen reader's action or
    // the program) fails as a second open: no dialog, the song that opens
    // stays the one named, and the guard holds until that open is over.
    void aPressDuringAnOpenFailsAsASecondOpen_data()
    {
        QTest::addColumn<bool>("accessibilityAction");
        QTest::newRow("accessibility action") << true;
        QTest::newRow("click()") << false;
    }
    void aPressDuringAnOpenFailsAsASecondOpen()
    {
        QFETCH(bool, accessibilityAction);
        const QString other = QStringLiteral(TOVARO_TEST_DATA "/tone.ogg");
        fx.start();
        auto &player = fx.playerAs<SilentPlayer>();
        QList<bool> tickRanDuringTheOpen;
        player.whileOpening = [&] {
            if (accessibilityAction) {
                QAccessibleInterface *button = QAccessible::queryAccessibleInterface(chooseButton());
                button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            } else {
                chooseButton()->click();
            }
            // The open serves the application's events meanwhile.
            QTest::qWait(300);
            // A tick now still waits for the open.
            const int plays = player.plays;
            clock.time = at(7, 30);
            fx.cmbHR()->setEditText("7");
            fx.cmbMIN()->setEditText("30");
            fx.tick();
            tickRanDuringTheOpen << (player.plays != plays);
        };
        chooser.answers = {Tone, other};
        fx.clickChoose();

        QCOMPARE(reporter.reports, QStringList{"Cannot open the song: another song is being opened"});
        QCOMPARE(chooser.startNames.size(), 1);
        QCOMPARE(player.opened, QList<QByteArray>{QFile::encodeName(Tone)});
        QCOMPARE(player.fileName(), QFile::encodeName(Tone));
        QCOMPARE(fx.statusLine()->text(), QString::fromUtf8("選擇檔案為: tone.mp3"));
        QCOMPARE(tickRanDuringTheOpen, QList<bool>{false});
        // The held tick rings once the open is over.
        QTRY_COMPARE(player.plays, 1);

        // Afterwards 選歌 chooses again.
        fx.clickChoose();
        QCOMPARE(player.fileName(), QFile::encodeName(other));
        QCOMPARE(fx.statusLine()->text(), QString::fromUtf8("選擇檔案為: tone.ogg"));
    }

    // A song's name is shown as text, never as markup, and a very long one
    // is cut short in the middle; the stored path stays whole.
    void songNameIsShownAsText()
    {
        const QString markup = "<font color=red size=5><b>ALARM DISABLED.mp3";
        const QString longName = QString(2'000'000, u'a') + ".mp3";
        openFailure = QStringLiteral("Cannot open the song"); // neither file exists
        fx.start();
        chooser.answers = {"/nonexistent/" + markup, "/nonexistent/" + longName};

        fx.clickChoose();
        const QString shown = QString::fromUtf8("選擇檔案為: ") + markup;
        QCOMPARE(fx.statusLine()->text(), shown);
        QCOMPARE(fx.statusLine()->textFormat(), Qt::PlainText);
        // Laid out as text: as wide as the text with its tags.
        QVERIFY(fx.statusLine()->width() >= fx.statusLine()->fontMetrics().horizontalAdvance(shown));

        fx.clickChoose();
        const QString text = fx.statusLine()->text();
        QVERIFY(text.size() <= QString::fromUtf8("選擇檔案為: ").size() + 80);
        QVERIFY2(text.startsWith(QString::fromUtf8("選擇檔案為: aaaa")) && text.endsWith("aaa.mp3"), qPrintable(text));
        QCOMPARE(fx.player->fileName().size(), qsizetype(QString("/nonexistent/").size() + longName.size()));
        QCOMPARE(reporter.reports.size(), 2); // neither file exists

        // A bidirectional control shows as a mark, to the eye and to a screen
        // reader: "wake<RLO>3pm.exe" would read "wakeexe.mp3".
        chooser.answers = {QStringLiteral("/nonexistent/wake\u202E3pm.exe")};
        fx.clickChoose();
        const QString marked = QString::fromUtf8("選擇檔案為: wake\uFFFD3pm.exe");
        QCOMPARE(fx.statusLine()->text(), marked);
        QCOMPARE(QAccessible::queryAccessibleInterface(fx.statusLine())->text(QAccessible::Name), marked);
    }

    // --- Settings: restored at the first activation, saved at close ---

    void restoreAtActivation_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("songName"); // empty: no song
        QTest::addColumn<bool>("refused");     // the player fails to open the song
        QTest::addColumn<bool>("armed");
        QTest::addColumn<int>("reports");

        QTest::newRow("no settings file")
            << QByteArray() << QStringList({"8", "10", "15"}) << QString() << false << false << 0;
        QTest::newRow("stored choices and song") << alarmSettings(7, 30, 25, TOVARO_TEST_DATA "/tone.mp3")
                                                 << QStringList({"7", "30", "25"}) << "tone.mp3" << false << true << 0;
        QTest::newRow("hand-edited: hex, case, blanks, CRLF")
            << QByteArray("; mine\r\n[ prayer ]\r\nhr = 0x0A\r\nMin=$1E\r\nSLEEP = \"20\"\r\n")
            << QStringList({"10", "30", "20"}) << QString() << false << false << 0;
        QTest::newRow("values that are no numbers take the defaults")
            << sectionLine() + keyLine(kHour, "10abc") + keyLine(kMinute, "") + keyLine(kInterval, "x")
            << QStringList({"8", "10", "15"}) << QString() << false << false << 0;
        QTest::newRow("values outside the lists leave them empty")
            << sectionLine() + keyLine(kHour, "24") + keyLine(kMinute, "-1") + keyLine(kInterval, "5")
            << QStringList({"", "", ""}) << QString() << false << false << 0;
        QTest::newRow("interval far below the list")
            << sectionLine() + keyLine(kInterval, "-2147483648") << QStringList({"8", "10", ""}) << QString() << false
            << false << 0;
        QTest::newRow("song deleted since") << alarmSettings(7, 30, 15, "/nonexistent/gone.mp3")
                                            << QStringList({"7", "30", "15"}) << "gone.mp3" << true << false << 1;
        QTest::newRow("not a song") << sectionLine() + keyLine(kSong, TOVARO_TEST_DATA "/not-a-song.txt")
                                    << QStringList({"8", "10", "15"}) << "not-a-song.txt" << true << false << 1;
    }
    void restoreAtActivation()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, boxes);
        QFETCH(QString, songName);
        QFETCH(bool, refused);
        QFETCH(bool, armed);
        QFETCH(int, reports);
        if (!ini.isNull())
            QVERIFY(fx.writeSettings(ini));
        if (refused)
            openFailure = QStringLiteral("Cannot open the song");

        fx.start();
        QCOMPARE(
            QStringList({fx.cmbHR()->currentText(), fx.cmbMIN()->currentText(), fx.cmbSleep()->currentText()}), boxes);
        for (QComboBox *box : {fx.cmbHR(), fx.cmbMIN(), fx.cmbSleep()})
            QCOMPARE(box->currentIndex(), box->currentText().isEmpty() ? -1 : box->findText(box->currentText()));
        QCOMPARE(reporter.reports.size(), reports);
        if (songName.isEmpty()) {
            QCOMPARE(fx.statusLine()->text(), QString::fromUtf8("請選擇曲目"));
            QVERIFY(fx.player->fileName().isEmpty());
        } else {
            QCOMPARE(fx.statusLine()->text(), QString::fromUtf8("選擇檔案為: ") + songName);
            QCOMPARE(fileNamePart(QFile::decodeName(fx.player->fileName())), songName);
        }
        QCOMPARE(fx.player->isOpen(), armed);
        QCOMPARE(fx.timerRing()->isActive(), armed);
        if (armed)
            QCOMPARE(fx.player->mode(), int(ModeStopped));
    }

    void closeSavesTheChoices()
    {
        TForm1 &f = fx.start();
        chooser.answers = {Tone};
        fx.clickChoose();
        fx.cmbHR()->setCurrentIndex(7);
        fx.cmbMIN()->setCurrentIndex(30);
        fx.cmbSleep()->setCurrentIndex(5);
        fx.player->play();
        QCOMPARE(fx.player->mode(), int(ModePlaying));

        QVERIFY(f.close());
        QVERIFY(!f.isVisible());
        QVERIFY(!fx.player->isOpen()); // the song stopped
        QCOMPARE(f.savedSong(), QFile::encodeName(Tone));
        QCOMPARE(readFile(fx.settingsFile()), alarmSettings(7, 30, 15, Tone.toUtf8()));
        QVERIFY(reporter.reports.isEmpty());
    }

    void closeWithoutSongKeepsOtherSettings()
    {
        const QByteArray mine = "; alarm\n[Other]\nx=1\n\n" + sectionLine() + keyLine(kHour, "6")
            + keyLine(kSong, "/gone.mp3") + "Note=mine\n";
        QVERIFY(fx.writeSettings(mine));
        openFailure = QStringLiteral("Cannot open the song");
        TForm1 &f = fx.start();
        QCOMPARE(reporter.reports.size(), 1); // the song is gone
        fx.cmbMIN()->setCurrentIndex(-1);
        QVERIFY(f.close());
        // The keys it lacked follow its last key, in their order.
        QCOMPARE(readFile(fx.settingsFile()), mine + savedLines(savedChoices(6, -1, 15, "/gone.mp3"), {kHour, kSong}));

        QFile::remove(fx.settingsFile());
        openFailure.clear();
        fx.start();
        QVERIFY(fx.form->close());
        QCOMPARE(readFile(fx.settingsFile()), alarmSettings(8, 10, 15, ""));
    }

    void closeWithAnEmptyIntervalStaysOpenAndKeepsRinging()
    {
        QVERIFY(fx.writeSettings(alarmSettings(6, 0, 33, Tone.toUtf8())));
        TForm1 &f = fx.start();
        QVERIFY(fx.timerRing()->isActive());
        fx.cmbHR()->setCurrentIndex(7);
        fx.cmbMIN()->setCurrentIndex(30);
        fx.cmbSleep()->setEditText("");

        QVERIFY(!f.close());
        fx.settle();
        QVERIFY(f.isVisible());
        QCOMPARE(reporter.reports, QStringList{"'' is not a valid integer value"});
        QCOMPARE(readFile(fx.settingsFile()), alarmSettings(7, 30, 33, Tone.toUtf8()));

        // The song was opened again, so the alarm still rings.
        QVERIFY(fx.player->isOpen());
        QVERIFY(fx.timerRing()->isActive());
        fx.cmbSleep()->setEditText("20");
        clock.time = at(7, 30);
        fx.tick();
        QCOMPARE(fx.player->mode(), int(ModePlaying));
        QVERIFY(f.alarm().AlarmFired);

        // Corrected, the next close goes through.
        QVERIFY(f.close());
        QCOMPARE(readFile(fx.settingsFile()), alarmSettings(7, 30, 20, Tone.toUtf8()));
        QCOMPARE(reporter.reports.size(), 1);
    }

    void closeThatCannotWriteReportsOnceAndCloses()
    {
        // The settings file links into a "directory" that is a regular file:
        // no write can succeed there, not even as root.
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("plain"), "x"));
        QVERIFY(QFile::link(dir.filePath("plain/VeVazer.ini"), fx.settingsFile()));
        TForm1 &f = fx.start();
        QVERIFY(f.close());
        fx.settle();
        QVERIFY(!f.isVisible());
        // The folder and the name, one separator between them.
        QCOMPARE(reporter.reports, QStringList{"Unable to write to " + fx.settingsFolder.path() + "/VeVazer.ini"});
    }

    // A settings file behind a link the program does not follow is said at
    // start, so that the defaults shown are not taken for the user's
    // choices; the window arms all the same.
    void aRefusedSettingsFileIsSaidAtStart()
    {
        QVERIFY(QFile::link(fx.settingsFile(), fx.settingsFile())); // a link to itself
        TForm1 &f = fx.start();
        QTRY_COMPARE(reporter.reports.size(), 1);
        const QString path = fx.settingsFolder.path() + "/VeVazer.ini";
        QVERIFY2(reporter.reports.constFirst().startsWith("The settings file " + path + " is not used: "),
            qPrintable(reporter.reports.constFirst()));
        QCOMPARE(fx.cmbHR()->currentText(), QStringLiteral("8"));
        QCOMPARE(fx.statusLine()->text(), QStringLiteral("請選擇曲目"));
        QVERIFY(f.isVisible());
    }

    // A song whose name holds a line end is shown on one line, the break as
    // a visible mark, to the eye and to a screen reader. It cannot be kept in
    // the settings file: the close says so (not that the disk failed) and
    // which song the next start brings back, keeps the other choices and the
    // song saved before, and closes.
    void songNameWithLineEndIsNotBlamedOnTheDisk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("line feed") << "wake\nup.mp3";
        QTest::newRow("carriage return") << "wake\rup.mp3";
    }
    void songNameWithLineEndIsNotBlamedOnTheDisk()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString song = dir.filePath(name);
        QVERIFY(QFile::copy(Tone, song));
        QVERIFY(fx.writeSettings(alarmSettings(8, 10, 15, Tone.toUtf8())));
        TForm1 &f = fx.start();
        chooser.answers = {song};
        fx.clickChoose();
        QCOMPARE(fx.player->fileName(), QFile::encodeName(song));
        const QString shown = QString::fromUtf8("選擇檔案為: ") + QString(name).replace('\n', u'␊').replace('\r', u'␍');
        QCOMPARE(fx.statusLine()->text(), shown);
        QCOMPARE(QAccessible::queryAccessibleInterface(fx.statusLine())->text(QAccessible::Name), shown);
        QVERIFY(fx.statusLine()->height() < 2 * fx.statusLine()->fontMetrics().lineSpacing());
        fx.cmbHR()->setCurrentIndex(7);

        QVERIFY(f.close());
        fx.settle();
        QVERIFY(!f.isVisible());
        QCOMPARE(reporter.reports,
            QStringList{"The song's name cannot be stored in the settings file " + fx.settingsFolder.path()
                + "/VeVazer.ini" + ": it holds a line break. The next start brings back the song " + Tone});
        QCOMPARE(readFile(fx.settingsFile()), alarmSettings(7, 10, 15, Tone.toUtf8()));
    }

    // The ticks come just after each whole second of the wall clock: arming
    // waits for the next one, and a tick out of step brings the next back.
    void ticksKeepInStepWithTheWallClock()
    {
        QVERIFY(fx.writeSettings(alarmSettings(7, 30, 15, Tone.toUtf8())));
        clock.time = at(6, 0) + 300;
        fx.start();
        QVERIFY(fx.timerRing()->isActive());
        QVERIFY2(fx.timerRing()->remainingTime() <= 705, qPrintable(QString::number(fx.timerRing()->remainingTime())));
        fx.timerRing()->stop(); // the ticks below are made by hand

        // Out of step: the next tick comes at the next whole second.
        fx.timerRing()->start(1000);
        clock.time = at(6, 0, 1) + 600;
        fx.tick();
        QVERIFY(fx.timerRing()->isActive());
        QVERIFY2(fx.timerRing()->remainingTime() <= 405, qPrintable(QString::number(fx.timerRing()->remainingTime())));
        // That tick, in step: a whole second to the next, and so on.
        clock.time = at(6, 0, 2) + 5;
        fx.tick();
        QCOMPARE(fx.timerRing()->interval(), 1000);
        QVERIFY(fx.timerRing()->remainingTime() > 900);
        fx.timerRing()->stop();
        QVERIFY(reporter.reports.isEmpty());
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
