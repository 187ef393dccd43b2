// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DiVado.h"

#include "ui_DiVado.h"

#include "core/AppError.h"
#include "core/PathParts.h"
#include "core/ShownText.h"
#include "core/WholeNumber.h"
#include "core/settings/ChoicesStore.h"
#include "ui/FirstActivation.h"
#include "ui/NamedList.h"
#include "ui/TypedSelection.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>

namespace {

const QString SongCaption = QStringLiteral("選擇檔案為: ");

// Selects entry `index`; an index outside the list leaves nothing selected
// and the edit field empty.
void setItemIndex(QComboBox *box, qint64 index)
{
    if (index >= 0 && index < box->count()) {
        box->setCurrentIndex(int(index));
        box->setEditText(box->itemText(int(index)));
    } else {
        box->setCurrentIndex(-1);
        box->clearEditText();
    }
}

} // namespace

TForm1::TForm1(const FormServices &services, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), m_services(services), MP(services.player), TimerRing(this),
      m_ticks(TimerRing, services.clock), m_opening(
                                              services.player, this, [this] { heldTick(); }, [this] { close(); }),
      m_guard(services.reporter)
{
    // The song player starts (libmpv loaded, mpv set up) on a worker thread
    // while the window maps, so that the first activation finds it ready.
    m_firstActivation = new FirstActivation(
        this, [this] { MP.prepare(); }, [this] { FormActivate(); });
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The window's outer corner stands at 385,125 screen pixels: on a scaled
    // screen the window and its controls grow, but its place does not.
    const qreal ratio = devicePixelRatioF();
    move(qRound(385 / ratio), qRound(125 / ratio));

    // Typing in a list selects the first entry that begins with the text.
    for (QComboBox *box : {ui->cmbHR, ui->cmbMIN, ui->cmbSleep})
        new TypedSelection(box);
    // The status line shows a file name: text, never markup.
    ui->Label1->setTextFormat(Qt::PlainText);
    describeForScreenReaders();
    // Labels size themselves to their captions.
    for (QLabel *label : {ui->Label2, ui->Label3, ui->Label4, ui->Label5})
        label->adjustSize();

    TimerRing.setObjectName(QStringLiteral("TimerRing"));
    connect(&TimerRing, &QTimer::timeout, this, &TForm1::TimerRingTimer);
    connect(ui->btbChoose, &QPushButton::clicked, this, &TForm1::btbChooseClick);
    ui->btbChoose->setFocus();
    // Failures are reported over this window.
    m_services.reporter.setMainWindow(this);

    FormCreate();
}

TForm1::~TForm1() = default;

QString TForm1::settingsPath()
{
    return executableDirectory() + QStringLiteral("/VeVazer.ini");
}

bool TForm1::guard(const std::function<void()> &body)
{
    const bool ran = m_guard.run(body);
    // A tick or a close that came while the handler opened the song runs
    // now, its report dismissed: a box up would block a close.
    m_opening.releaseHeld();
    return ran;
}

void TForm1::FormCreate()
{
    Alarm.AlarmFired = false;
}

bool TForm1::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (m_firstActivation)
        m_firstActivation->windowEvent(event);
    return handled;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_opening.holdsClose()) {
        event->ignore();
        return;
    }
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

void TForm1::fillLists()
{
    const auto fill = [](QComboBox *box, AlarmChoices::ListRange range) {
        for (int n = range.first; n <= range.last; ++n)
            box->addItem(wholeNumberText(n));
    };
    fill(ui->cmbHR, AlarmChoices::Hours.range);
    fill(ui->cmbMIN, AlarmChoices::Minutes.range);
    fill(ui->cmbSleep, AlarmChoices::Intervals.range);
}

void TForm1::setStatus(const QString &caption)
{
    ui->Label1->setText(caption);
    ui->Label1->adjustSize();
    // Read out as the line's name: setting it tells a screen reader that
    // the line changed.
    ui->Label1->setAccessibleName(caption);
}

