// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

// Runs child in a forked process and gives its exit status (-1 when it did
// not exit normally, -2 when it ended by signal `expectedSignal`). An
// exception out of child exits with 101. The child may change its user,
// its mounts or its limits without touching the test.
int inChild(const std::function<int()> &child, int expectedSignal = 0);

// Runs work on a thread of its own and waits at most `ms` for it; false when
// it has not finished by then (it is left running: it may be blocked for good).
bool finishesWithin(std::function<void()> work, int ms);
