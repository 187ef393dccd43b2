// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

// What a file is by its first bytes, before anything decodes it: plainly no
// song (refused, with the message that says what it is instead), or maybe a
// song (with what its bytes promise, for a later failure's message).
//
// Pure: bytes in, a verdict out; it reads no file and calls no decoder. Only
// the first HeadBytes of what it is given count.
struct SongSniff
{
    static constexpr qsizetype HeadBytes = 4096;

    // Why the file is no song ("the file is empty", "... a program ...", "...
    // a picture ...", "... a document ...", "... text ...", or MPEG Layer I's
    // notPlayable()); empty when it may be one.
    QString refusal;
    // What the bytes promise ("a WAV file", "MPEG audio", ...), for a message
    // should no decoder read it; empty when they promise nothing, or refused.
    QString promise;
    // It starts as an Ogg page does (its parts may follow one another).
    bool ogg = false;

    static SongSniff of(QByteArrayView head);

    // The refusal of a sound that is of no format that can be played (MPEG
    // Layer I, which nearly any binary file passes for).
    static QString notPlayable();
};
