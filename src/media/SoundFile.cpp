#include "media/SoundFile.h"

#include <sndfile.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

// How much of the file's start tells what it is.
constexpr std::size_t SniffBytes = 4096;
// How much must decode before a song counts as readable.
constexpr int ProbeFramesPerSecondDivisor = 5; // a fifth of a second
// Beyond this, the sound server takes no stream.
constexpr int MaxChannels = 8;
constexpr int MaxRate = 384000;

enum class Looks { Empty, Program, Picture, Document, Text, Sound, MpegLayerOne, Unknown };

bool startsWith(const QByteArray &head, const char *magic, std::size_t length, std::size_t at = 0)
{
    return std::size_t(head.size()) >= at + length && std::memcmp(head.constData() + at, magic, length) == 0;
}

// Text: no NUL and no control bytes other than whitespace, over the whole sample.
bool looksLikeText(const QByteArray &head)
{
    for (const char c : head) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0 || (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7f)
            return false;
    }
    return true;
}

Looks classify(const QByteArray &head)
{
    if (head.isEmpty())
        return Looks::Empty;
    if (startsWith(head,
            "\x7f"
            "ELF",
            4)
        || startsWith(head, "MZ", 2) || startsWith(head, "#!", 2) || startsWith(head, "\xca\xfe\xba\xbe", 4)
        || startsWith(head, "\xcf\xfa\xed\xfe", 4))
        return Looks::Program;
    if (startsWith(head, "\x89PNG\r\n\x1a\n", 8) || startsWith(head, "\xff\xd8\xff", 3) || startsWith(head, "GIF8", 4)
        || startsWith(head, "BM", 2) || (startsWith(head, "RIFF", 4) && startsWith(head, "WEBP", 4, 8)))
        return Looks::Picture;
    if (startsWith(head, "%PDF", 4) || startsWith(head, "PK\x03\x04", 4) || startsWith(head, "{\\rtf", 5))
        return Looks::Document;
    if (startsWith(head, "RIFF", 4) || startsWith(head, "RIFX", 4) || startsWith(head, "fLaC", 4)
        || startsWith(head, "OggS", 4) || startsWith(head, "ID3", 3) || startsWith(head, "FORM", 4))
        return Looks::Sound;
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xff
        && (static_cast<unsigned char>(head[1]) & 0xe0) == 0xe0) {
        // An MPEG audio frame header; the layer is in bits 1-2 of the second byte.
        const int layer = (static_cast<unsigned char>(head[1]) >> 1) & 3;
        if (layer == 3)
            return Looks::MpegLayerOne;
        if (layer != 0)
            return Looks::Sound;
    }
    if (looksLikeText(head))
        return Looks::Text;
    return Looks::Unknown;
}

SoundFile::Opened refused(int fd, const QString &why)
{
    if (fd >= 0)
        ::close(fd);
    return {SoundFile::Verdict::Refused, nullptr, why};
}

} // namespace

SoundFile::Opened SoundFile::open(int fd)
{
    // Plain reads from the start: a file that cannot go back to its start
    // after them cannot be decoded either.
    QByteArray head(SniffBytes, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, std::size_t(head.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refused(fd, QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        got += n;
    }
    head.truncate(got);
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return refused(fd, QStringLiteral("the file cannot be read from its start"));

    const Looks looks = classify(head);
    switch (looks) {
    case Looks::Empty:
        return refused(fd, QStringLiteral("the file is empty"));
    case Looks::Program:
        return refused(fd, QStringLiteral("the file is a program, not a sound file"));
    case Looks::Picture:
        return refused(fd, QStringLiteral("the file is a picture, not a sound file"));
    case Looks::Document:
        return refused(fd, QStringLiteral("the file is a document, not a sound file"));
    case Looks::Text:
        return refused(fd, QStringLiteral("the file is text, not a sound file"));
    case Looks::MpegLayerOne:
        // Layer I is all but unused for songs, and nearly any binary file
        // passes for a stream of it.
        return refused(fd, QStringLiteral("the file is not a sound file that can be played"));
    case Looks::Sound:
    case Looks::Unknown:
        break;
    }
    // A file that starts like a format read here is ours to judge; any other
    // may still be read by another decoder.
    const bool ours = looks == Looks::Sound;
    auto notOurs = [&](const QString &why) {
        if (ours)
            return refused(-1, why);
        return Opened{Verdict::NotMine, nullptr, why};
    };

    SF_INFO info{};
    // The descriptor stays ours: it is closed with the SoundFile, or here.
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!file) {
        ::close(fd);
        return notOurs(QStringLiteral("the file holds no sound that can be played (it may be cut short or damaged)"));
    }
    std::unique_ptr<SoundFile> song(new SoundFile(file, fd, info.channels, info.samplerate));

    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_I)
        return refused(-1, QStringLiteral("the file is not a sound file that can be played"));
    if (info.channels < 1 || info.channels > MaxChannels)
        return refused(-1,
            QStringLiteral("the sound has %1 channels; at most %2 can be played").arg(info.channels).arg(MaxChannels));
    if (info.samplerate < 1 || info.samplerate > MaxRate)
        return refused(-1, QStringLiteral("the sound's sample rate (%1 Hz) cannot be played").arg(info.samplerate));

    // A header alone proves little: the start of the sound must decode.
    const long probeFrames = std::max(1, info.samplerate / ProbeFramesPerSecondDivisor);
    std::vector<float> buffer(std::size_t(probeFrames) * std::size_t(info.channels));
    const long decoded = song->readFrames(buffer.data(), probeFrames);
    // As much as the header promises of that start, or near it: a file cut
    // short of what its header tells is broken from its start.
    const long promised = info.frames > 0 ? long(std::min<sf_count_t>(info.frames, probeFrames)) : 1;
    if (decoded <= 0 || decoded * 2 < promised || sf_error(file) != SF_ERR_NO_ERROR)
        return notOurs(QStringLiteral("the file holds no sound that can be played (it may be cut short or damaged)"));
    if (!song->rewind())
        return notOurs(QStringLiteral("the file cannot be played from its start"));
    return {Verdict::Taken, std::move(song), {}};
}

SoundFile::SoundFile(sf_private_tag *file, int fd, int channels, int rate)
    : m_file(file), m_fd(fd), m_channels(channels), m_rate(rate)
{}

SoundFile::~SoundFile()
{
    sf_close(m_file);
    ::close(m_fd);
}

long SoundFile::readFrames(float *out, long frames)
{
    const sf_count_t got = sf_readf_float(m_file, out, frames);
    return got > 0 ? long(got) : 0;
}

bool SoundFile::rewind()
{
    return sf_seek(m_file, 0, SEEK_SET) == 0;
}
