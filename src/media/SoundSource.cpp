// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/SoundSource.h"

#include "core/UniqueFd.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

sf_count_t sourceLength(void *source)
{
    return static_cast<SoundSource *>(source)->size;
}

sf_count_t sourceSeek(sf_count_t offset, int whence, void *opaque)
{
    auto *source = static_cast<SoundSource *>(opaque);
    qint64 base = 0;
    switch (whence) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = source->position;
        break;
    case SEEK_END:
        base = source->size;
        break;
    default:
        return -1;
    }
    if ((offset > 0 && base > std::numeric_limits<qint64>::max() - offset) || base + offset < 0)
        return -1;
    source->position = base + offset;
    return source->position;
}

sf_count_t sourceRead(void *to, sf_count_t count, void *source)
{
    return static_cast<SoundSource *>(source)->read(to, count);
}

sf_count_t sourceWrite(const void *, sf_count_t, void *)
{
    return 0;
}

sf_count_t sourceTell(void *source)
{
    return static_cast<SoundSource *>(source)->position;
}

SF_VIRTUAL_IO VirtualIo = {sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};

} // namespace

qint64 SoundSource::read(void *to, qint64 count)
{
    // A part ends where the next begins; a whole file is read to its end,
    // whatever its size said (a file of the kernel's says 0).
    if (bounded)
        count = std::min(count, size - position);
    if (count <= 0)
        return 0;
    if (budget >= 0) {
        if (budget == 0) {
            overrun = true;
            return 0;
        }
        count = std::min(count, budget);
    }
    qint64 got = 0;
    if (fd >= 0) {
        auto *out = static_cast<char *>(to);
        // The descriptor's own offset follows the reads: a seek only when a
        // read starts elsewhere.
        if (fdOffset != base + position) {
            if (::lseek(fd, off_t(base + position), SEEK_SET) < 0) {
                fdOffset = -1;
                return 0;
            }
            fdOffset = base + position;
        }
        while (got < count) {
            const ssize_t n = ::read(fd, out + got, std::size_t(count - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
            fdOffset += n;
        }
    } else if (base + position < bytes.size()) {
        got = std::min(count, qint64(bytes.size()) - base - position);
        std::memcpy(to, bytes.constData() + base + position, std::size_t(got));
    }
    position += got;
    if (budget >= 0)
        budget -= got;
    return got;
}

// libsndfile, for a file it does not know, looks for a Mac resource fork
// beside it ("._<name>", ".AppleDouble/<name>"), with a blocking open. A
// file read through virtual I/O has no name, so that is "._" and
// ".AppleDouble/" in the working folder, where another user may have put a
// FIFO or a link to a device. libsndfile opens a file here only with this
// thread working from "/", where nobody but root puts anything: the thread
// gets a working folder of its own (the process's stays as it is), "/"
// while libsndfile opens, and back after.
sf_private_tag *SoundSource::openSndfile(SF_INFO &info)
{
    thread_local const bool ownFolder = ::unshare(CLONE_FS) == 0;
    if (!ownFolder)
        return nullptr;
    const UniqueFd here(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (::chdir("/") != 0)
        return nullptr;
    SNDFILE *file = sf_open_virtual(&VirtualIo, SFM_READ, &info, this);
    if (here.valid() && ::fchdir(here.get()) != 0) {
        // The folder is gone: this thread goes on working from "/".
    }
    return file;
}
