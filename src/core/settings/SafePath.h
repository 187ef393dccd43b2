// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/stat.h>

// Where the settings path leads, found one name at a time so that no link
// that someone else could have planted or changed is followed.
//
// A symbolic link on the way (the file itself, a link it leads to, or a
// directory on the path) is followed only when the link belongs to the user
// or to root and the folder holding it is trusted: not writable by others,
// and writable by its group only when it belongs to the user or to root.
namespace SafePath {

// Where a path leads: the directory that holds the file and the file's name
// there, and what stands under that name now.
struct Target
{
    UniqueFd directory; // opened with O_PATH
    QByteArray name;
    bool exists = false;
    struct stat status = {};  // of what stands under the name (never a link)
    bool throughLink = false; // a link was followed to get here
};

// Walks the path one name at a time, following the links that the rule
// above allows. Nothing when a link is refused, the links go round in a
// loop, a directory on the way is missing or is no directory, or the path
// names no file (it ends in "/" or "..").
std::optional<Target> resolve(const QString &path);

// Whether nobody but the user or root can change what stands in the folder
// (see above).
bool trustedFolder(const struct stat &folder);

} // namespace SafePath
