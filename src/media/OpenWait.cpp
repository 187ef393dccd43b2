// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/OpenWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <thread>

bool waitForOpen(const std::function<bool()> &ready, std::chrono::steady_clock::time_point deadline, bool serve)
{
    using namespace std::chrono_literals;
    const QCoreApplication *app = QCoreApplication::instance();
    serve = serve && app && QThread::currentThread() == app->thread();
    // What is waited for tells no Qt object: a short timer wakes the loop to
    // look again.
    QTimer look;
    if (serve)
        look.start(5ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (serve)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
        else
            std::this_thread::sleep_for(2ms);
    }
    return true;
}
