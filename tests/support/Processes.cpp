// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Processes.h"

#include <QSemaphore>

#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Keeps risky test work away from the test itself: in a forked process whose wait status is folded
// into one number, or on a detached thread that reports through a semaphore.
int inChild(const std::function<int()> &child, int expectedSignal)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 100;
        try {
            status = child();
        } catch (...) {
            status = 101;
        }
        ::_exit(status);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (expectedSignal != 0 && WIFSIGNALED(status) && WTERMSIG(status) == expectedSignal)
        return -2;
    return -1;
}

bool finishesWithin(std::function<void()> work, int ms)
{
    // Shared with the thread: work may end after the wait has timed out, when a semaphore on this
    // stack would be gone.
    auto done = std::make_shared<QSemaphore>();
    std::thread([work = std::move(work), done] {
        work();
        done->release();
    }).detach();
    return done->tryAcquire(1, ms);
}
