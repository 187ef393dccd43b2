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
// holding it cannot be written by others; otherwise the path reads as missing
// and is not written. No file is created through a link that leads nowhere.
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
// content goes to a private temporary file beside the file, is synced, gets
// the old file's mode (a new file gets 0666 less the umask) and is renamed
// over the file, so that the file holds either the old or the new bytes at
// any moment. Temporary files of this name older than a minute, left by a
// writer that was killed, are removed first. Where the temporary file cannot
// be created because the directory may not be written but the file itself
// may, the file is rewritten in place instead and synced.
//
// Returns the bytes written, or nothing when the write was refused or failed;
// the file is then left as it was.
std::optional<QByteArray> write(
    const QString &path, const std::function<std::optional<QByteArray>(const std::optional<QByteArray> &)> &edit);

} // namespace SettingsFile
