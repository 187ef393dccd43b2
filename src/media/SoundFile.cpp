// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/SoundFile.h"

#include "media/OggParts.h"
#include "media/SongSniff.h"
#include "media/SoundSource.h"

#include <sndfile.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

// How much must decode before a song counts as readable.
constexpr int ProbeFramesPerSecondDivisor = 5; // a fifth of a second
// Beyond this, the sound server takes no stream.
constexpr int MaxChannels = 8;
constexpr int MaxRate = 384000;

SoundFile::Opened refused(const QString &why)
{
    return {SoundFile::Verdict::Refused, nullptr, why};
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

} // namespace

SoundFile::Opened SoundFile::open(UniqueFd fd)
{
    auto source = std::make_unique<SoundSource>();
    source->fd = fd.get();
    struct stat status = {};
    if (::fstat(fd.get(), &status) != 0)
        return refused(QString::fromLocal8Bit(std::strerror(errno)));
    source->size = status.st_size;
    return judge(std::move(source), std::move(fd));
}

SoundFile::Opened SoundFile::open(const QByteArray &bytes)
{
    auto source = std::make_unique<SoundSource>();
    source->bytes = bytes;
    source->size = bytes.size();
    return judge(std::move(source), UniqueFd());
}

SoundFile::Opened SoundFile::judge(std::unique_ptr<SoundSource> source, UniqueFd fd)
{
    QByteArray head(SongSniff::HeadBytes, Qt::Uninitialized);
    errno = 0;
    const qint64 got = source->read(head.data(), head.size());
    if (got == 0 && errno != 0)
        return refused(QString::fromLocal8Bit(std::strerror(errno)));
    head.truncate(got);
    source->position = 0;

    const SongSniff sniff = SongSniff::of(head);
    if (!sniff.refusal.isEmpty())
        return refused(sniff.refusal);
    // Whatever is not read here goes to another decoder, with a note of what
    // the first bytes promised for its message should that fail too.
    const auto notMine = [&sniff](const QString &what) {
        return Opened{Verdict::NotMine, nullptr,
            sniff.promise.isEmpty() ? QString()
                                    : QStringLiteral("the file starts like %1, but %2").arg(sniff.promise, what)};
    };
    // A chained Ogg is read part by part: libsndfile sees one at a time.
    // Finding the parts and then decoding the first share the budget.
    source->budget = ProbeBudget;
    OggParts ogg = sniff.ogg ? OggParts::scan(*source) : OggParts();
    // libsndfile reads an Ogg of one stream; a video's sound is left to libmpv.
    if (ogg.streams > 1)
        return notMine(QStringLiteral("it holds more than one stream"));
    std::vector<qint64> parts = std::move(ogg.starts);
    parts.push_back(source->size);
    source->size = parts[1];
    source->bounded = parts.size() > 2;

    SF_INFO info{};
    SoundSource *const raw = source.get();
    SNDFILE *file = raw->openSndfile(info);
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
        return refused(SongSniff::notPlayable());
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

SoundFile::SoundFile(sf_private_tag *file, std::unique_ptr<SoundSource> source, UniqueFd fd, int channels, int rate)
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
    auto source = std::make_unique<SoundSource>();
    source->fd = m_source->fd;
    source->fdOffset = -1;
    source->bytes = m_source->bytes;
    source->base = m_parts[part];
    source->size = m_parts[part + 1] - m_parts[part];
    source->bounded = m_parts.size() > 2;
    SF_INFO info{};
    SNDFILE *file = source->openSndfile(info);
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
