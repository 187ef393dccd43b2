// Times the window's first activation as the program runs it: the lists are
// filled, the choices restored from the settings file beside this executable
// (VeVazer.ini), the song opened and the tick armed.
//
//   bench_activate
//       Prints "activate MS armed 0|1"; a failure the window would report is
//       printed on stderr and makes the exit status 1.
//
// The window is built but not shown, so the activation runs only when called.
#include "platform/ErrorReport.h"
#include "platform/FileChooser.h"
#include "platform/SystemClock.h"
#include "ui/DiVado.h"

#include <QApplication>

#include <chrono>
#include <cstdio>

namespace {

class PrintingReporter : public ErrorReporter
{
public:
    void report(const QString &failure) override
    {
        std::fprintf(stderr, "bench_activate: %s\n", qPrintable(failure));
        failed = true;
    }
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
    TForm1 form({clock, reporter, chooser});

    const auto t0 = std::chrono::steady_clock::now();
    form.FormActivate();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("activate %.3f armed %d\n", ms, form.TimerRing.isActive() ? 1 : 0);
    return reporter.failed ? 1 : 0;
}
