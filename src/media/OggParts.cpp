// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/OggParts.h"

#include "media/SoundSource.h"

#include <cstring>

OggParts OggParts::scan(SoundSource &source)
{
    const qint64 budget = source.budget;
    const qint64 scanBudget = budget / 2;
    source.budget = scanBudget;
    constexpr int MaxPages = 1000000;
    OggParts parts;
    qint64 at = 0;
    bool seenData = false;
    unsigned char header[27 + 255];
    for (int page = 0; page < MaxPages; ++page) {
        source.position = at;
        if (source.read(header, 27) != 27 || std::memcmp(header, "OggS", 4) != 0)
            break;
        const int segments = header[26];
        if (source.read(header + 27, segments) != segments)
            break;
        qint64 body = 0;
        for (int i = 0; i < segments; ++i)
            body += header[27 + i];
        const bool beginsStream = (header[5] & 0x02) != 0;
        if (beginsStream && parts.starts.size() == 1 && !seenData)
            ++parts.streams;
        if (beginsStream && seenData) {
            parts.starts.push_back(at);
            seenData = false;
        }
        if (!beginsStream)
            seenData = true;
        at += 27 + segments + body;
    }
    source.position = 0;
    source.budget = budget - (scanBudget - source.budget);
    source.overrun = false;
    return parts;
}
