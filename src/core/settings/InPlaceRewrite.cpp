// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/InPlaceRewrite.h"

#include "core/settings/FileBytes.h"
#include "core/settings/SettingsFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

namespace InPlaceRewrite {

namespace {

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

// Why the file opened to be rewritten may not be: it must still be the
// very file that was read, have no other name (a hard link elsewhere would
// be rewritten too) and be ours.
std::optional<SafePath::Refusal> mayRewrite(const SafePath::Target &target, const struct stat &status)
{
    using SafePath::Refusal;
    if (!S_ISREG(status.st_mode))
        return Refusal::NotRegularFile;
    if (status.st_dev != target.status.st_dev || status.st_ino != target.status.st_ino)
        return Refusal::None; // replaced meanwhile: not the file that was read
    if (status.st_uid != ::geteuid())
        return Refusal::FileOfAnotherUser;
    if (status.st_nlink != 1)
        return Refusal::HardLinked;
    if (status.st_size > SettingsFile::MaxSize)
        return Refusal::TooLarge;
    return std::nullopt;
}

} // namespace

// The file never shrinks and is never cut: a shorter text is filled up to
// the file's size with a comment line (a byte or two beyond it where the
// line needs them), which the next rewrite drops again. A longer text first
// gets its room: blocks taken where the file system can (so that a full disk
// refuses the write before any byte changes), then blank lines added at the
// end, which leave the old text whole wherever a kill lands. Then the bytes
// that differ go in one write.
std::optional<QByteArray> rewrite(const SafePath::Target &target, const QByteArray &bytes, SafePath::Refusal &refusal)
{
    refusal = SafePath::Refusal::None;
    UniqueFd fd(::openat(
        target.directory.get(), target.name.constData(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0)
        return std::nullopt;
    if (const std::optional<SafePath::Refusal> why = mayRewrite(target, status)) {
        refusal = *why;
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
    if (size > SettingsFile::MaxSize) {
        refusal = SafePath::Refusal::WouldBeTooLarge;
        return std::nullopt;
    }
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

} // namespace InPlaceRewrite
