// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QtGlobal>

struct sf_private_tag;
struct SF_INFO;

// Where libsndfile's reads of a song go: a descriptor (read from where the
// read starts) or bytes in memory, the whole file or one part of it, with an
// optional budget of bytes that may be read.
//
// Promises: no read goes past a part's end or past the budget (one that
// would is cut short and marks `overrun`); libsndfile opens nothing beside
// the song (see openSndfile()). Needs: `fd`, when set, to outlive the source.
struct SoundSource
{
    int fd = -1;
    qint64 fdOffset = 0; // the descriptor's offset, as far as known (-1: not known)
    QByteArray bytes;
    qint64 base = 0;      // where the bytes read here begin in the file
    qint64 size = 0;      // how many there are from there
    bool bounded = false; // reads stop at `size` (one part of the file)
    qint64 position = 0;
    qint64 budget = -1;   // bytes that may still be read; -1: no limit
    bool overrun = false; // a read went past the budget

    // Reads up to `count` bytes at `position` and moves it on; how many were read.
    qint64 read(void *to, qint64 count);

    // libsndfile's open of this source for reading, filling `info`; null
    // when it does not read it, or when this thread cannot work from "/"
    // while it opens (libsndfile may look for side files in the working
    // folder of a file it does not know).
    sf_private_tag *openSndfile(SF_INFO &info);
};