// What a screen reader says of each control, with nothing changed on screen:
// each caption is its list's label (the buddy relation), and each list and
// its edit field are named after the caption, without its blanks and colon;
// the interval's unit comes as its description.
void TForm1::describeForScreenReaders()
{
    readListsByTheirNames();
    const auto name = [](const QLabel *caption) {
        QString text = caption->text().trimmed();
        if (text.endsWith(u'：') || text.endsWith(u':'))
            text.chop(1);
        return text.trimmed();
    };
    const struct
    {
        QLabel *caption;
        QComboBox *box;
    } lists[] = {{ui->Label2, ui->cmbHR}, {ui->Label3, ui->cmbMIN}, {ui->Label4, ui->cmbSleep}};
    for (const auto &list : lists) {
        list.caption->setBuddy(list.box);
        list.box->setAccessibleName(name(list.caption));
        list.box->lineEdit()->setAccessibleName(name(list.caption));
    }
    const QString unit = ui->Label5->text().trimmed();
    ui->cmbSleep->setAccessibleDescription(unit);
    ui->cmbSleep->lineEdit()->setAccessibleDescription(unit);
    ui->btbChoose->setAccessibleName(ui->btbChoose->text());
}

// Shows the song's name, opens it and starts the tick. False when no song
// is chosen.
bool TForm1::armSong()
{
    if (MP.FileName.isEmpty())
        return false;
    // On one line, whatever the name holds.
    setStatus(
        SongCaption + withVisibleMarks(elidedInMiddle(fileNamePart(QFile::decodeName(MP.FileName)), StatusTextLimit)));
    m_opening.open();
    m_ticks.start();
    return true;
}

QString TForm1::restoreChoices()
{
    const RestoredChoices restored = ChoicesStore(settingsPath()).restore();
    setItemIndex(ui->cmbHR, restored.hourIndex);
    setItemIndex(ui->cmbMIN, restored.minuteIndex);
    setItemIndex(ui->cmbSleep, restored.intervalIndex);
    MP.FileName = restored.song;
    return restored.refusal;
}

void TForm1::FormActivate()
{
    guard([this] {
        fillLists();
        const QString refused = restoreChoices();
        if (!armSong())
            setStatus(QStringLiteral("請選擇曲目"));
        // A settings file the program does not use is said at once: the
        // window shows the defaults, and the close could not keep the
        // choices there either.
        if (!refused.isEmpty())
            throw AppError(refused);
    });
}

void TForm1::btbChooseClick()
{
    guard([this] {
        // Not from the keyboard or the mouse, which wait while a song opens,
        // but from an accessibility action, say.
        m_opening.refuseSecondOpen();
        if (m_services.OpenDLG.execute(this))
            MP.FileName = QFile::encodeName(m_services.OpenDLG.FileName);
        if (!armSong()) {
            setStatus(QStringLiteral("請選擇一首mp3"));
            m_ticks.stop();
        }
    });
}

// A tick that came while the song opened, if the timer still runs.
void TForm1::heldTick()
{
    if (m_ticks.isRunning())
        TimerRingTimer();
}

void TForm1::TimerRingTimer()
{
    if (m_opening.holdsTick())
        return;
    m_ticks.keepInStep();
    const BoxTexts boxes{
        [this] { return ui->cmbHR->currentText(); },
        [this] { return ui->cmbMIN->currentText(); },
        [this] { return ui->cmbSleep->currentText(); },
    };
    m_guard.run([&] { Alarm.tick(m_services.clock, MP, boxes); }, m_tickFailures);
}

// Opens the song again after a close that was stopped, so that the alarm can
// still ring. If the song cannot be opened again, the tick reports that at
// the alarm; here the user needs to see what stopped the close.
void TForm1::reopenSong()
{
    if (MP.FileName.isEmpty())
        return;
    try {
        m_opening.open();
    } catch (const AppError &) {}
}

bool TForm1::FormClose()
{
    bool staysOpen = false;
    guard([this, &staysOpen] {
        SavedSong = MP.FileName;
        if (MP.mode() != ModeNotReady)
            MP.close();
        const SaveOutcome saved = ChoicesStore(settingsPath())
                                      .save({ui->cmbHR->currentIndex(), ui->cmbMIN->currentIndex(),
                                          ui->cmbSleep->currentText(), SavedSong});
        switch (saved.kind) {
        case SaveOutcome::Saved:
            return;
        case SaveOutcome::NotStored:
            break; // reported once; the window closes all the same
        case SaveOutcome::IntervalNotANumber:
            // The user corrects the interval and closes again.
            staysOpen = true;
            reopenSong();
            break;
        }
        throw AppError(saved.failure);
    });
    return !staysOpen;
}
