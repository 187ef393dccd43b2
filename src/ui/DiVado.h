// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/AlarmRing.h"
#include "ui/FormServices.h"
#include "ui/HandlerGuard.h"
#include "ui/SongOpening.h"
#include "ui/TickSchedule.h"

#include <QTime>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class FirstActivation;
namespace Ui {
class TForm1;
}

// The alarm clock's one window. It builds its controls (DiVado.ui) and wires
// them, and the services it is given, to its handlers; the work is elsewhere:
// the alarm's decision in AlarmRing, the choices' restore and save in
// ChoicesStore, when it is armed in FirstActivation, when it ticks in
// TickSchedule, the song's open in SongOpening, and a handler's failure in
// HandlerGuard.
//
// While a ring sounds, the desktop shows the Ringing notice, whose 停止 stops
// the song; while armed, the sleep guard is told the alarm's time, the watch
// of the ticks the rings ahead, and a sound output that would not be heard is
// told on the status line's tooltip and in the Unheard notice (each service
// only where the program has it). While the watch's tone sounds, the tick
// takes the song for playing; its rings count as the tick's own.
//
// Tests drive it as the user does, through its controls (found by their
// object names: btbChoose, cmbHR, cmbMIN, cmbSleep, Label1, and the timer
// TimerRing) and the services they give it.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(const FormServices &services, QWidget *parent = nullptr);
    ~TForm1() override;

    // The alarm's state (LastRingTime, AlarmFired, ReRingCount), and the song
    // path the last close saved.
    const AlarmRing &alarm() const { return Alarm; }
    const QByteArray &savedSong() const { return SavedSong; }

    // The window's end at the session's end, which is no close: the song
    // stopped and closed, the notices withdrawn and the sleep guard told the
    // alarm is disarmed, the tick stopped, the window hidden; the settings
    // file is not written.
    void endWithoutSaving();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The handlers. Each runs its work through guard(), so a failure ends the
    // handler and goes to the error report instead of leaving Qt's event loop.
    void FormCreate();
    void FormActivate();
    void btbChooseClick();
    void TimerRingTimer();
    bool FormClose();     // false when the window must stay open
    void RingStopClick(); // 停止 on the Ringing notice

    bool guard(const std::function<void()> &body);
    void heldTick();
    void fillLists();
    // Restores the choices; why the settings file was not used, if it was not.
    QString restoreChoices();
    void reopenSong();
    bool armSong();
    void setStatus(const QString &caption);
    void describeForScreenReaders();

    // The alarm's hour and minute while armed: a song is chosen, the tick
    // runs and the hour and minute boxes hold a time of day.
    std::optional<QTime> armedAlarm() const;
    // Brings the sleep guard and the unheard warning in line with the
    // arming; at and after the close, as disarmed.
    void followArming();
    void warnUnheard(const std::optional<QTime> &alarm);
    // The watch of the ticks: the rings ahead, and at each tick what it rang
    // meanwhile (counted as the tick's own) and whether its tone sounds.
    void beatWatch(const std::optional<QTime> &alarm);
    void checkInWithWatch();
    // Shows the Ringing notice while the song plays, withdraws it when not.
    void followRing();
    void withdrawNotices();

    // First: the window's events reach it from the window's construction on.
    FirstActivation *m_firstActivation = nullptr;
    std::unique_ptr<Ui::TForm1> ui;
    FormServices m_services;
    SongPlayer &MP; // the services' player
    QTimer TimerRing;
    AlarmRing Alarm;      // LastRingTime, AlarmFired, ReRingCount
    QByteArray SavedSong; // the song path's bytes, as the file system has them

    TickSchedule m_ticks;
    SongOpening m_opening;
    HandlerGuard m_guard;
    HandlerGuard::Repeats m_tickFailures; // a tick failure is reported once, not at every tick

    bool m_closed = false;      // the window has accepted its close
    bool m_ringShown = false;   // the Ringing notice is up
    bool m_watchSounds = false; // the watch's tone sounded at this tick's check-in
    QString m_unheardShown;     // the Unheard notice's body while it is up
};
