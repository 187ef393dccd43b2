// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

struct sf_private_tag;
struct SoundSource;

// A song decoded by libsndfile (WAV, FLAC, Ogg Vorbis, Ogg Opus, MP3 and the
// other formats it reads), from a descriptor the caller has opened: judged
// by its first bytes (SongSniff), its parts found when it is a chained Ogg
// (OggParts), and read through SoundSource.
//
// Promises: a file is Taken only once libsndfile opens it, its first fifth of
// a second decodes and it goes back to its start; else it is Refused (plainly
// no song, or no sound within ProbeBudget bytes read) or left to another
// decoder (NotMine, whatever its first bytes say). Needs: a thread that may
// block, since reads may (a stalled file system): not the window's.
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

private:
    static Opened judge(std::unique_ptr<SoundSource> source, UniqueFd fd);
    SoundFile(sf_private_tag *file, std::unique_ptr<SoundSource> source, UniqueFd fd, int channels, int rate);

    bool openPart(std::size_t part);

    sf_private_tag *m_file;
    std::unique_ptr<SoundSource> m_source;
    UniqueFd m_fd;                     // what every part's source reads
    std::vector<qint64> m_parts{0, 0}; // where each part begins, then the file's end
    std::size_t m_part = 0;
    int m_channels;
    int m_rate;
};
