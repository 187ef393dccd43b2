// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings/ChoicesStore.h"
#include "support/FakeServices.h"
#include "ui/DiVado.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

// The window as window tests make it: given a hand clock, an error report
// that records, a file dialog answered from a script, and a player of the
// test's choosing, a new one with each window as the program has; and, where
// a test asks for them, the desktop's notices, the sound output and the
// sleep guard. Its settings store is on a temporary folder of the
// fixture's own.
class WindowFixture
{
public:
    using PlayerMaker = std::function<std::unique_ptr<SongPlayer>()>;
    explicit WindowFixture(PlayerMaker makePlayer);
    ~WindowFixture();
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    // The settings path as the window's store has it, formed as the program
    // forms it (two separators before the name); the same file as a clean
    // path; and writing it (false when that fails). The window reads it at
    // its first activation and writes it at its close.
    QString settingsPath() const { return store.path(); }
    QString settingsFile() const;
    bool writeSettings(const QByteArray &ini) const;

    // A new window with a new player, not yet shown.
    TForm1 &create();
    // A new window, shown; returns once it is active, and settle()d.
    TForm1 &start();
    // A new window shown with `filter` on it from the start (to keep events
    // from it); returns once it is exposed.
    TForm1 &startFiltered(QObject &filter);
    // Before and after each test function: no window, no settings file, the
    // clock at 6:00, no reports, an empty script, no desktop services, no watch.
    void reset();

    // The window's status line: the song chosen, or what to do.
    QLabel *statusLine() const;
    // The current window's controls and its timer, found by their names.
    template<class Control> Control *control(const char *name) const
    {
        return form->findChild<Control *>(QLatin1String(name));
    }
    QPushButton *chooseButton() const { return control<QPushButton>("btbChoose"); }
    QComboBox *cmbHR() const { return control<QComboBox>("cmbHR"); }
    QComboBox *cmbMIN() const { return control<QComboBox>("cmbMIN"); }
    QComboBox *cmbSleep() const { return control<QComboBox>("cmbSleep"); }
    QTimer *timerRing() const { return control<QTimer>("TimerRing"); }
    // One tick of the alarm's timer, made by hand (as the timer makes it,
    // whether it runs or not), then what the event loop does once a handler
    // has returned (settle()).
    void tick() const;
    // A click on 選歌 with the mouse, then settle().
    void clickChoose() const;
    // What the event loop runs once a handler has returned: the calls it
    // queued, such as the showing of its failure's report.
    static void settle();

    // The current window's player, as the type the maker made.
    template<class Player> Player &playerAs() { return static_cast<Player &>(*player); }

    HandClock clock;
    QTemporaryDir settingsFolder;
    ChoicesStore store{settingsFolder.path() + QStringLiteral("//VeVazer.ini")};
    RecordingReporter reporter;
    ScriptedChooser chooser;
    // Given to the window only while `desktop` is set, as the program gives
    // them where it has them.
    bool desktop = false;
    RecordingNotices notices;
    SettableOutput output;
    RecordingSleepGuard sleep;
    // The watch of the ticks the window is given (none unless a test sets one).
    RingWatch *watch = nullptr;
    std::unique_ptr<SongPlayer> player;
    std::unique_ptr<TForm1> form;

private:
    PlayerMaker m_makePlayer;
};
