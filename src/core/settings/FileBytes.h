// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <sys/types.h>

// Writes all of bytes to fd, at its current position or, when offset is not
// negative, from that offset on; a write cut short by a signal goes on.
// False on any failure (errno tells).
bool writeAll(int fd, const QByteArray &bytes, off_t offset = -1);
