// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings/AlarmChoices.h"

#include <QString>

// The choices kept between runs in the settings file: restored when the
// window is first shown, saved when it closes, key by key as AlarmChoices'
// table declares them; the file is read and written through IniFile.
class ChoicesStore
{
public:
    // path: the settings path as formed by the caller, used as is for the
    // file and in messages.
    explicit ChoicesStore(const QString &path);

    // The settings file beside the program's executable, as the program
    // forms it: its folder, then "/VeVazer.ini".
    static QString besideProgram();

    const QString &path() const { return m_path; }

    // Reads every key of the table from one read of the file; a missing key
    // gives its value for a missing key, a file that cannot be read at all
    // each key's value for an unreadable file. Never fails.
    RestoredChoices restore() const;

    // Writes the keys one by one in the table's order. The first failure
    // ends the save, and what was written before it stays: a key whose
    // choice cannot be kept stops before that key (an interval that is no
    // whole number, a song name holding a line break, whose old value then
    // stays: the failure then says which song the next start brings back),
    // a refused write at that write.
    SaveOutcome save(const ChoicesToSave &choices) const;

private:
    QString m_path;
};
