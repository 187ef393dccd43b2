// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DiVado.h"

#include "ui_DiVado.h"

#include "core/AppError.h"
#include "core/PathParts.h"
#include "core/ShownText.h"
#include "core/WholeNumber.h"
#include "core/alarm/RingsAhead.h"
#include "core/settings/ChoicesStore.h"
#include "ui/FirstActivation.h"
#include "ui/NamedList.h"
#include "ui/TypedSelection.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QScopeGuard>

namespace {

const QString SongCaption = QStringLiteral("選擇檔案為: ");

// The desktop notices' texts.
const QString RingSummary = QStringLiteral("鬧鐘");
const QString UnheardSummary = QStringLiteral("鬧鐘可能聽不見");

QString ringBody(const std::optional<QTime> &alarm)
{
    if (!alarm)
        return QStringLiteral("鬧鐘正在響");
    return alarm->toString(u"HH:mm") + QStringLiteral(" 的鬧鐘正在響");
}

QString unheardBody(const QTime &alarm, const QString &why)
{
    return alarm.toString(u"HH:mm") + QStringLiteral(" 的鬧鐘響時可能聽不見：") + why;
}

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

// The player as the tick sees it: while the watch's tone sounds, the song is
// taken for playing, so the tick starts nothing over the tone.
class WatchedPlayer : public RingPlayer
{
public:
    WatchedPlayer(RingPlayer &player, bool watchSounds) : m_player(player), m_watchSounds(watchSounds) {}
    PlayerMode mode() override { return m_watchSounds ? ModePlaying : m_player.mode(); }
    void play() override { m_player.play(); }

private:
    RingPlayer &m_player;
    const bool m_watchSounds;
};

} // namespace

TForm1::TForm1(const FormServices &services, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), m_services(services), MP(services.player), TimerRing(this),
      m_ticks(TimerRing, services.clock), m_opening(
                                              services.player, this, [this] { heldTick(); }, [this] { close(); }),
      m_guard(
          services.reporter, this, [this] { return !m_opening.inProgress(); }, [this] { close(); })
{
    // The song player gets ready for its first open (prepare()) as the
    // window maps, before the first activation opens the song.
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
    // The alarm's time goes to the sleep guard as soon as it changes.
    for (QComboBox *box : {ui->cmbHR, ui->cmbMIN})
        connect(box, &QComboBox::editTextChanged, this, &TForm1::followArming);
    if (m_services.notices)
        m_services.notices->stopPressed = [this] { RingStopClick(); };
    if (m_services.output)
        m_services.output->changed = [this] { followArming(); };
    ui->btbChoose->setFocus();
    // Failures are reported over this window.
    m_services.reporter.setMainWindow(this);

    FormCreate();
}

TForm1::~TForm1()
{
    // The services outlive the window; it leaves nothing of its own behind.
    m_closed = true;
    if (m_services.notices)
        m_services.notices->stopPressed = nullptr;
    if (m_services.output)
        m_services.output->changed = nullptr;
    for (QComboBox *box : {ui->cmbHR, ui->cmbMIN})
        disconnect(box, nullptr, this, nullptr);
    withdrawNotices();
}

bool TForm1::guard(const std::function<void()> &body)
{
    const bool ran = m_guard.run(body);
    // A tick or a close that came while the handler opened the song runs
    // now, from the event loop; a close waits for the open's report, if any.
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
    // Held while a song opens, then while its report (or another) waits or
    // is up: the close runs once they are over.
    if (m_opening.holdsClose() || m_guard.holdsClose()) {
        event->ignore();
        return;
    }
    if (FormClose()) {
        event->accept();
        m_closed = true;
        withdrawNotices();
    } else {
        event->ignore();
    }
}

void TForm1::endWithoutSaving()
{
    m_ticks.stop();
    m_closed = true;
    try {
        MP.close(); // during an open, nothing sounds: the open's own close stands
    } catch (const AppError &) {}
    withdrawNotices();
    // Gone from the screen at once, and no close (which saves) can come in
    // the moment the program still takes to end.
    hide();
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
    if (MP.fileName().isEmpty())
        return false;
    // On one line, whatever the name holds.
    setStatus(SongCaption
        + withVisibleMarks(elidedInMiddle(fileNamePart(QFile::decodeName(MP.fileName())), StatusTextLimit)));
    m_opening.open();
    m_ticks.start();
    followArming();
    return true;
}

std::optional<QTime> TForm1::armedAlarm() const
{
    if (m_closed || MP.fileName().isEmpty() || !m_ticks.isRunning())
        return std::nullopt;
    qint32 hour = -1;
    qint32 minute = -1;
    if (!tryWholeNumber(ui->cmbHR->currentText(), hour) || !tryWholeNumber(ui->cmbMIN->currentText(), minute))
        return std::nullopt;
    if (!QTime::isValid(hour, minute, 0))
        return std::nullopt;
    return QTime(hour, minute);
}

void TForm1::followArming()
{
    const std::optional<QTime> alarm = armedAlarm();
    if (m_services.sleep)
        m_services.sleep->watch(
            alarm, alarm && (m_watchSounds || (!m_opening.inProgress() && MP.mode() == ModePlaying)));
    beatWatch(alarm);
    warnUnheard(alarm);
}

