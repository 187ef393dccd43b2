// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/FileBytes.h"

#include <cerrno>
#include <unistd.h>

// Loops because one call may take only part of the bytes; an empty array succeeds without any
// call.
bool writeAll(int fd, const QByteArray &bytes, off_t offset)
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
        // pwrite leaves the descriptor's position alone, so the offset must advance here: 30 bytes
        // written at 200 continue at 230.
        if (offset >= 0)
            offset += written;
    }
    return true;
}
