// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings/AlarmChoices.h"

#include <QByteArray>
#include <QString>

// The four choices kept between runs in the settings file: restored when the
// window is first shown, saved when it closes. The keys, their order and each
// list's conversions are AlarmChoices'; the file is read and written through
// IniFile.

// What a restore brought back: the list position each list selects (one
// outside its list selects nothing) and the song path's bytes (empty: no
// song).
struct RestoredChoices
{
    qint64 hourIndex;
    qint64 minuteIndex;
    qint64 intervalIndex;
    QByteArray song;
    // False when the file could not be read at all: the positions are then
    // the fixed ones of an unreadable file, and there is no song.
    bool readable;
    // Why the file was not used (a link the program does not follow, say),
    // as a sentence for the user; empty when it was read or is missing.
    QString refusal;
};

// The choices as the window holds them at a close.
struct ChoicesToSave
{
    int hourIndex;        // the selected position, -1 for none
    int minuteIndex;      // the selected position, -1 for none
    QString intervalText; // the interval box's text, typed or chosen
    QByteArray song;      // the song path's bytes, empty for none
};

// How a save of the choices ended, and what the user is told when it failed.
struct SaveOutcome
{
    enum Kind {
        Saved,
        NotStored,          // a write was refused, or the file cannot hold the song's name
        IntervalNotANumber, // the interval box's text is not a whole number
    };
    Kind kind;
    QString failure;
};

class ChoicesStore
{
public:
    // path: the settings path as formed by the caller, used as is for the
    // file and in messages.
    explicit ChoicesStore(const QString &path);

    // Reads the four choices in their order (hour, minute, interval, song);
    // a missing key gives the list's value for a missing key. Never fails.
    RestoredChoices restore() const;

    // Writes the choices in their order (hour, minute, interval, song). The
    // first failure ends the save, and what was written before it stays: an
    // interval that is no whole number stops before the interval, a refused
    // write at that write, a song name holding a line break (a key's value
    // is one line) before the song, whose old value then stays: the failure
    // then says which song the next start brings back.
    SaveOutcome save(const ChoicesToSave &choices) const;

private:
    QString m_path;
};
