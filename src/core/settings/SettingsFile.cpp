// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/SettingsFile.h"

#include "core/UniqueFd.h"
#include "core/settings/AtomicReplace.h"
#include "core/settings/InPlaceRewrite.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsFile {

namespace {

using SafePath::Target;

bool takenKind(const struct stat &status)
{
    return S_ISREG(status.st_mode) && status.st_size <= MaxSize;
}

// The bytes of the file found at target, when it is a regular file of at
// most MaxSize bytes. Nothing else is even opened for reading, and the open
// cannot block: a FIFO put there meanwhile is seen and left.
std::optional<QByteArray> readTarget(const Target &target)
{
    if (!target.exists || !takenKind(target.status))
        return std::nullopt;
    UniqueFd fd(::openat(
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
            if (size > MaxSize)
                return std::nullopt;
            bytes.resize(std::min<qsizetype>(size * 2, MaxSize + 1));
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
    if (size > MaxSize)
        return std::nullopt;
    bytes.truncate(size);
    return bytes;
}

} // namespace

std::optional<QByteArray> read(const QString &path)
{
    const std::optional<Target> target = SafePath::resolve(path);
    if (!target)
        return std::nullopt;
    return readTarget(*target);
}

std::optional<QByteArray> write(const QString &path, const Edit &edit)
{
    const std::optional<Target> target = SafePath::resolve(path);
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

    AtomicReplace::removeLeftovers(*target);
    switch (AtomicReplace::replace(*target, *bytes)) {
    case AtomicReplace::Replaced::Done:
        return bytes;
    case AtomicReplace::Replaced::NoTemporaryFile:
    case AtomicReplace::Replaced::NotRenamed:
        if (target->exists)
            return InPlaceRewrite::rewrite(*target, *bytes);
        return std::nullopt;
    case AtomicReplace::Replaced::Failed:
        break;
    }
    return std::nullopt;
}

} // namespace SettingsFile
