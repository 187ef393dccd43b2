// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings/SafePath.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// The settings file on disk, read and replaced as a whole; its units are
// SafePath (where the path leads, and which links are followed),
// AtomicReplace (the new file renamed over the old) and InPlaceRewrite (the
// file itself rewritten where it cannot be replaced).
//
// The file is taken only when it is a regular file of at most MaxSize bytes;
// a FIFO, a device, a socket, a directory or a larger file is refused, is
// never opened for reading in a way that could block, and is never written.
// A symbolic link on the way to the file (the file itself, any link that it
// leads to, or a directory on its path) is followed only when the link
// belongs to the user running the program or to root and the folder holding
// it is trusted: a folder of the user's or root's that others may not write,
// and that its group may write only when that group is the user's private
// group (named as the user, with no other member). A file reached through a
// link must be the user's own. Otherwise the path is refused and is not
// written. No file is created through a link that leads nowhere.
namespace SettingsFile {

// The largest settings file taken. The program writes four short keys; a
// file edited by hand holds a few kilobytes. 16 MiB leaves room for any such
// file (and for a large test file of 10 MB) while a read, the edited copy
// and the copy written stay within a few tens of megabytes.
constexpr qint64 MaxSize = qint64(16) << 20;

using Refusal = SafePath::Refusal;

// What a read or a write found: the file's bytes, or nothing; when nothing,
// refusal says why the program would not take the file, or is None when the
// file is missing or the system refused (errno tells then).
struct Outcome
{
    std::optional<QByteArray> bytes;
    Refusal refusal = Refusal::None;
};

// The file's bytes, or nothing when it is missing or refused (see above).
Outcome load(const QString &path);
// load's bytes alone.
std::optional<QByteArray> read(const QString &path);

using Edit = std::function<std::optional<QByteArray>(const std::optional<QByteArray> &)>;

// Replaces the file's bytes by edit(old bytes), where old is nothing when the
// file does not exist yet. edit returns nothing to give up the write. The new
// content goes to a private temporary file beside the file, is synced and is
// renamed over the file, so that the file holds either the old or the new
// bytes at any moment (see AtomicReplace, which also removes the temporary
// files that a killed writer left). Where no temporary file can be made or
// the file cannot be renamed over, the file itself is rewritten (see
// InPlaceRewrite, which promises less).
//
// Returns the bytes the file holds after the write, or nothing when the write
// was refused (refusal says why), given up or failed; the file then reads as
// it did.
Outcome store(const QString &path, const Edit &edit);
// store's bytes alone.
std::optional<QByteArray> write(const QString &path, const Edit &edit);

} // namespace SettingsFile
