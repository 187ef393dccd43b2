// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/ChoicesStore.h"

#include "core/PathParts.h"
#include "core/settings/IniFile.h"

#include <QFile>
#include <optional>

// Carries the four alarm choices between the window and the settings file, converting each with
// the AlarmChoices lists. A restore answers from one snapshot, while a save goes through a live
// IniFile and updates the file key by key, so it can end half done. A SettingsWriteError during a
// save becomes an outcome carrying its text.
ChoicesStore::ChoicesStore(const QString &path) : m_path(path)
{}

RestoredChoices ChoicesStore::restore() const
{
    using namespace AlarmChoices;
    try {
        // One snapshot serves all four keys and the refusal, so they describe the same state of
        // the file. A missing Sleep gives 15 minutes, hence position 15 - 10 = 5; a kept 5 gives
        // -5, which selects nothing.
        const IniFile ini = IniFile::snapshot(m_path);
        return {
            Hours.indexOf(ini.readInteger(Section, HourKey, Hours.missing)),
            Minutes.indexOf(ini.readInteger(Section, MinuteKey, Minutes.missing)),
            Intervals.indexOf(ini.readInteger(Section, IntervalKey, Intervals.missing)),
            ini.readBytes(Section, SongKey, QByteArray()),
            true,
            ini.refusal(),
        };
    } catch (const std::exception &) {
        // Fixed choices, no song.
        return {
            Hours.unreadableIndex, Minutes.unreadableIndex, Intervals.unreadableIndex, QByteArray(), false, QString()};
    }
}

SaveOutcome ChoicesStore::save(const ChoicesToSave &choices) const
{
    using namespace AlarmChoices;
    try {
        IniFile ini(m_path);
        ini.writeInteger(Section, HourKey, Hours.keptOf(choices.hourIndex));
        ini.writeInteger(Section, MinuteKey, Minutes.keptOf(choices.minuteIndex));
        const std::optional<qint32> interval = Intervals.keptOf(choices.intervalText);
        // With the text "abc" the save ends here: HR and MIN already hold the new positions, Sleep
        // and Song their old values.
        if (!interval)
            return {SaveOutcome::IntervalNotANumber, notAnIntegerMessage(choices.intervalText)};
        ini.writeInteger(Section, IntervalKey, *interval);
        // A key's value is one line of the file: a song whose name breaks
        // the line cannot be kept, and the disk is not to blame.
        // The song kept before stays, and comes back at the next start.
        if (choices.song.contains('\n') || choices.song.contains('\r')) {
            // Needed only for the message; a missing Song key and an empty one both read as no
            // song.
            const QByteArray kept = ini.readBytes(Section, SongKey, QByteArray());
            return {SaveOutcome::NotStored,
                QStringLiteral("The song's name cannot be stored in the settings file %1: it holds a line break. "
                               "The next start brings back %2")
                    .arg(shownPath(m_path),
                        kept.isEmpty() ? QStringLiteral("no song")
                                       : QStringLiteral("the song %1").arg(QFile::decodeName(kept)))};
        }
        ini.writeBytes(Section, SongKey, choices.song);
        return {SaveOutcome::Saved, QString()};
    } catch (const SettingsWriteError &error) {
        return {SaveOutcome::NotStored, error.text()};
    }
}
