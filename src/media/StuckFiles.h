// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// The song files whose opens or reads have not returned: a reader (a path
// lookup, a probe, an mpv instance) that gave up waiting on one is left to
// finish on its own, and is noted here until it does. Each holds a thread
// (and an mpv instance its memory), so at most one is left per file and at
// most PerFileSystem on one file system: a file that is still stuck, or one
// more on a file system where PerFileSystem are, is not tried again. A file
// on another file system is tried whatever is stuck elsewhere.
//
// Shared by every player in the process; safe from any thread.
namespace StuckFiles {

constexpr int PerFileSystem = 4;

struct Key
{
    dev_t device = 0; // the file system
    ino_t inode = 0;  // the file, once it was found
    QByteArray path;  // the path whose lookup did not return (inode 0)
};

// The key of a path whose lookup has not returned: its file system is the
// one mounted on the path's longest leading folder (as the mount table
// tells, without looking at the path itself).
Key lookupKey(const QByteArray &absolutePath);

// Why the file at `key` may not be tried now, or an empty string.
QString refusal(const Key &key);
// Notes a reader left stuck on `key`, until released.
void hold(const Key &key);
void release(const Key &key);
// Whether any reader is still left stuck.
bool anyHeld();

} // namespace StuckFiles
