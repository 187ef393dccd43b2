// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/SettingsFile.h"

#include "core/UniqueFd.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Fd = UniqueFd;

// At most this many links are followed on one path, as the kernel does.
constexpr int MaxLinks = 40;

// Where a path leads: the directory that holds the file and the file's name
// there, and what stands under that name now.
struct Target
{
    Fd directory; // opened with O_PATH
    QByteArray name;
    bool exists = false;
    struct stat status = {};  // of what stands under the name (never a link)
    bool throughLink = false; // a link was followed to get here
};

// A folder that nobody but us or root can change: not writable by others,
// and writable by its group only when it is ours or root's. In a folder that
// a group shares, any member could rename or replace what stands in it.
bool trustedFolder(const struct stat &folder)
{
    if ((folder.st_mode & S_IWOTH) != 0)
        return false;
    return (folder.st_mode & S_IWGRP) == 0 || folder.st_uid == ::geteuid() || folder.st_uid == 0;
}

// A link is followed only when it belongs to us or to root and the
// directory holding it is trusted: then nobody else can have put it there
// or changed where it leads.
bool mayFollow(int directory, const struct stat &link)
{
    struct stat holder;
    if (::fstat(directory, &holder) != 0 || !trustedFolder(holder))
        return false;
    return link.st_uid == ::geteuid() || link.st_uid == 0;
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

Fd openRoot(QByteArrayView path)
{
    return Fd(::open(path.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Walks the path one name at a time, following the links that mayFollow
// allows. Nothing when a link is refused, the links go round in a loop, a
// directory on the way is missing or is no directory, or the path names no
// file (it ends in "/" or "..").
std::optional<Target> resolve(const QString &path)
{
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
        target.directory = Fd(int(::syscall(SYS_openat2, AT_FDCWD, folder.constData(), &how, sizeof how)));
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
            Fd up(::openat(target.directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (last || !up.valid())
                return std::nullopt;
            target.directory = std::move(up);
            continue;
        }
        Fd fd(::openat(target.directory.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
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
            if (++links > MaxLinks || !mayFollow(target.directory.get(), status))
                return std::nullopt;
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

bool takenKind(const struct stat &status)
{
    return S_ISREG(status.st_mode) && status.st_size <= SettingsFile::MaxSize;
}

// The bytes of the file found at target, when it is a regular file of at
// most MaxSize bytes. Nothing else is even opened for reading, and the open
// cannot block: a FIFO put there meanwhile is seen and left.
std::optional<QByteArray> readTarget(const Target &target)
{
    if (!target.exists || !takenKind(target.status))
        return std::nullopt;
    Fd fd(::openat(
        target.directory.get(), target.name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !takenKind(status) || status.st_dev != target.status.st_dev
        || status.st_ino != target.status.st_ino) {
        return std::nullopt;
    }
    // One byte more than allowed shows a file that grew past the limit.
    QByteArray bytes(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype size = 0;
    for (;;) {
        if (size == bytes.size()) {
            if (size > SettingsFile::MaxSize)
                return std::nullopt;
            bytes.resize(std::min<qsizetype>(size * 2, SettingsFile::MaxSize + 1));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + size, size_t(bytes.size() - size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        size += n;
    }
    if (size > SettingsFile::MaxSize)
        return std::nullopt;
    bytes.truncate(size);
    return bytes;
}

bool writeAll(int fd, const QByteArray &bytes, off_t offset = -1)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = offset < 0 ? ::write(fd, data, size_t(left)) : ::pwrite(fd, data, size_t(left), offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
        if (offset >= 0)
            offset += written;
    }
    return true;
}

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

// Removes temporary files of this name older than a minute: a writer that
// was killed between creating one and renaming it left it behind. A writer
// at work now has had its file for milliseconds.
void removeLeftovers(const Target &target)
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

void syncDirectory(const Target &target)
{
    Fd directory(::openat(target.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get()); // makes a rename durable; the new file is in place either way
}

// The end of a text rewritten in place that is shorter than the file: a
// comment line of blanks, ";   ...\n", that fills the file up to its size.
// Where it starts, when text ends in one.
std::optional<qsizetype> fillerStart(QByteArrayView text)
{
    if (!text.endsWith('\n'))
        return std::nullopt;
    qsizetype pos = text.size() - 2;
    while (pos > 0 && text[pos] == ' ')
        --pos;
    if (pos < 0 || text[pos] != ';' || (pos > 0 && text[pos - 1] != '\n'))
        return std::nullopt;
    return pos;
}

// The bytes a filler line after text takes at least: ";\n", and a line end
// first when text has none at its end.
qsizetype fillerNeeds(QByteArrayView text)
{
    return 2 + (!text.isEmpty() && !text.endsWith('\n') ? 1 : 0);
}

// text made exactly `size` bytes long with a filler line; size is text's
// own size, or at least fillerNeeds(text) more.
QByteArray filledTo(QByteArray text, qsizetype size)
{
    if (text.size() >= size)
        return text;
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    return text + ';' + QByteArray(size - text.size() - 2, ' ') + '\n';
}

bool readAllAt(int fd, QByteArray &bytes, qsizetype size)
{
    bytes.resize(size);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(size - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Rewrites the existing file itself: for a file that may be written in a
// directory that may not, or a file that cannot be renamed over (a mount
// point). It must still be the very file that was read, have no other name
// (a hard link elsewhere would be rewritten too) and be ours.
//
// The file never shrinks and is never cut: a shorter text is filled up to
// the file's size with a comment line (a byte or two beyond it where the
// line needs them), which the next rewrite drops again. A longer text first gets its room:
// blocks taken where the file system can (so that a full disk refuses the
// write before any byte changes), then blank lines added at the end, which
// leave the old text whole wherever a kill lands. Then the bytes that differ
// go in one write. Returns the bytes the file holds then.
std::optional<QByteArray> rewriteInPlace(const Target &target, const QByteArray &bytes)
{
    Fd fd(::openat(
        target.directory.get(), target.name.constData(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_dev != target.status.st_dev || status.st_ino != target.status.st_ino || status.st_nlink != 1
        || status.st_uid != ::geteuid() || status.st_size > SettingsFile::MaxSize) {
        return std::nullopt;
    }
    QByteArray current;
    if (!readAllAt(fd.get(), current, qsizetype(status.st_size)))
        return std::nullopt;

    QByteArray text = bytes;
    if (const std::optional<qsizetype> filler = fillerStart(text)) // an earlier rewrite's, not kept twice
        text.truncate(*filler);
    qsizetype size = std::max(text.size(), current.size());
    if (size > text.size())
        size = std::max(size, text.size() + fillerNeeds(text));
    if (size > SettingsFile::MaxSize)
        return std::nullopt;
    text = filledTo(text, size);

    if (size > current.size()) {
        if (::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            return std::nullopt;
        }
        const QByteArray room(size - current.size(), '\n');
        if (!writeAll(fd.get(), room, off_t(current.size()))) {
            if (::ftruncate(fd.get(), off_t(current.size())) != 0) {
                // The blank lines added so far read as nothing.
            }
            return std::nullopt;
        }
        current += room;
    }
    qsizetype first = 0;
    while (first < size && text[first] == current[first])
        ++first;
    qsizetype last = size;
    while (last > first && text[last - 1] == current[last - 1])
        --last;
    if (last > first && !writeAll(fd.get(), text.sliced(first, last - first), off_t(first)))
        return std::nullopt;
    if (::fsync(fd.get()) != 0 || !fd.close())
        return std::nullopt;
    return text;
}

// Writes bytes to a new private temporary file beside the target and
// renames it over the target. Nothing stays behind on failure.
// NotRenamed: the file stands where no file can be renamed over it (it is
// a mount point of its own, as a file bind-mounted into a container is).
enum class Replaced { Done, Failed, NoTemporaryFile, NotRenamed };

Replaced replace(const Target &target, const QByteArray &bytes)
{
    const int dir = target.directory.get();
    QByteArray tempName;
    Fd fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        tempName = tempPrefix(target.name) + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = Fd(::openat(dir, tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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

} // namespace

namespace SettingsFile {

std::optional<QByteArray> read(const QString &path)
{
    const std::optional<Target> target = resolve(path);
    if (!target)
        return std::nullopt;
    return readTarget(*target);
}

std::optional<QByteArray> write(
    const QString &path, const std::function<std::optional<QByteArray>(const std::optional<QByteArray> &)> &edit)
{
    const std::optional<Target> target = resolve(path);
    // No file is made where a link leads nowhere.
    if (!target || (!target->exists && target->throughLink))
        return std::nullopt;
    std::optional<QByteArray> old;
    if (target->exists) {
        old = readTarget(*target);
        if (!old)
            return std::nullopt;
    }
    std::optional<QByteArray> bytes = edit(old);
    if (!bytes || bytes->size() > MaxSize)
        return std::nullopt;

    removeLeftovers(*target);
    switch (replace(*target, *bytes)) {
    case Replaced::Done:
        return bytes;
    case Replaced::NoTemporaryFile:
    case Replaced::NotRenamed:
        if (target->exists)
            return rewriteInPlace(*target, *bytes);
        return std::nullopt;
    case Replaced::Failed:
        break;
    }
    return std::nullopt;
}

} // namespace SettingsFile
