// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/SongSniff.h"

#include <algorithm>

namespace {

enum class Looks { Empty, Program, Picture, Document, Text, Sound, MpegLayerOne, Unknown };

bool startsWith(QByteArrayView head, QByteArrayView magic, qsizetype at = 0)
{
    return head.size() >= at + magic.size() && head.sliced(at, magic.size()) == magic;
}

// Text: no NUL and no control bytes other than whitespace, over the whole sample.
bool looksLikeText(QByteArrayView head)
{
    for (const char c : head) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0 || (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7f)
            return false;
    }
    return true;
}

Looks classify(QByteArrayView head)
{
    if (head.isEmpty())
        return Looks::Empty;
    if (startsWith(head,
            "\x7f"
            "ELF")
        || startsWith(head, "MZ") || startsWith(head, "#!") || startsWith(head, "\xca\xfe\xba\xbe")
        || startsWith(head, "\xcf\xfa\xed\xfe"))
        return Looks::Program;
    if (startsWith(head, "\x89PNG\r\n\x1a\n") || startsWith(head, "\xff\xd8\xff") || startsWith(head, "GIF8")
        || startsWith(head, "BM") || (startsWith(head, "RIFF") && startsWith(head, "WEBP", 8)))
        return Looks::Picture;
    if (startsWith(head, "%PDF") || startsWith(head, "PK\x03\x04") || startsWith(head, "{\\rtf"))
        return Looks::Document;
    if (startsWith(head, "RIFF") || startsWith(head, "RIFX") || startsWith(head, "fLaC") || startsWith(head, "OggS")
        || startsWith(head, "ID3") || startsWith(head, "FORM"))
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

// What the first bytes of a file that starts like sound say it is.
QString promiseOf(QByteArrayView head)
{
    if (startsWith(head, "ID3"))
        return QStringLiteral("MPEG audio with an ID3 tag");
    if (startsWith(head, "OggS"))
        return QStringLiteral("an Ogg file");
    if (startsWith(head, "RIFF") && startsWith(head, "WAVE", 8))
        return QStringLiteral("a WAV file");
    if (startsWith(head, "RIFF") && startsWith(head, "AVI ", 8))
        return QStringLiteral("an AVI file");
    if (startsWith(head, "RIFF") || startsWith(head, "RIFX"))
        return QStringLiteral("a RIFF file");
    if (startsWith(head, "fLaC"))
        return QStringLiteral("a FLAC file");
    if (startsWith(head, "FORM"))
        return QStringLiteral("an AIFF file");
    return QStringLiteral("MPEG audio");
}

constexpr char NotPlayable[] = "the file is not a sound file that can be played";

} // namespace

QString SongSniff::notPlayable()
{
    return QString::fromLatin1(NotPlayable);
}

SongSniff SongSniff::of(QByteArrayView head)
{
    struct Refusal
    {
        Looks looks;
        const char *text;
    };
    static constexpr Refusal Refusals[] = {
        {Looks::Empty, "the file is empty"},
        {Looks::Program, "the file is a program, not a sound file"},
        {Looks::Picture, "the file is a picture, not a sound file"},
        {Looks::Document, "the file is a document, not a sound file"},
        {Looks::Text, "the file is text, not a sound file"},
        {Looks::MpegLayerOne, NotPlayable},
    };
    head = head.first(std::min(head.size(), HeadBytes));
    SongSniff sniff;
    sniff.ogg = startsWith(head, "OggS");
    const Looks looks = classify(head);
    for (const Refusal &refusal : Refusals) {
        if (refusal.looks == looks)
            sniff.refusal = QString::fromLatin1(refusal.text);
    }
    if (looks == Looks::Sound)
        sniff.promise = promiseOf(head);
    return sniff;
}
