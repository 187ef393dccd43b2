// SPDX-License-Identifier: GPL-3.0-or-later
// What a file is by its first bytes: the refusals of what is plainly no song,
// and what the bytes of a maybe-song promise for a later failure's message.

#include "media/SongSniff.h"

#include <QtTest>

class TestSongSniff : public QObject
{
    Q_OBJECT
private slots:
    void sniff_data();
    void sniff();
};

namespace {

const QString Program = QStringLiteral("the file is a program, not a sound file");
const QString Picture = QStringLiteral("the file is a picture, not a sound file");
const QString Document = QStringLiteral("the file is a document, not a sound file");
const QString Text = QStringLiteral("the file is text, not a sound file");

QByteArray bytes(const char *data, qsizetype size)
{
    return QByteArray(data, size);
}

// `magic` followed by binary bytes that are no text.
QByteArray binary(const QByteArray &magic)
{
    return magic + QByteArray("\x00\x01\x02\x03\x10\x80\xfe", 7) + QByteArray(64, '\x01');
}

} // namespace

void TestSongSniff::sniff_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("promise");
    QTest::addColumn<bool>("ogg");

    QTest::newRow("empty") << QByteArray() << QStringLiteral("the file is empty") << QString() << false;

    QTest::newRow("elf") << binary("\x7f"
                                   "ELF")
                         << Program << QString() << false;
    QTest::newRow("windows program") << binary("MZ") << Program << QString() << false;
    QTest::newRow("script") << QByteArray("#!/bin/sh\necho\n") << Program << QString() << false;
    QTest::newRow("mach-o") << binary("\xcf\xfa\xed\xfe") << Program << QString() << false;
    QTest::newRow("java class or fat mach-o") << binary("\xca\xfe\xba\xbe") << Program << QString() << false;

    QTest::newRow("png") << binary("\x89PNG\r\n\x1a\n") << Picture << QString() << false;
    QTest::newRow("jpeg") << binary("\xff\xd8\xff\xe0") << Picture << QString() << false;
    QTest::newRow("gif") << binary("GIF89a") << Picture << QString() << false;
    QTest::newRow("bmp") << binary("BM") << Picture << QString() << false;
    QTest::newRow("webp, a RIFF file") << binary(bytes("RIFF\x10\0\0\0WEBPVP8 ", 16)) << Picture << QString() << false;

    QTest::newRow("pdf") << binary("%PDF-1.7") << Document << QString() << false;
    QTest::newRow("zip or office file") << binary("PK\x03\x04") << Document << QString() << false;
    QTest::newRow("rtf") << QByteArray("{\\rtf1\\ansi hello}") << Document << QString() << false;

    QTest::newRow("text with tab, cr and form feed")
        << QByteArray("title\tartist\r\n\fnext page\n") << Text << QString() << false;
    QTest::newRow("utf-8 text") << QByteArray("Müsik für den Morgen\n") << Text << QString() << false;
    // Only the head counts: a NUL past it does not make the text binary.
    QTest::newRow("text with a nul past the head")
        << QByteArray(SongSniff::HeadBytes, 'a') + QByteArray(1, '\0') << Text << QString() << false;
    QTest::newRow("text with a bell") << QByteArray("ring\a ring") << QString() << QString() << false;
    QTest::newRow("text with a delete") << QByteArray("ring\x7f ring") << QString() << QString() << false;
    QTest::newRow("text with a nul") << bytes("ring\0ring", 9) << QString() << QString() << false;

    QTest::newRow("wav") << binary(bytes("RIFF\x24\0\0\0WAVEfmt ", 16)) << QString() << QStringLiteral("a WAV file")
                         << false;
    QTest::newRow("avi") << binary(bytes("RIFF\x24\0\0\0AVI LIST", 16)) << QString() << QStringLiteral("an AVI file")
                         << false;
    QTest::newRow("other riff") << binary(bytes("RIFF\x24\0\0\0RMIDdata", 16)) << QString()
                                << QStringLiteral("a RIFF file") << false;
    QTest::newRow("big-endian riff") << binary(bytes("RIFX\0\0\0\x24WAVE", 12)) << QString()
                                     << QStringLiteral("a RIFF file") << false;
    // Too short to say what is in it: still a RIFF file, not a WAV.
    QTest::newRow("riff cut short") << QByteArray("RIFF\x01\x02") << QString() << QStringLiteral("a RIFF file")
                                    << false;
    QTest::newRow("flac") << binary("fLaC") << QString() << QStringLiteral("a FLAC file") << false;
    QTest::newRow("aiff") << binary(bytes("FORM\0\0\0\x24"
                                          "AIFF",
        12)) << QString() << QStringLiteral("an AIFF file")
                          << false;
    QTest::newRow("ogg") << binary(bytes("OggS\0\x02", 6)) << QString() << QStringLiteral("an Ogg file") << true;
    QTest::newRow("id3") << binary("ID3\x04") << QString() << QStringLiteral("MPEG audio with an ID3 tag") << false;
    // An MPEG frame header: 11 bits set, then version and layer.
    QTest::newRow("mpeg layer iii") << binary("\xff\xfb\x90\x64") << QString() << QStringLiteral("MPEG audio") << false;
    QTest::newRow("mpeg layer ii") << binary("\xff\xfd\x90\x64") << QString() << QStringLiteral("MPEG audio") << false;
    QTest::newRow("mpeg layer i") << binary("\xff\xff\x90\x64") << SongSniff::notPlayable() << QString() << false;
    QTest::newRow("mpeg reserved layer") << binary("\xff\xf9\x90\x64") << QString() << QString() << false;
    QTest::newRow("ff without a frame's sync") << binary("\xff\x1f") << QString() << QString() << false;

    QTest::newRow("midi") << binary("MThd\0\0\0\x06") << QString() << QString() << false;
    // A magic past the start says nothing.
    QTest::newRow("ogg magic not at the start") << binary(bytes("\0OggS", 5)) << QString() << QString() << false;
}

void TestSongSniff::sniff()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, refusal);
    QFETCH(QString, promise);
    QFETCH(bool, ogg);
    const SongSniff sniffed = SongSniff::of(head);
    QCOMPARE(sniffed.refusal, refusal);
    QCOMPARE(sniffed.promise, promise);
    QCOMPARE(sniffed.ogg, ogg);
}

QTEST_APPLESS_MAIN(TestSongSniff)
#include "tst_songsniff.moc"
