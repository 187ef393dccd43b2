// SPDX-License-Identifier: GPL-3.0-or-later
// What a file is by its first bytes (SongSniff), on any bytes: only the head
// counts (bytes past it, or appended to it, change nothing); a file is never
// both refused and promised; a refusal is one of the program's own texts, an
// empty file's exactly when the file is empty, text's only for bytes that
// hold no control character but whitespace; an Ogg is what starts "OggS".

#include "media/SongSniff.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool same(const SongSniff &a, const SongSniff &b)
{
    return a.refusal == b.refusal && a.promise == b.promise && a.ogg == b.ogg;
}

bool knownRefusal(const QString &refusal)
{
    static const QString known[] = {
        QStringLiteral("the file is empty"),
        QStringLiteral("the file is a program, not a sound file"),
        QStringLiteral("the file is a picture, not a sound file"),
        QStringLiteral("the file is a document, not a sound file"),
        QStringLiteral("the file is text, not a sound file"),
        SongSniff::notPlayable(),
    };
    for (const QString &text : known) {
        if (refusal == text)
            return true;
    }
    return false;
}

bool hasControl(QByteArrayView head)
{
    for (const char c : head) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0 || b == 0x7f || (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f'))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const SongSniff sniff = SongSniff::of(bytes);
    const QByteArrayView head = QByteArrayView(bytes).first(std::min(bytes.size(), SongSniff::HeadBytes));

    if (!same(sniff, SongSniff::of(head)))
        fail("bytes past the head changed the verdict");
    if (bytes.size() >= SongSniff::HeadBytes && !same(sniff, SongSniff::of(bytes + QByteArray("\0\x01 more", 7))))
        fail("bytes appended past the head changed the verdict");
    if (!sniff.refusal.isEmpty() && !sniff.promise.isEmpty())
        fail("a file both refused and promised");
    if (!sniff.refusal.isEmpty() && !knownRefusal(sniff.refusal))
        fail("a refusal that is not one of the program's texts");
    if ((sniff.refusal == QStringLiteral("the file is empty")) != bytes.isEmpty())
        fail("the empty file's refusal for a file that is not empty, or none for an empty one");
    if (sniff.refusal == QStringLiteral("the file is text, not a sound file") && hasControl(head))
        fail("text with a control character");
    if (sniff.ogg != bytes.startsWith("OggS"))
        fail("an Ogg that does not start as one, or one missed");
    if (sniff.ogg && sniff.promise != QStringLiteral("an Ogg file"))
        fail("an Ogg that promises something else");
    return 0;
}
