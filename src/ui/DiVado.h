// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/AlarmRing.h"
#include "ui/FormServices.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
namespace Ui {
class TForm1;
}

// The alarm clock's one window.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(const FormServices &services, QWidget *parent = nullptr);
    ~TForm1() override;

    // The handlers. Each runs its work through guard(), so a failure ends the
    // handler and goes to the error report instead of leaving Qt's event loop.
    void FormActivate();
    void btbChooseClick();
    void TimerRingTimer();
    bool FormClose(); // false when the window must stay open
    void FormCreate();

    // The settings file beside the executable, as the program forms it.
    static QString settingsPath();

    QComboBox *cmbHR() const;
    QComboBox *cmbMIN() const;
    QComboBox *cmbSleep() const;

    SongPlayer &MP; // the services' player
    QTimer TimerRing;
    AlarmRing Alarm;      // LastRingTime, AlarmFired, ReRingCount
    QByteArray SavedSong; // the song path's bytes, as the file system has them

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool guard(const std::function<void()> &body, QString *lastFailure = nullptr);
    void activateOnce();
    void fillLists();
    // How a save of the choices ended, and what the user is shown when it
    // failed.
    struct SaveOutcome
    {
        enum Kind {
            Saved,
            NotStored,          // a write was refused, or the file cannot hold the song's name
            IntervalNotANumber, // the interval box's text is not a whole number
        };
        Kind kind;
        QString failure;
    };

    void restoreChoices();
    SaveOutcome saveChoices();
    void reopenSong();
    bool armSong();
    void openSong();
    void setStatus(const QString &caption);
    void describeForScreenReaders();
    void keepKeyboardAfterDialog();
    void keepTickInStep();

    static constexpr int TickIntervalMs = 1000;
    // How long after it was shown a window that nothing activated or exposed
    // is armed all the same.
    static constexpr int ShownGraceMs = 1000;
    // Longer than Qt waits before it takes a lost focus as gone (400 ms).
    static constexpr int DialogFocusSettleMs = 600;

    std::unique_ptr<Ui::TForm1> ui;
    FormServices m_services;
    bool m_activated = false;
    bool m_shownLongEnough = false; // shown for ShownGraceMs
    QString m_lastTickFailure;      // a tick failure is reported once, not at every tick
    bool m_opening = false;         // the song is being opened
    bool m_tickWaits = false;       // a tick came while it was
    bool m_closeWaits = false;      // a close came while it was
};
