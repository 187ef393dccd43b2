// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/SafePath.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <mutex>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace SafePath {

namespace {

// At most this many links are followed on one path, as the kernel does.
constexpr int MaxLinks = 40;

// A buffer large enough for the answers of the getpw* and getgr* calls.
std::vector<char> accountBuffer()
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(size_t(size > 0 ? std::max(size, 16384L) : 16384L));
}

// Whether another account than `user` has `group` as its own group.
bool primaryGroupOfAnother(gid_t group, uid_t user)
{
    // The account list is walked through one cursor of the C library.
    static std::mutex walking;
    const std::lock_guard<std::mutex> lock(walking);
    std::vector<char> buffer = accountBuffer();
    passwd entry{};
    passwd *found = nullptr;
    bool another = false;
    ::setpwent();
    while (!another && ::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found)
        another = found->pw_gid == group && found->pw_uid != user;
    ::endpwent();
    return another;
}

// The user's private group: the group named as the user, of which the
// user is the only member.
bool usersPrivateGroup(gid_t group)
{
    const uid_t user = ::geteuid();
    std::vector<char> userBuffer = accountBuffer();
    passwd account{};
    passwd *userFound = nullptr;
    if (::getpwuid_r(user, &account, userBuffer.data(), userBuffer.size(), &userFound) != 0 || !userFound)
        return false;
    std::vector<char> groupBuffer = accountBuffer();
    struct group entry
    {};
    struct group *groupFound = nullptr;
    if (::getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 || !groupFound)
        return false;
    const QByteArray userName(account.pw_name);
    if (userName != entry.gr_name)
        return false;
    for (char **member = entry.gr_mem; member && *member; ++member) {
        if (userName != *member)
            return false;
    }
    return !primaryGroupOfAnother(group, user);
}

// The access ACL as the kernel keeps it in the extended attribute
// system.posix_acl_access: a version word, then one entry per line of the
// ACL (tag, permissions, the user's or group's id; little-endian).
constexpr char AccessAclName[] = "system.posix_acl_access";
constexpr quint32 AclVersion = 2;
constexpr qsizetype AclHeaderSize = 4;
constexpr qsizetype AclEntrySize = 8;
constexpr quint16 AclWrite = 02;
enum AclTag : quint16 {
    AclOwner = 0x01,
    AclNamedUser = 0x02,
    AclOwningGroup = 0x04,
    AclNamedGroup = 0x08,
    AclMask = 0x10,
    AclOther = 0x20,
};

quint16 littleEndian16(const char *at)
{
    return quint16(quint8(at[0]) | quint8(at[1]) << 8);
}

quint32 littleEndian32(const char *at)
{
    return quint32(littleEndian16(at)) | quint32(littleEndian16(at + 2)) << 16;
}

// The folder's access ACL, as stored: empty when it has none, or when its
// file system keeps none (then the mode says all); nothing when it cannot
// be read. The folder is held with O_PATH, which the xattr calls refuse on
// Linux, so it is read through its name in /proc/self/fd: that leads
// to the very folder held, never to what now stands under its name.
std::optional<QByteArray> accessAcl(int folder)
{
    // The largest value an extended attribute can have.
    QByteArray value(65536, Qt::Uninitialized);
    ssize_t size = ::fgetxattr(folder, AccessAclName, value.data(), size_t(value.size()));
    if (size < 0 && errno == EBADF) {
        const QByteArray held = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(folder);
        size = ::getxattr(held.constData(), AccessAclName, value.data(), size_t(value.size()));
    }
    if (size >= 0) {
        value.truncate(size);
        return value;
    }
    if (errno == ENODATA || errno == EOPNOTSUPP || errno == ENOTSUP)
        return QByteArray();
    return std::nullopt;
}

