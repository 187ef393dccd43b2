// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <sys/types.h>

// The song files whose reads have not returned: a probe or an mpv instance
// that gave up waiting on one is left to finish on its own, and is noted here
// until it does. Each holds a thread (and an mpv instance its memory), so at
// most one is left per file and at most Limit in all: a file that is still
// stuck, or one more while Limit are, is not tried again.
//
// Shared by every player in the process; safe from any thread.
namespace StuckFiles {

constexpr int Limit = 4;

struct Key
{
    dev_t device = 0;
    ino_t inode = 0;
};

// Why the file at `key` may not be tried now, or an empty string.
QString refusal(Key key);
// Notes a reader left stuck on `key`, until released.
void hold(Key key);
void release(Key key);
// How many are stuck now.
int count();

} // namespace StuckFiles
