// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/SoundFile.h"

#include <sndfile.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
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

SoundFile::Opened refused(const QString &why)
{
    return {SoundFile::Verdict::Refused, nullptr, why};
}

// What the first bytes of a file that starts like sound say it is, for a
// message; empty when they say nothing.
QString foundIn(const QByteArray &head)
{
    if (startsWith(head, "ID3", 3))
        return QStringLiteral("MPEG audio with an ID3 tag");
    if (startsWith(head, "OggS", 4))
        return QStringLiteral("an Ogg file");
    if (startsWith(head, "RIFF", 4) && startsWith(head, "WAVE", 4, 8))
        return QStringLiteral("a WAV file");
    if (startsWith(head, "RIFF", 4) && startsWith(head, "AVI ", 4, 8))
        return QStringLiteral("an AVI file");
    if (startsWith(head, "RIFF", 4) || startsWith(head, "RIFX", 4))
        return QStringLiteral("a RIFF file");
    if (startsWith(head, "fLaC", 4))
        return QStringLiteral("a FLAC file");
    if (startsWith(head, "FORM", 4))
        return QStringLiteral("an AIFF file");
    if (classify(head) == Looks::Sound)
        return QStringLiteral("MPEG audio");
    return {};
}

// Where the parts of a chained Ogg begin (parts one after another, each
// with streams of its own): a page that begins a stream after pages of data
// begins a part. The streams of one part (a video's picture and sound) all
// begin before any data. Reads only the pages' headers, and at most half
// of what the source's budget allows (the rest is left for the decoding):
// past that, the rest of the file belongs to the last part found. A single
// part gives {0}. `streams`: how many streams the first part holds.
std::vector<qint64> oggParts(SoundFile::Source &source, int &streams)
{
    const qint64 budget = source.budget;
    const qint64 scanBudget = budget / 2;
    source.budget = scanBudget;
    streams = 0;
    constexpr int MaxPages = 1000000;
    std::vector<qint64> parts{0};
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
        if (beginsStream && parts.size() == 1 && !seenData)
            ++streams;
        if (beginsStream && seenData) {
            parts.push_back(at);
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

// Why a sound of this layout cannot be played, or an empty string.
QString unplayableLayout(const SF_INFO &info)
{
    if (info.channels < 1 || info.channels > MaxChannels)
        return QStringLiteral("the sound has %1 channels; at most %2 can be played")
            .arg(info.channels)
            .arg(MaxChannels);
    if (info.samplerate < 1 || info.samplerate > MaxRate)
        return QStringLiteral("the sound's sample rate (%1 Hz) cannot be played").arg(info.samplerate);
    return {};
}

sf_count_t sourceLength(void *source)
{
    return static_cast<SoundFile::Source *>(source)->size;
}

sf_count_t sourceSeek(sf_count_t offset, int whence, void *opaque)
{
    auto *source = static_cast<SoundFile::Source *>(opaque);
    qint64 base = 0;
    switch (whence) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = source->position;
        break;
    case SEEK_END:
        base = source->size;
        break;
    default:
        return -1;
    }
    if ((offset > 0 && base > std::numeric_limits<qint64>::max() - offset) || base + offset < 0)
        return -1;
    source->position = base + offset;
    return source->position;
}

sf_count_t sourceRead(void *to, sf_count_t count, void *source)
{
    return static_cast<SoundFile::Source *>(source)->read(to, count);
}

sf_count_t sourceWrite(const void *, sf_count_t, void *)
{
    return 0;
}

sf_count_t sourceTell(void *source)
{
    return static_cast<SoundFile::Source *>(source)->position;
}

SF_VIRTUAL_IO VirtualIo = {sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};

// libsndfile, for a file it does not know, looks for a Mac resource fork
// beside it ("._<name>", ".AppleDouble/<name>"), with a blocking open. A
// file read through virtual I/O has no name, so that is "._" and
// ".AppleDouble/" in the working folder, where another user may have put a
// FIFO or a link to a device. libsndfile opens a file here only with this
// thread working from "/", where nobody but root puts anything: the thread
// gets a working folder of its own (the process's stays as it is), "/"
// while libsndfile opens, and back after. Null (nothing opened) when the
// thread cannot have a working folder of its own.
SNDFILE *openVirtual(SF_INFO &info, SoundFile::Source &source)
{
    thread_local const bool ownFolder = ::unshare(CLONE_FS) == 0;
    if (!ownFolder)
        return nullptr;
    const UniqueFd here(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (::chdir("/") != 0)
        return nullptr;
    SNDFILE *file = sf_open_virtual(&VirtualIo, SFM_READ, &info, &source);
    if (here.valid() && ::fchdir(here.get()) != 0) {
        // The folder is gone: this thread goes on working from "/".
    }
    return file;
}

} // namespace

qint64 SoundFile::Source::read(void *to, qint64 count)
{
    // A part ends where the next begins; a whole file is read to its end,
    // whatever its size said (a file of the kernel's says 0).
    if (bounded)
        count = std::min(count, size - position);
    if (count <= 0)
        return 0;
    if (budget >= 0) {
        if (budget == 0) {
            overrun = true;
            return 0;
        }
        count = std::min(count, budget);
    }
    qint64 got = 0;
    if (fd >= 0) {
        auto *out = static_cast<char *>(to);
        // The descriptor's own offset follows the reads: a seek only when a
        // read starts elsewhere.
        if (fdOffset != base + position) {
            if (::lseek(fd, off_t(base + position), SEEK_SET) < 0) {
                fdOffset = -1;
                return 0;
            }
            fdOffset = base + position;
        }
        while (got < count) {
            const ssize_t n = ::read(fd, out + got, std::size_t(count - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
            fdOffset += n;
        }
    } else if (base + position < bytes.size()) {
        got = std::min(count, qint64(bytes.size()) - base - position);
        std::memcpy(to, bytes.constData() + base + position, std::size_t(got));
    }
    position += got;
    if (budget >= 0)
        budget -= got;
    return got;
}

SoundFile::Opened SoundFile::open(UniqueFd fd)
{
    auto source = std::make_unique<Source>();
    source->fd = fd.get();
    struct stat status = {};
    if (::fstat(fd.get(), &status) != 0)
        return refused(QString::fromLocal8Bit(std::strerror(errno)));
    source->size = status.st_size;
    return judge(std::move(source), std::move(fd));
}

SoundFile::Opened SoundFile::open(const QByteArray &bytes)
{
    auto source = std::make_unique<Source>();
    source->bytes = bytes;
    source->size = bytes.size();
    return judge(std::move(source), UniqueFd());
}

SoundFile::Opened SoundFile::judge(std::unique_ptr<Source> source, UniqueFd fd)
{
    QByteArray head(SniffBytes, Qt::Uninitialized);
    errno = 0;
    const qint64 got = source->read(head.data(), head.size());
    if (got == 0 && errno != 0)
        return refused(QString::fromLocal8Bit(std::strerror(errno)));
    head.truncate(got);
    source->position = 0;

    const Looks looks = classify(head);
    switch (looks) {
    case Looks::Empty:
        return refused(QStringLiteral("the file is empty"));
    case Looks::Program:
        return refused(QStringLiteral("the file is a program, not a sound file"));
    case Looks::Picture:
        return refused(QStringLiteral("the file is a picture, not a sound file"));
    case Looks::Document:
        return refused(QStringLiteral("the file is a document, not a sound file"));
    case Looks::Text:
        return refused(QStringLiteral("the file is text, not a sound file"));
    case Looks::MpegLayerOne:
        // Layer I is all but unused for songs, and nearly any binary file
        // passes for a stream of it.
        return refused(QStringLiteral("the file is not a sound file that can be played"));
    case Looks::Sound:
    case Looks::Unknown:
        break;
    }
    // Whatever is not read here goes to another decoder, with a note of what
    // the first bytes promised for its message should that fail too.
    const QString found = foundIn(head);
    const auto notMine = [&found](const QString &what) {
        return Opened{Verdict::NotMine, nullptr,
            found.isEmpty() ? QString() : QStringLiteral("the file starts like %1, but %2").arg(found, what)};
    };
    // A chained Ogg is read part by part: libsndfile sees one at a time.
    // Finding the parts and then decoding the first share the budget.
    source->budget = ProbeBudget;
    int streams = 1;
    std::vector<qint64> parts = startsWith(head, "OggS", 4) ? oggParts(*source, streams) : std::vector<qint64>{0};
    // libsndfile reads an Ogg of one stream; a video's sound is left to libmpv.
    if (streams > 1)
        return notMine(QStringLiteral("it holds more than one stream"));
    parts.push_back(source->size);
    source->size = parts[1];
    source->bounded = parts.size() > 2;

    SF_INFO info{};
    Source *const raw = source.get();
    SNDFILE *file = openVirtual(info, *raw);
    const auto nothingNearItsStart = [] { return refused(QStringLiteral("the file holds no sound near its start")); };
    if (!file) {
        if (raw->overrun)
            return nothingNearItsStart();
        return notMine(QStringLiteral("its sound could not be read"));
    }
    std::unique_ptr<SoundFile> song(
        new SoundFile(file, std::move(source), std::move(fd), info.channels, info.samplerate));
    song->m_parts = std::move(parts);

    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_I)
        return refused(QStringLiteral("the file is not a sound file that can be played"));
    const QString unplayable = unplayableLayout(info);
    if (!unplayable.isEmpty())
        return refused(unplayable);

    // A header alone proves little: the start of the sound must decode.
    const long probeFrames = std::max(1, info.samplerate / ProbeFramesPerSecondDivisor);
    std::vector<float> buffer(std::size_t(probeFrames) * std::size_t(info.channels));
    const long decoded = song->readFrames(buffer.data(), probeFrames);
    // As much as the header promises of that start, or near it: a file cut
    // short of what its header tells is not read here.
    const long promised = info.frames > 0 ? long(std::min<sf_count_t>(info.frames, probeFrames)) : 1;
    if (decoded <= 0 || decoded * 2 < promised || sf_error(file) != SF_ERR_NO_ERROR) {
        if (raw->overrun && decoded <= 0)
            return nothingNearItsStart();
        return notMine(QStringLiteral("its sound could not be decoded"));
    }
    raw->budget = -1;
    if (!song->rewind())
        return notMine(QStringLiteral("its sound could not be played from its start"));
    return {Verdict::Taken, std::move(song), {}};
}

SoundFile::SoundFile(sf_private_tag *file, std::unique_ptr<Source> source, UniqueFd fd, int channels, int rate)
    : m_file(file), m_source(std::move(source)), m_fd(std::move(fd)), m_channels(channels), m_rate(rate)
{}

SoundFile::~SoundFile()
{
    sf_close(m_file);
}

long SoundFile::readFrames(float *out, long frames)
{
    const sf_count_t got = sf_readf_float(m_file, out, frames);
    return got > 0 ? long(got) : 0;
}

bool SoundFile::rewind()
{
    if (m_part != 0)
        return openPart(0);
    return sf_seek(m_file, 0, SEEK_SET) == 0;
}

bool SoundFile::nextPart()
{
    while (m_part + 2 < m_parts.size()) {
        if (openPart(m_part + 1))
            return true;
    }
    return false;
}

bool SoundFile::openPart(std::size_t part)
{
    auto source = std::make_unique<Source>();
    source->fd = m_source->fd;
    source->fdOffset = -1;
    source->bytes = m_source->bytes;
    source->base = m_parts[part];
    source->size = m_parts[part + 1] - m_parts[part];
    source->bounded = m_parts.size() > 2;
    SF_INFO info{};
    SNDFILE *file = openVirtual(info, *source);
    m_part = part;
    m_source->fdOffset = -1; // the descriptor is shared
    if (!file)
        return false;
    if (!unplayableLayout(info).isEmpty()) {
        sf_close(file);
        return false;
    }
    sf_close(m_file);
    m_file = file;
    m_source = std::move(source);
    m_channels = info.channels;
    m_rate = info.samplerate;
    return true;
}
