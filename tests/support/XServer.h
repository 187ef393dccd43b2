// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

// An Xvfb display of the test's own, with openbox managing its windows (or
// no window manager at all), for running the program as a user's desktop would.
class XServer
{
public:
    enum class WindowManager { Openbox, None };

    XServer() = default;
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Starts Xvfb on a free display, then the window manager, and returns
    // once the window manager has shown a window (a new display is tried
    // once more when it does not); false (see error()) when either fails.
    bool start(WindowManager windowManager = WindowManager::Openbox);
    void stop();

    // The value for DISPLAY, e.g. ":3".
    QString display() const { return m_display; }
    QString error() const { return m_error; }

    // The environment of a program shown on this display: the test's own,
    // with DISPLAY set and no QT_QPA_PLATFORM.
    QProcessEnvironment programEnvironment() const;
    // Runs a tool (xdotool, xprop, xrdb) on the display, with `input` on its
    // standard input; its standard output, or nothing when it could not run
    // or failed.
    std::optional<QByteArray> run(const QString &tool, const QStringList &args, const QByteArray &input = {}) const;
    // Runs xdotool on the display; its output, trimmed (nothing when it failed).
    QByteArray xdotool(const QStringList &args) const
    {
        return run(QStringLiteral("xdotool"), args).value_or(QByteArray()).trimmed();
    }

    // The shown window titled exactly `title`, made the active one (a window
    // manager may still be taking it in); empty when there is none, or when
    // it does not become active.
    QString activateWindow(const QString &title) const;
    // The shown window titled exactly `title`, given the keyboard as a
    // display with no window manager gives it (the X input focus set on it);
    // empty when there is none, or when it does not get the focus.
    QString focusWindow(const QString &title) const;
    // The shown window titled exactly `title`, given the keyboard as this
    // display's desktop gives it: made the active one where a window manager
    // runs, the input focus set on it where none does; empty when it is not
    // shown or does not get the keyboard.
    QString giveKeyboard(const QString &title) const
    {
        return m_windowManager == WindowManager::None ? focusWindow(title) : activateWindow(title);
    }
    // What a user does to type into a list of `window`: click at x, y (in
    // the window), select all, type `text`.
    void typeAt(const QString &window, int x, int y, const QString &text) const;

    // The shown window titled exactly `title` (case counts), or nothing.
    QString windowTitled(const QString &title) const;
    // The titles of the windows shown on the display, as xdotool finds them.
    QStringList visibleWindows() const;
    // The connections the X server holds open, one per client (the window
    // manager's among them); -1 when they cannot be read.
    int connections() const;

private:
    // The visible window titled `title`, once xdotool's `query` names it
    // (after `command` on it, retried for up to 5 s); empty otherwise.
    QString makeWindow(const QString &title, const QString &query, const QString &command) const;

    bool startOnce(WindowManager windowManager);
    // Maps a window of its own and waits up to 2 s for the window manager
    // to show it; true when it did.
    bool showsAWindow();

    QProcess m_xvfb;
    QProcess m_openbox;
    QString m_display;
    WindowManager m_windowManager = WindowManager::Openbox;
    QString m_error;
};

Q_DECLARE_METATYPE(XServer::WindowManager)

// A test's data rows "openbox" and "no window manager", in a column
// `windowManager`.
void addWindowManagerRows();
