// SPDX-License-Identifier: GPL-3.0-or-later
// The floor of figure 5: a bare Qt window whose only work is a precise
// 1000 ms timer with an empty handler, the same tick the alarm clock runs.
// What it costs while idle is what any 1 s tick costs on the machine.
//
//   bench_bareticker
//       Shows a small window and ticks until it is killed.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(278, 132);
    window.show();

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1000);
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, &window, [&ticks] { ++ticks; });
    tick.start();
    return app.exec();
}
