#pragma once

#include <QString>
#include <memory>

struct sf_private_tag;

// A song decoded by libsndfile (WAV, FLAC, Ogg Vorbis, Ogg Opus, MP3 and the
// other formats it reads), from a descriptor the caller has opened.
//
// open() tells what the file is from its first bytes before it decodes
// anything: a file that is plainly no sound (empty, a program, a picture, a
// document, text) is refused with a message that says so; a file that
// libsndfile does not read is left for another decoder. A file is only taken
// when its first fraction of a second decodes.
//
// Reads may block (a stalled file system): call open() and readFrames() off
// the GUI thread.
class SoundFile
{
public:
    enum class Verdict {
        Taken,   // the file decodes: `file` holds it
        Refused, // the file is no song (or a broken one): `error` says why
        NotMine, // not a format read here; another decoder may read it
    };
    struct Opened
    {
        Verdict verdict = Verdict::Refused;
        std::unique_ptr<SoundFile> file;
        QString error;
    };

    // Takes over `fd` (a regular file, open for reading) in every case.
    static Opened open(int fd);

    ~SoundFile();
    SoundFile(const SoundFile &) = delete;
    SoundFile &operator=(const SoundFile &) = delete;

    int channels() const { return m_channels; }
    int rate() const { return m_rate; }

    // Decodes up to `frames` frames of interleaved floats into `out` (room for
    // frames * channels()); returns how many, 0 at the end or on a failure.
    long readFrames(float *out, long frames);
    // Goes back to the first frame; false when that fails.
    bool rewind();

private:
    SoundFile(sf_private_tag *file, int fd, int channels, int rate);

    sf_private_tag *m_file;
    int m_fd;
    int m_channels;
    int m_rate;
};
