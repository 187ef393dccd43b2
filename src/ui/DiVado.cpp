// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DiVado.h"

#include "ui_DiVado.h"

#include "core/AppError.h"
#include "core/PathParts.h"
#include "core/ShownText.h"
#include "core/WholeNumber.h"
#include "core/settings/AlarmChoices.h"
#include "core/settings/IniFile.h"
#include "ui/NamedList.h"
#include "ui/TypedSelection.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTimer>
#include <QWindow>

#include <optional>
#include <utility>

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
    : QWidget(parent), MP(services.player), ui(std::make_unique<Ui::TForm1>()), m_services(services)
{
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

    TimerRing.setTimerType(Qt::PreciseTimer);
    TimerRing.setInterval(TickIntervalMs);
    connect(&TimerRing, &QTimer::timeout, this, &TForm1::TimerRingTimer);
    connect(ui->btbChoose, &QPushButton::clicked, this, &TForm1::btbChooseClick);
    ui->btbChoose->setFocus();
    // Failures are reported over this window.
    m_services.reporter.setMainWindow(this);

    FormCreate();
}

TForm1::~TForm1() = default;

QComboBox *TForm1::cmbHR() const
{
    return ui->cmbHR;
}
QComboBox *TForm1::cmbMIN() const
{
    return ui->cmbMIN;
}
QComboBox *TForm1::cmbSleep() const
{
    return ui->cmbSleep;
}

QString TForm1::settingsPath()
{
    return executableDirectory() + QStringLiteral("/VeVazer.ini");
}

bool TForm1::guard(const std::function<void()> &body, QString *lastFailure)
{
    QString failure;
    try {
        body();
        if (lastFailure)
            lastFailure->clear();
        return true;
    } catch (const AppError &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!lastFailure) {
        m_services.reporter.report(failure);
        return false;
    }
    if (*lastFailure == failure)
        return false; // shown already, and nothing has gone right since
    // Noted before the report: its box runs ticks, and a tick that goes
    // right meanwhile clears it, so that the failure is shown again when it
    // comes back.
    *lastFailure = failure;
    // A report that could not be shown (another box was up) is tried again.
    if (!m_services.reporter.report(failure) && *lastFailure == failure)
        lastFailure->clear();
    return false;
}

void TForm1::FormCreate()
{
    Alarm.AlarmFired = false;
}