// Whether the access ACL `acl` of a folder of the group `owningGroup` lets
// anyone but the user, root or the user's private group write in it. An ACL
// that does not read as the kernel writes one lets anyone write. With an
// ACL, the mode's group bits are the mask: an entry for a named user or
// group, and the owning group's, writes only when the mask lets it.
bool aclLetsOthersWrite(QByteArrayView acl, gid_t owningGroup)
{
    if (acl.size() < AclHeaderSize + 3 * AclEntrySize || (acl.size() - AclHeaderSize) % AclEntrySize != 0
        || littleEndian32(acl.data()) != AclVersion)
        return true;
    struct Entry
    {
        quint16 tag;
        quint16 permissions;
        quint32 id;
    };
    QList<Entry> entries;
    int owners = 0, owningGroups = 0, others = 0, masks = 0;
    quint16 mask = 07;
    for (qsizetype at = AclHeaderSize; at < acl.size(); at += AclEntrySize) {
        const Entry entry{
            littleEndian16(acl.data() + at), littleEndian16(acl.data() + at + 2), littleEndian32(acl.data() + at + 4)};
        if ((entry.permissions & ~07) != 0)
            return true;
        switch (entry.tag) {
        case AclOwner:
            ++owners;
            break;
        case AclOwningGroup:
            ++owningGroups;
            break;
        case AclOther:
            ++others;
            break;
        case AclMask:
            ++masks;
            mask = entry.permissions;
            break;
        case AclNamedUser:
        case AclNamedGroup:
            break;
        default:
            return true;
        }
        entries.append(entry);
    }
    if (owners != 1 || owningGroups != 1 || others != 1 || masks > 1)
        return true;
    for (const Entry &entry : std::as_const(entries)) {
        const bool writes = (entry.permissions & AclWrite) != 0;
        const bool writesThroughMask = (entry.permissions & mask & AclWrite) != 0;
        switch (entry.tag) {
        case AclOther:
            if (writes)
                return true;
            break;
        case AclNamedUser:
            if (writesThroughMask && entry.id != ::geteuid() && entry.id != 0)
                return true;
            break;
        case AclOwningGroup:
            if (writesThroughMask && !usersPrivateGroup(owningGroup))
                return true;
            break;
        case AclNamedGroup:
            if (writesThroughMask && !usersPrivateGroup(gid_t(entry.id)))
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

// A link is followed only when it belongs to us or to root and the
// directory holding it is trusted: then nobody else can have put it there
// or changed where it leads.
Refusal mayFollow(int directory, const struct stat &link)
{
    if (link.st_uid != ::geteuid() && link.st_uid != 0)
        return Refusal::LinkOfAnotherUser;
    struct stat holder;
    if (::fstat(directory, &holder) != 0 || !trustedFolder(directory, holder))
        return Refusal::LinkInSharedFolder;
    return Refusal::None;
}

QByteArray linkText(int linkFd)
{
    QByteArray text(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(linkFd, "", text.data(), size_t(text.size()));
        if (n < 0)
            return {};
        if (n < text.size()) {
            text.truncate(n);
            return text;
        }
        if (text.size() >= 65536)
            return {};
        text.resize(text.size() * 2);
    }
}

// Puts the names of path on the stack of names still to walk, the first
// one on top; empty names and "." are left out.
void pushNames(QList<QByteArray> &names, QByteArrayView path)
{
    qsizetype end = path.size();
    while (end > 0) {
        qsizetype begin = end;
        while (begin > 0 && path[begin - 1] != '/')
            --begin;
        const QByteArrayView name = path.sliced(begin, end - begin);
        if (!name.isEmpty() && name != ".")
            names.append(name.toByteArray());
        end = begin - 1;
    }
}

UniqueFd openRoot(QByteArrayView path)
{
    return UniqueFd(::open(path.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<Target> refused(Refusal why, Refusal &refusal)
{
    refusal = why;
    return std::nullopt;
}

} // namespace

QString refusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::NotRegularFile:
        return QStringLiteral("it is not a regular file");
    case Refusal::TooLarge:
        return QStringLiteral("it is larger than 16 MiB");
    case Refusal::WouldBeTooLarge:
        return QStringLiteral("it would be larger than 16 MiB");
    case Refusal::LinkOfAnotherUser:
        return QStringLiteral("a link on the way to it belongs to another user");
    case Refusal::LinkInSharedFolder:
        return QStringLiteral("a link on the way to it stands in a folder that others can change");
    case Refusal::TooManyLinks:
        return QStringLiteral("the links on the way to it go round in a loop");
    case Refusal::LinkLeadsNowhere:
        return QStringLiteral("it is a link that leads nowhere");
    case Refusal::FileOfAnotherUser:
        return QStringLiteral("it is not the user's own file");
    case Refusal::HardLinked:
        return QStringLiteral("it is a hard link: the same file has another name");
    }
    return QString();
}

bool trustedFolder(int folder, const struct stat &status)
{
    // Another user's folder is theirs to change; others may change one that
    // they may write.
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return false;
    if ((status.st_mode & S_IWOTH) != 0)
        return false;
    // So may those its ACL lets write.
    const std::optional<QByteArray> acl = accessAcl(folder);
    if (!acl)
        return false;
    if (!acl->isEmpty())
        return !aclLetsOthersWrite(*acl, status.st_gid);
    // In a folder that a group shares, any member could rename or replace
    // what stands in it.
    return (status.st_mode & S_IWGRP) == 0 || usersPrivateGroup(status.st_gid);
}

std::optional<Target> resolve(const QString &path, Refusal &refusal)
{
    refusal = Refusal::None;
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || bytes.endsWith('/'))
        return std::nullopt;
    Target target;
    QList<QByteArray> names;
    // Most paths hold no link up to the file's folder: then the kernel opens
    // that folder at once, refusing any link, and only the file's own name
    // is left to walk. Otherwise (or on an older kernel) the whole path is
    // walked below.
    const qsizetype slash = bytes.lastIndexOf('/');
    const QByteArray last = bytes.sliced(slash + 1);
    if (last != "..") {
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.first(slash);
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        target.directory = UniqueFd(int(::syscall(SYS_openat2, AT_FDCWD, folder.constData(), &how, sizeof how)));
        if (target.directory.valid())
            pushNames(names, last);
    }
    if (!target.directory.valid()) {
        target.directory = openRoot(bytes);
        if (!target.directory.valid())
            return std::nullopt;
        pushNames(names, bytes);
    }
    int links = 0;
    while (!names.isEmpty()) {
        const QByteArray name = names.takeLast();
        const bool last = names.isEmpty();
        if (name == "..") {
            UniqueFd up(::openat(target.directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (last || !up.valid())
                return std::nullopt;
            target.directory = std::move(up);
            continue;
        }
        UniqueFd fd(::openat(target.directory.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            if (errno == ENOENT && last) {
                target.name = name;
                return target;
            }
            return std::nullopt;
        }
        struct stat status;
        if (::fstat(fd.get(), &status) != 0)
            return std::nullopt;
        if (S_ISLNK(status.st_mode)) {
            if (++links > MaxLinks)
                return refused(Refusal::TooManyLinks, refusal);
            if (const Refusal why = mayFollow(target.directory.get(), status); why != Refusal::None)
                return refused(why, refusal);
            const QByteArray to = linkText(fd.get());
            if (to.isEmpty())
                return std::nullopt;
            if (to.startsWith('/')) {
                target.directory = openRoot(to);
                if (!target.directory.valid())
                    return std::nullopt;
            }
            if (to.endsWith('/') && last)
                return std::nullopt;
            pushNames(names, to);
            target.throughLink = true;
            continue;
        }
        if (last) {
            // Someone else's file that our link leads to is not ours to
            // read as our settings or to replace.
            if (target.throughLink && status.st_uid != ::geteuid())
                return refused(Refusal::FileOfAnotherUser, refusal);
            target.name = name;
            target.exists = true;
            target.status = status;
            return target;
        }
        if (!S_ISDIR(status.st_mode))
            return std::nullopt;
        target.directory = std::move(fd);
    }
    return std::nullopt;
}

} // namespace SafePath
