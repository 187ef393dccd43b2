// SPDX-License-Identifier: GPL-3.0-or-later
// Times the window's first activation as the program runs it: the lists are
// filled, the choices restored from the settings file beside this executable
// (VeVazer.ini), the song opened and the tick armed.
//
//   bench_activate
//       Prints "activate MS shown MS armed 0|1": from the window's first
//       WindowActivate to the tick armed (the activation handler, including
//       any wait for the song player that show() started), and from show() to
//       the tick armed. A failure the window would report is printed on
//       stderr and makes the exit status 1.
//
// The window is shown as the program shows it (run it on an X display with a
// window manager, or nothing activates it).
#include "core/settings/ChoicesStore.h"
#include "media/MediaPlayer.h"
#include "platform/FileDialogChooser.h"
#include "platform/MessageBoxReporter.h"
#include "platform/SystemClock.h"
#include "ui/DiVado.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <QTimer>
#include <cstdio>

namespace {

class PrintingReporter : public ErrorReporter
{
public:
    void log(const QString &failure) override
    {
        std::fprintf(stderr, "bench_activate: %s\n", qPrintable(failure));
        failed = true;
    }
    bool show(const QString &) override { return true; }
    bool failed = false;
};

class NoChooser : public FileChooser
{
public:
    bool execute(QWidget *) override { return false; }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SystemClock clock;
    PrintingReporter reporter;
    NoChooser chooser;
    MediaPlayer player;
    ChoicesStore store(ChoicesStore::besideProgram());
    TForm1 form({clock, store, reporter, chooser, player});

    // Stamps the first WindowActivate before the window handles it.
    struct ActivationStamp : QObject
    {
        QElapsedTimer *clock = nullptr;
        qint64 ns = -1;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::WindowActivate && ns < 0)
                ns = clock->nsecsElapsed();
            return false;
        }
    } stamp;
    QElapsedTimer elapsed;
    stamp.clock = &elapsed;
    form.installEventFilter(&stamp);

    elapsed.start();
    form.show();
    while (!form.findChild<QTimer *>(QStringLiteral("TimerRing"))->isActive() && !reporter.failed
        && elapsed.elapsed() < 20000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 armedNs = elapsed.nsecsElapsed();
    const bool armed = form.findChild<QTimer *>(QStringLiteral("TimerRing"))->isActive();
    std::printf("activate %.3f shown %.3f armed %d\n", (armedNs - stamp.ns) / 1e6, armedNs / 1e6, armed ? 1 : 0);
    return reporter.failed ? 1 : 0;
}