bool TForm1::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (m_activated)
        return handled;
    switch (event->type()) {
    case QEvent::Show:
        // The song player starts (libmpv loaded, mpv set up) on a worker
        // thread while the window maps, so that the activation finds it ready.
        MP.prepare();
        // Whether the window is on screen shows in its native window's
        // expose events (see eventFilter()).
        windowHandle()->installEventFilter(this);
        // A window that is shown but never exposed (put on another
        // workspace, or lost by a window manager that was still starting)
        // is armed all the same a moment later, unless it is minimised.
        QTimer::singleShot(ShownGraceMs, this, [this] {
            m_shownLongEnough = true;
            activateOnce();
        });
        break;
    case QEvent::WindowActivate:
    case QEvent::WindowStateChange:
        activateOnce();
        break;
    default:
        break;
    }
    return handled;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // Run after the expose has been handled (and the window painted), never
    // inside it: the activation may show a modal report.
    if (!m_activated && watched == windowHandle() && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, &TForm1::activateOnce, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// The first activation arms the alarm, so it must not depend on the window
// manager: one that prevents focus stealing (a start at login), a compositor
// that wants an activation token, or no window manager at all never
// activates the window. It comes at the window's first activation or, when
// that does not come, as soon as the window is on screen, or a moment after
// it was shown; a window started minimised waits until it is first restored.
void TForm1::activateOnce()
{
    if (m_activated || !isVisible() || isMinimized())
        return;
    if (!isActiveWindow() && !(windowHandle() && windowHandle()->isExposed()) && !m_shownLongEnough)
        return;
    m_activated = true;
    windowHandle()->removeEventFilter(this);
    FormActivate();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_opening) {
        m_closeWaits = true;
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

// Keeps the running timer's ticks just after each whole second of the wall
// clock: a tick that came out of step brings the next one back in step, and
// from there the timer runs at its 1000 ms again.
void TForm1::keepTickInStep()
{
    if (!TimerRing.isActive())
        return;
    const LocalTime now = m_services.clock.now();
    if (!tickInStep(now))
        TimerRing.start(msecsToNextTick(now));
    else if (TimerRing.interval() != TickIntervalMs)
        TimerRing.start(TickIntervalMs);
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

// Opens the song. The window paints on meanwhile; a tick or a close that
// comes while the song opens runs once the handler is done.
void TForm1::openSong()
{
    m_opening = true;
    const auto opened = qScopeGuard([this] {
        m_opening = false;
        if (std::exchange(m_tickWaits, false))
            QTimer::singleShot(0, this, [this] {
                if (TimerRing.isActive())
                    TimerRingTimer();
            });
        if (std::exchange(m_closeWaits, false))
            QTimer::singleShot(0, this, &QWidget::close);
    });
    MP.open();
}

// Shows the song's name, opens it and starts the tick. False when no song
// is chosen.
bool TForm1::armSong()
{
    if (MP.FileName.isEmpty())
        return false;
    setStatus(SongCaption + elidedInMiddle(fileNamePart(QFile::decodeName(MP.FileName)), StatusTextLimit));
    openSong();
    // The first tick comes just after the next whole second (see TimerRingTimer).
    TimerRing.start(msecsToNextTick(m_services.clock.now()));
    return true;
}

void TForm1::restoreChoices()
{
    using namespace AlarmChoices;
    try {
        const IniFile ini = IniFile::snapshot(settingsPath());
        setItemIndex(ui->cmbHR, Hours.indexOf(ini.readInteger(Section, HourKey, Hours.missing)));
        setItemIndex(ui->cmbMIN, Minutes.indexOf(ini.readInteger(Section, MinuteKey, Minutes.missing)));
        setItemIndex(ui->cmbSleep, Intervals.indexOf(ini.readInteger(Section, IntervalKey, Intervals.missing)));
        MP.FileName = ini.readBytes(Section, SongKey, QByteArray());
    } catch (const std::exception &) {
        // An unreadable settings file: start from fixed choices, no song.
        setItemIndex(ui->cmbHR, Hours.unreadableIndex);
        setItemIndex(ui->cmbMIN, Minutes.unreadableIndex);
        setItemIndex(ui->cmbSleep, Intervals.unreadableIndex);
        MP.FileName.clear();
    }
}

void TForm1::FormActivate()
{
    guard([this] {
        fillLists();
        restoreChoices();
        if (!armSong())
            setStatus(QStringLiteral("請選擇曲目"));
    });
}

// The file dialog's name field completes what the user types in a popup.
// When the dialog closes while that popup is still up, the focus comes back
// to this window but Qt's widgets ignore it (they take it for a stray event
// of the popup): no control has the keyboard, none is shown focused or told
// to a screen reader, and Tab moves nothing. The window then holds the
// focus without being the active one: make it the active one. Qt may settle
// the focus a moment after the dialog has gone, so this looks again then.
void TForm1::keepKeyboardAfterDialog()
{
    const auto takeBack = [this] {
        if (windowHandle() && QGuiApplication::focusWindow() == windowHandle() && QApplication::activeWindow() != this)
            QApplication::setActiveWindow(this);
    };
    takeBack();
    QTimer::singleShot(DialogFocusSettleMs, this, takeBack);
}

void TForm1::btbChooseClick()
{
    guard([this] {
        const bool chosen = m_services.OpenDLG.execute(this);
        keepKeyboardAfterDialog();
        if (chosen)
            MP.FileName = QFile::encodeName(m_services.OpenDLG.FileName);
        if (!armSong()) {
            setStatus(QStringLiteral("請選擇一首mp3"));
            TimerRing.stop();
        }
    });
}

void TForm1::TimerRingTimer()
{
    if (m_opening) {
        m_tickWaits = true;
        return;
    }
    keepTickInStep();
    const BoxTexts boxes{
        [this] { return ui->cmbHR->currentText(); },
        [this] { return ui->cmbMIN->currentText(); },
        [this] { return ui->cmbSleep->currentText(); },
    };
    guard([&] { Alarm.tick(m_services.clock, MP, boxes); }, &m_lastTickFailure);
}

// Writes the choices in their order (hour, minute, interval, song); a write
// that fails ends the save, and what was written before it stays.
TForm1::SaveOutcome TForm1::saveChoices()
{
    using namespace AlarmChoices;
    try {
        IniFile ini(settingsPath());
        ini.writeInteger(Section, HourKey, Hours.keptOf(ui->cmbHR->currentIndex()));
        ini.writeInteger(Section, MinuteKey, Minutes.keptOf(ui->cmbMIN->currentIndex()));
        const QString intervalText = ui->cmbSleep->currentText();
        const std::optional<qint32> interval = Intervals.keptOf(intervalText);
        if (!interval)
            return {SaveOutcome::IntervalNotANumber, notAnIntegerMessage(intervalText)};
        ini.writeInteger(Section, IntervalKey, *interval);
        // A key's value is one line of the file: a song whose name breaks
        // the line cannot be kept, and the disk is not to blame.
        if (SavedSong.contains('\n') || SavedSong.contains('\r'))
            return {SaveOutcome::NotStored,
                QStringLiteral("The song's name cannot be stored in the settings file %1: it holds a line break")
                    .arg(settingsPath())};
        ini.writeBytes(Section, SongKey, SavedSong);
        return {SaveOutcome::Saved, QString()};
    } catch (const SettingsWriteError &error) {
        return {SaveOutcome::NotStored, error.text()};
    }
}

// Opens the song again after a close that was stopped, so that the alarm can
// still ring. If the song cannot be opened again, the tick reports that at
// the alarm; here the user needs to see what stopped the close.
void TForm1::reopenSong()
{
    if (MP.FileName.isEmpty())
        return;
    try {
        openSong();
    } catch (const AppError &) {}
}

bool TForm1::FormClose()
{
    bool staysOpen = false;
    guard([this, &staysOpen] {
        SavedSong = MP.FileName;
        if (MP.mode() != ModeNotReady)
            MP.close();
        const SaveOutcome saved = saveChoices();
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
