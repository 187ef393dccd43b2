// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppIdentity.h"
#include "app/ProcessEnd.h"
#include "app/ProgramServices.h"
#include "platform/FontPages.h"
#include "ui/DiVado.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Plugins come from Qt's installed plugin folder only (Qt's paths come from
// the qt.conf built into the program). Qt also looks in the program's own
// folder, which holds the settings file and is written at run time, and in
// the folders of QT_PLUGIN_PATH. Paths set before the application object
// exists are kept, but the application object adds its own folder to them
// unless that folder was among the paths it started from: so the program's
// folder is put among those first (through QT_PLUGIN_PATH, read once, then
// unset so that no child inherits it) and then dropped. Set before the
// application object exists, so that the platform plugin and its theme are
// found this way too.
void usePluginsOfQtOnly()
{
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    const QString programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    qputenv("QT_PLUGIN_PATH", QFile::encodeName(programFolder));
    QCoreApplication::libraryPaths(); // Qt's starting paths: Qt's plugin folder and the program's
    qunsetenv("QT_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths({plugins});
}

// The session's end (SIGTERM at logout, SIGHUP when the terminal goes,
// SIGINT, Ctrl+C) as an orderly end: the handler only writes the signal's
// number to a pipe, and the event loop reads it.
int endPipe[2] = {-1, -1};

// How long the end waits for the desktop to answer the notices' withdrawal.
constexpr int EndSettleMs = 2000;

extern "C" void noteEnd(int signal)
{
    const int saved = errno;
    const char number = char(signal);
    [[maybe_unused]] const ssize_t wrote = ::write(endPipe[1], &number, 1);
    errno = saved;
}

// Calls `end` from the event loop once one of those signals has come; false
// when they cannot be caught (the program then ends as it did without).
bool onSessionEnd(QObject *context, const std::function<void()> &end)
{
    if (::pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *notifier = new QSocketNotifier(endPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, end] {
        char number = 0;
        while (::read(endPipe[0], &number, 1) > 0) {}
        notifier->setEnabled(false); // once
        end();
    });
    struct sigaction action
    {};
    action.sa_handler = noteEnd;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Goes last, once the window and the display connection are gone.
    ProcessEnd end;
    usePluginsOfQtOnly();
    QApplication app(argc, argv);
    // The same once more for the plugins loaded from now on, whatever the
    // application object added.
    QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
    setApplicationIdentity();

    ProgramServices services;
    TForm1 Form1(services.forWindow());
    giveBackFontPagesAfterFirstPaint(&Form1);
    // Alt+F4 closes the window where no window manager takes it.
    auto *closeKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), &Form1);
    QObject::connect(closeKey, &QShortcut::activated, &Form1, &QWidget::close);
    // A session's end is no close: the ring is stopped and the output given
    // back, the notices withdrawn and the sleep guard let go, and the
    // settings file is left as it is.
    onSessionEnd(&app, [&Form1, &services] {
        Form1.endWithoutSaving();
        // The withdrawn notices' closes reach the desktop (the answer to a
        // notice shown just before may still be on its way), within a bound.
        auto *settling = new QTimer(&Form1);
        QElapsedTimer waited;
        waited.start();
        QObject::connect(settling, &QTimer::timeout, [&services, waited] {
            // Not quit(), which closes the windows, and the close saves.
            if (services.notices.settled() || waited.hasExpired(EndSettleMs))
                QCoreApplication::exit(0);
        });
        settling->start(20);
    });
    Form1.show();
    return end.status(app.exec());
}