// The rings ahead, told to the watch of the ticks in its steady terms.
void TForm1::beatWatch(const std::optional<QTime> &alarm)
{
    if (!m_services.watch)
        return;
    if (!alarm) {
        m_services.watch->beat(std::nullopt);
        return;
    }
    std::int32_t interval = 0;
    const bool intervalRead = tryWholeNumber(ui->cmbSleep->currentText(), interval);
    const LocalTime now = m_services.clock.now();
    const bool playing = m_watchSounds || (!m_opening.inProgress() && MP.mode() == ModePlaying);
    const RingsAhead ahead = ringsAhead(
        Alarm, alarm->hour(), alarm->minute(), intervalRead ? std::optional(interval) : std::nullopt, now, playing);
    m_services.watch->beat(aheadFrom(ahead, now));
}

// The ticks go on: the rings the watch made meanwhile count as the tick's own.
void TForm1::checkInWithWatch()
{
    m_watchSounds = false;
    if (!m_services.watch)
        return;
    const RingWatch::Report report = m_services.watch->checkIn();
    const LocalTime now = m_services.clock.now();
    for (const RingWatch::Rang &rang : report.rang)
        countRing(Alarm, rang.kind, now - rang.ago.count());
    m_watchSounds = report.sounds;
}

// The status line keeps its text; why the ring would not be heard is its
// tooltip and its description for screen readers, and a notice when that
// begins (or changes).
void TForm1::warnUnheard(const std::optional<QTime> &alarm)
{
    const QString why = alarm && m_services.output ? m_services.output->unheard() : QString();
    if (ui->Label1->toolTip() != why) {
        ui->Label1->setToolTip(why);
        ui->Label1->setAccessibleDescription(why);
    }
    if (!m_services.notices)
        return;
    const QString body = why.isEmpty() ? QString() : unheardBody(*alarm, why);
    if (body == m_unheardShown)
        return;
    if (body.isEmpty())
        m_services.notices->withdraw(Notices::Kind::Unheard);
    else
        m_services.notices->show(Notices::Kind::Unheard, UnheardSummary, body);
    m_unheardShown = body;
}

void TForm1::followRing()
{
    if (!m_services.notices)
        return;
    const bool sounds = !m_closed && !m_opening.inProgress() && MP.mode() == ModePlaying;
    if (sounds == m_ringShown)
        return;
    if (sounds)
        m_services.notices->show(Notices::Kind::Ringing, RingSummary, ringBody(armedAlarm()));
    else
        m_services.notices->withdraw(Notices::Kind::Ringing);
    m_ringShown = sounds;
}

void TForm1::withdrawNotices()
{
    followRing();
    followArming();
}

QString TForm1::restoreChoices()
{
    const RestoredChoices restored = m_services.store.restore();
    setItemIndex(ui->cmbHR, restored.hourIndex);
    setItemIndex(ui->cmbMIN, restored.minuteIndex);
    setItemIndex(ui->cmbSleep, restored.intervalIndex);
    MP.setFileName(restored.song);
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
            MP.setFileName(QFile::encodeName(m_services.OpenDLG.FileName));
        if (!armSong()) {
            setStatus(QStringLiteral("請選擇一首mp3"));
            m_ticks.stop();
            followArming();
        }
    });
    // The song opened again, paused: the ring, if one sounded, is over.
    followRing();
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
    checkInWithWatch();
    const BoxTexts boxes{
        [this] { return ui->cmbHR->currentText(); },
        [this] { return ui->cmbMIN->currentText(); },
        [this] { return ui->cmbSleep->currentText(); },
    };
    WatchedPlayer player(MP, m_watchSounds);
    m_guard.run(
        [&] {
            // The watch learns what this tick did before any report of it shows.
            const auto told = qScopeGuard([this] { beatWatch(armedAlarm()); });
            Alarm.tick(m_services.clock, player, boxes);
        },
        m_tickFailures);
    followRing();
    followArming();
}

// Stops the song, as choosing a song and cancelling the dialog does (the song
// opened again, paused at its start): re-rings still due come at their time.
// Within the alarm's minute the song stays off for the rest of the minute.
void TForm1::RingStopClick()
{
    guard([this] {
        if (m_closed || m_opening.inProgress() || MP.mode() != ModePlaying)
            return;
        Alarm.stopped(m_services.clock.now());
        m_opening.open();
    });
    followRing();
    // The ring is over: the sleep guard lets the lid go.
    followArming();
}

// Opens the song again after a close that was stopped, so that the alarm can
// still ring. If the song cannot be opened again, the tick reports that at
// the alarm; here the user needs to see what stopped the close.
void TForm1::reopenSong()
{
    if (MP.fileName().isEmpty())
        return;
    try {
        m_opening.open();
    } catch (const AppError &) {}
}

bool TForm1::FormClose()
{
    bool staysOpen = false;
    guard([this, &staysOpen] {
        SavedSong = MP.fileName();
        if (MP.mode() != ModeNotReady)
            MP.close();
        ChoicesToSave choices;
        choices.hourIndex = ui->cmbHR->currentIndex();
        choices.minuteIndex = ui->cmbMIN->currentIndex();
        choices.intervalText = ui->cmbSleep->currentText();
        choices.song = SavedSong;
        const SaveOutcome saved = m_services.store.save(choices);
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
