// SPDX-License-Identifier: GPL-3.0-or-later
// The song reader (SoundFile) on any bytes as the song file: what it makes of
// the file's first bytes and the decoding of its start, as an open does, then
// a play from the start through every part, and a second play. Besides not
// crashing, a song it takes has a layout the sound server plays, and every
// read gives at most what was asked for.

#include "media/SoundFile.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr long Chunk = 1024;
// Enough of a song to pass its start and a part's end, without decoding
// hours of a long one.
constexpr int MaxChunks = 64;

void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void playThrough(SoundFile &song)
{
    int chunks = 0;
    for (;;) {
        if (song.channels() < 1 || song.channels() > 8 || song.rate() < 1 || song.rate() > 384000)
            fail("a layout the sound server does not play");
        std::vector<float> buffer(std::size_t(Chunk) * std::size_t(song.channels()) + 1);
        buffer.back() = 12345.0f;
        long got = 0;
        do {
            got = song.readFrames(buffer.data(), Chunk);
            if (got < 0 || got > Chunk)
                fail("a read gave more frames than asked for");
            if (buffer.back() != 12345.0f)
                fail("a read wrote past its frames");
        } while (got > 0 && ++chunks < MaxChunks);
        if (chunks >= MaxChunks || !song.nextPart())
            return;
    }
}

} // namespace

// libsndfile leaks the Vorbis decoder's set-up when an Ogg Vorbis file fails
// to open part-way (Debian's 1.2.0): not this program's to fix, and not a
// growth that matters for a song opened now and then.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:vorbis_info_init\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    SoundFile::Opened opened = SoundFile::open(bytes);
    const bool taken = opened.verdict == SoundFile::Verdict::Taken;
    if (taken != (opened.file != nullptr))
        fail("a verdict that does not match the song it gives");
    if (opened.verdict == SoundFile::Verdict::Refused && opened.error.isEmpty())
        fail("a refusal that says nothing");
    if (!taken)
        return 0;
    SoundFile &song = *opened.file;
    playThrough(song);
    if (song.rewind())
        playThrough(song);
    return 0;
}
