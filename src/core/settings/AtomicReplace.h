// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings/SafePath.h"

#include <QByteArray>

// Replacing the settings file as a whole: the new bytes go to a private
// temporary file beside it (".<name>.tmp<hex>", mode 0600 while written),
// which is synced and renamed over the file, so that the name holds either
// the old or the new file at any moment.
//
// The new file's mode: the old file's permission bits when the new file has
// the old file's owner (the user's own file, or a file that root gives back
// to its owner), without the set-user-id, set-group-id and sticky bits;
// otherwise, and for a file that did not exist, 0666 less the umask, as any
// new file of the user's.
namespace AtomicReplace {

// How a replacement went. Nothing stays behind when it did not.
enum class Replaced {
    Done,
    Failed,          // errno tells
    NoTemporaryFile, // the folder may not be written
    NotRenamed,      // nothing can be renamed over the file (a mount point of its own)
};

Replaced replace(const SafePath::Target &target, const QByteArray &bytes);

// Removes temporary files of the target's name older than a minute: a
// writer that was killed between making one and renaming it left it
// behind. A writer at work now has had its file for milliseconds.
void removeLeftovers(const SafePath::Target &target);

} // namespace AtomicReplace
