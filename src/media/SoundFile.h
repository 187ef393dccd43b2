// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

struct sf_private_tag;

// A song decoded by libsndfile (WAV, FLAC, Ogg Vorbis, Ogg Opus, MP3 and the
// other formats it reads), from a descriptor the caller has opened.
//
// open() tells what the file is from its first bytes before it decodes
// anything: a file that is plainly no sound (empty, a program, a picture, a
// document, text, MPEG Layer I) is refused with a message that says so. Any
// other file is taken only when libsndfile opens it, its first fraction of a
// second decodes and it goes back to its start; else it is left for another
// decoder (NotMine), with a note of what was found in `error`, whatever its
// first bytes say. A chained Ogg (parts one after another, which libsndfile
// does not read past the first) is read part by part (nextPart()).
//
// Before the first sound has decoded, at most ProbeBudget bytes are read: a
// file with more than that in front of its sound (metadata padding, say) is
// refused as one that holds no sound near its start.
//
// Reads may block (a stalled file system): call open() and readFrames() off
// the GUI thread.
class SoundFile
{
public:
    enum class Verdict {
        Taken,   // the file decodes: `file` holds it
        Refused, // the file is no song: `error` says why
        NotMine, // not read here; another decoder may read it (`error`: what was found)
    };
    struct Opened
    {
        Verdict verdict = Verdict::Refused;
        std::unique_ptr<SoundFile> file;
        QString error;
    };

    static constexpr qint64 ProbeBudget = 4 * 1024 * 1024;

    // Reads `fd` (a regular file, open for reading), which a song taken keeps.
    static Opened open(UniqueFd fd);
    // The same judging of a file held in memory.
    static Opened open(const QByteArray &bytes);

    ~SoundFile();
    SoundFile(const SoundFile &) = delete;
    SoundFile &operator=(const SoundFile &) = delete;

    int channels() const { return m_channels; }
    int rate() const { return m_rate; }

    // Decodes up to `frames` frames of interleaved floats into `out` (room for
    // frames * channels()); returns how many, 0 at the end or on a failure.
    long readFrames(float *out, long frames);
    // Goes back to the first frame (of the first part); false when that fails.
    bool rewind();
    // A chained Ogg is played part by part: at the end of one (readFrames()
    // gives 0), moves to the next part that opens, whose channels() and rate()
    // may differ. False when there is none.
    bool nextPart();

    // Where libsndfile's reads go: a descriptor (read with pread) or bytes in
    // memory, with an optional limit on what may be read.
    struct Source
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
        qint64 read(void *to, qint64 count);
    };

private:
    static Opened judge(std::unique_ptr<Source> source, UniqueFd fd);
    SoundFile(sf_private_tag *file, std::unique_ptr<Source> source, UniqueFd fd, int channels, int rate);

    bool openPart(std::size_t part);

    sf_private_tag *m_file;
    std::unique_ptr<Source> m_source;
    UniqueFd m_fd;                     // what every part's source reads
    std::vector<qint64> m_parts{0, 0}; // where each part begins, then the file's end
    std::size_t m_part = 0;
    int m_channels;
    int m_rate;
};
