// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// The settings file on disk, read and replaced as a whole.
//
// The file is taken only when it is a regular file of at most MaxSize bytes;
// a FIFO, a device, a socket, a directory or a larger file reads as missing,
// is never opened for reading in a way that could block, and is never
// written. A symbolic link on the way to the file (the file itself, any link
// that it leads to, or a directory on its path) is followed only when the
// link belongs to the user running the program or to root and the directory
// holding it is trusted: not writable by others, and writable by its group
// only when it belongs to the user or to root. Otherwise the path reads as
// missing and is not written. No file is created through a link that leads
// nowhere.
namespace SettingsFile {

// The largest settings file taken. The program writes four short keys; a
// file edited by hand holds a few kilobytes. 16 MiB leaves room for any such
// file (and for a large test file of 10 MB) while a read, the edited copy
// and the copy written stay within a few tens of megabytes.
constexpr qint64 MaxSize = qint64(16) << 20;

// The file's bytes, or nothing when it is missing or not taken (see above).
std::optional<QByteArray> read(const QString &path);

// Replaces the file's bytes by edit(old bytes), where old is nothing when the
// file does not exist yet. edit returns nothing to give up the write. The new
// content goes to a private temporary file beside the file, is synced and is
// renamed over the file, so that the file holds either the old or the new
// bytes at any moment. Temporary files of this name older than a minute, left
// by a writer that was killed, are removed first.
//
// The new file's mode: the old file's permission bits when the new file has
// the old file's owner (the user's own file, or a file that root gives back
// to its owner), without the set-user-id, set-group-id and sticky bits;
// otherwise, and for a file that did not exist, 0666 less the umask, as any
// new file of the user's.
//
// Rewriting in place instead. Where no temporary file can be made (the
// directory may not be written but the file may), or the file cannot be
// renamed over (a file mounted onto its name, as a container's bind mount
// is), the file itself is rewritten, but only when it is a regular file of
// the user's own with no other name (no hard link). This promises less than
// a replacement:
// - the file is never made shorter: a shorter text is followed by a comment
//   line of blanks (";   ") that fills it to its old size (a byte or two
//   more where the line needs them); the next rewrite drops that line;
// - a longer text first gets room at the end as blank lines, so that a full
//   disk or a kill there leaves the old text whole (blocks are taken ahead
//   where the file system can, so that a full disk is mostly caught before
//   any byte changes);
// - then the bytes that differ go in one write and are synced. A kill cuts a
//   write only between pages of 4 KiB, so when the changed bytes lie within
//   one such page, as the keys of a small settings file do, a kill at any
//   moment leaves either the old or the new text (perhaps followed by blank
//   lines): never a NUL byte, a key cut short or a broken last line. Changes
//   spread over more than one page of a large file may be cut between pages
//   by a kill, and a power failure may leave any mix of old and new pages.
//
// Returns the bytes the file holds after the write, or nothing when the write
// was refused or failed; the file then reads as it did.
std::optional<QByteArray> write(
    const QString &path, const std::function<std::optional<QByteArray>(const std::optional<QByteArray> &)> &edit);

} // namespace SettingsFile
