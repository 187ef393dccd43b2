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
// or to root and the folder holding it is trusted: a folder of the user's or
// of root's that nobody else may write, or one that only the user's private
// group may write (the group named as the user, with no other member). Its
// access ACL counts as its mode does: an entry that lets another user or
// group write (root and the user's private group aside) makes it untrusted,
// unless the ACL's mask takes the write away; an ACL that cannot be read or
// does not read as one makes it untrusted too. A file reached through a link
// must be the user's own.
namespace SafePath {

// Why the settings file is not taken: the program's own rules. A refusal by
// the system (a folder missing, no permission, a full disk) is not one of
// these.
enum class Refusal {
    None,
    NotRegularFile,     // a FIFO, a device, a socket or a directory
    TooLarge,           // larger than the settings file may be
    WouldBeTooLarge,    // the edited text would be larger than that
    LinkOfAnotherUser,  // a link on the way belongs to another user
    LinkInSharedFolder, // a link on the way stands in a folder others can change
    TooManyLinks,       // the links go round in a loop
    LinkLeadsNowhere,   // no file is made where a link leads nowhere
    FileOfAnotherUser,  // the file reached (through a link, or to rewrite) is not the user's
    HardLinked,         // the file to rewrite in place has another name
};

// Says why, in words for the user: "it is not a regular file". Empty for None.
QString refusalText(Refusal refusal);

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

// Walks the path. Nothing when a link is refused (refusal says why), or
// when the links go round in a loop, a directory on the way is missing or
// is no directory, or the path names no file (it ends in "/" or "..");
// refusal is None for the last ones that the system decides.
std::optional<Target> resolve(const QString &path, Refusal &refusal);

// Whether nobody but the user or root can change what stands in the folder
// `folder` (a descriptor, O_PATH will do), whose status is `status`: by its
// mode, or by its access ACL where it has one (see above).
bool trustedFolder(int folder, const struct stat &status);

} // namespace SafePath
