// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/AtomicReplace.h"

#include "core/settings/FileBytes.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace AtomicReplace {

namespace {

// The process's umask, read without changing it where the system tells it.
mode_t currentUmask()
{
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

const QByteArrayView TempInfix = ".tmp";

QByteArray tempPrefix(const QByteArray &name)
{
    return '.' + name + TempInfix.toByteArray();
}

// Whether entry is one of our temporary files for name: the prefix, then
// one to eight hexadecimal digits.
bool isTempName(QByteArrayView entry, const QByteArray &prefix)
{
    if (!entry.startsWith(prefix))
        return false;
    const QByteArrayView tail = entry.sliced(prefix.size());
    if (tail.isEmpty() || tail.size() > 8)
        return false;
    for (const char c : tail) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

void syncDirectory(const SafePath::Target &target)
{
    UniqueFd directory(::openat(target.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get()); // makes a rename durable; the new file is in place either way
}

} // namespace

void removeLeftovers(const SafePath::Target &target)
{
    const int listFd = ::openat(target.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    const QByteArray prefix = tempPrefix(target.name);
    const time_t now = std::time(nullptr);
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTempName(entry->d_name, prefix))
            continue;
        struct stat status;
        if (::fstatat(target.directory.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode) && now - status.st_mtime >= 60) {
            ::unlinkat(target.directory.get(), entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

Replaced replace(const SafePath::Target &target, const QByteArray &bytes)
{
    const int dir = target.directory.get();
    QByteArray tempName;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        tempName = tempPrefix(target.name) + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = UniqueFd(::openat(dir, tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST)
            return errno == EACCES || errno == EPERM || errno == EROFS ? Replaced::NoTemporaryFile : Replaced::Failed;
    }
    if (!fd.valid())
        return Replaced::Failed;

    bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    if (ok && target.exists) {
        // The old file's owner where the system allows it, then its mode.
        // The old permission bits are kept only when the new file has the
        // old file's owner (ours, or given back by root), and never the
        // set-id or sticky bits: a file someone else put there, whatever its
        // mode, becomes an ordinary file of ours, as a new file would.
        const struct stat &old = target.status;
        bool sameOwner = old.st_uid == ::geteuid();
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            sameOwner = ::fchown(fd.get(), old.st_uid, old.st_gid) == 0 || sameOwner;
        ok = ::fchmod(fd.get(), sameOwner ? old.st_mode & 0777 : 0666 & ~currentUmask()) == 0;
    } else if (ok) {
        ok = ::fchmod(fd.get(), 0666 & ~currentUmask()) == 0;
    }
    ok = fd.close() && ok;
    int renameError = 0;
    if (ok && ::renameat(dir, tempName.constData(), dir, target.name.constData()) != 0) {
        renameError = errno;
        ok = false;
    }
    if (!ok) {
        ::unlinkat(dir, tempName.constData(), 0);
        return renameError == EBUSY || renameError == EXDEV ? Replaced::NotRenamed : Replaced::Failed;
    }
    syncDirectory(target);
    return Replaced::Done;
}

} // namespace AtomicReplace
