// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>
#include <vector>

struct SoundSource;

// Where the parts of a chained Ogg begin (parts one after another, each with
// streams of its own): a page that begins a stream after pages of data
// begins a part. The streams of one part (a video's picture and sound) all
// begin before any data.
//
// Promises: reads only the pages' headers, and at most half of the source's
// budget (the rest is left for the decoding, and taken off the budget as
// read); past that, the rest of the file belongs to the last part found. The
// source is left at its start.
struct OggParts
{
    std::vector<qint64> starts{0}; // a single part: {0}
    int streams = 0;               // how many streams the first part holds

    static OggParts scan(SoundSource &source);
};
