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

// Why a file of this kind and size is not taken, if it is not.
Refusal kindRefusal(const struct stat &status)
{
    if (!S_ISREG(status.st_mode))
        return Refusal::NotRegularFile;
    if (status.st_size > MaxSize)
        return Refusal::TooLarge;
    return Refusal::None;
}

Outcome refused(Refusal refusal)
{
    return Outcome{std::nullopt, refusal};
}

// The bytes of the file found at target, when it is a regular file of at
// most MaxSize bytes. Nothing else is even opened for reading, and the open
// cannot block: a FIFO put there meanwhile is seen and left.
Outcome readTarget(const Target &target)
{
    if (!target.exists)
        return {};
    if (const Refusal why = kindRefusal(target.status); why != Refusal::None)
        return refused(why);
    UniqueFd fd(::openat(
        target.directory.get(), target.name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0)
        return {};
    if (const Refusal why = kindRefusal(status); why != Refusal::None)
        return refused(why);
    if (status.st_dev != target.status.st_dev || status.st_ino != target.status.st_ino)
        return {};
    // One byte more than allowed shows a file that grew past the limit.
    QByteArray bytes(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype size = 0;
    for (;;) {
        if (size == bytes.size()) {
            if (size > MaxSize)
                return refused(Refusal::TooLarge);
            bytes.resize(std::min<qsizetype>(size * 2, MaxSize + 1));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + size, size_t(bytes.size() - size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        if (n == 0)
            break;
        size += n;
    }
    if (size > MaxSize)
        return refused(Refusal::TooLarge);
    bytes.truncate(size);
    return Outcome{bytes, Refusal::None};
}

// Where path leads (see SafePath::resolve). A link that leads nowhere is
// refused here: no file is made through it, and it is no missing file.
std::optional<Target> resolved(const QString &path, Refusal &refusal)
{
    std::optional<Target> target = SafePath::resolve(path, refusal);
    if (target && !target->exists && target->throughLink) {
        refusal = Refusal::LinkLeadsNowhere;
        return std::nullopt;
    }
    return target;
}

} // namespace

Outcome load(const QString &path)
{
    Refusal refusal = Refusal::None;
    const std::optional<Target> target = resolved(path, refusal);
    if (!target)
        return refused(refusal);
    return readTarget(*target);
}

std::optional<QByteArray> read(const QString &path)
{
    return load(path).bytes;
}

Outcome store(const QString &path, const Edit &edit)
{
    Refusal refusal = Refusal::None;
    const std::optional<Target> target = resolved(path, refusal);
    if (!target)
        return refused(refusal);
    std::optional<QByteArray> old;
    if (target->exists) {
        Outcome read = readTarget(*target);
        if (!read.bytes)
            return read;
        old = std::move(read.bytes);
    }
    std::optional<QByteArray> bytes = edit(old);
    if (!bytes)
        return {};
    if (bytes->size() > MaxSize)
        return refused(Refusal::WouldBeTooLarge);

    AtomicReplace::removeLeftovers(*target);
    switch (AtomicReplace::replace(*target, *bytes)) {
    case AtomicReplace::Replaced::Done:
        return Outcome{bytes, Refusal::None};
    case AtomicReplace::Replaced::NoTemporaryFile:
    case AtomicReplace::Replaced::NotRenamed:
        if (target->exists) {
            Outcome rewritten;
            rewritten.bytes = InPlaceRewrite::rewrite(*target, *bytes, rewritten.refusal);
            return rewritten;
        }
        return {};
    case AtomicReplace::Replaced::Failed:
        break;
    }
    return {};
}

std::optional<QByteArray> write(const QString &path, const Edit &edit)
{
    return store(path, edit).bytes;
}

} // namespace SettingsFile
