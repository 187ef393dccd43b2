// SPDX-License-Identifier: GPL-3.0-or-later
// Shows whether Qt's wall clock and timers follow libfaketime's offset.
// Prints "now MS" (QDateTime::currentMSecsSinceEpoch) and "local HH:mm:ss.zzz"
// at start, then "tick MS" at each of three 1000 ms precise timer ticks; the
// bench compares these with the real clock and with the lines' arrival times.
#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("now %lld\nlocal %s\n", QDateTime::currentMSecsSinceEpoch(),
        qPrintable(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz"))));
    std::fflush(stdout);
    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1000);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        std::printf("tick %lld\n", QDateTime::currentMSecsSinceEpoch());
        std::fflush(stdout);
        if (++ticks == 3)
            app.quit();
    });
    timer.start();
    return app.exec();
}
