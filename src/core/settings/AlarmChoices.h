// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <variant>

// The alarm's choices as the window holds them and the settings file keeps
// them, declared once: the fields a restore fills and a save reads, and the
// table of keys (Keys) that gives each field its key, its kind, its value for
// a key the file lacks and for a file that cannot be read, and how it is read
// and written. ChoicesStore restores and saves by the table alone.

// What a restore brought back: the list position each list selects (one
// outside its list selects nothing), the song path's bytes (empty: no song).
struct RestoredChoices
{
    qint64 hourIndex = 0;
    qint64 minuteIndex = 0;
    qint64 intervalIndex = 0;
    QByteArray song;
    // False when the file could not be read at all: the choices are then
    // the fixed ones of an unreadable file, and there is no song.
    bool readable = true;
    // Why the file was not used (a link the program does not follow, say),
    // as a sentence for the user; empty when it was read or is missing.
    QString refusal;
};

// The choices as the window holds them at a close.
struct ChoicesToSave
{
    int hourIndex = -1;   // the selected position, -1 for none
    int minuteIndex = -1; // the selected position, -1 for none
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
    Kind kind = Saved;
    QString failure;
};

namespace AlarmChoices {

// The settings file's one section.
inline const QString Section = QStringLiteral("Prayer");

// What a save makes of one key: the value's bytes to write, or, when
// `stop.kind` is not Saved, why the save ends before this key.
struct KeyWrite
{
    QByteArray value;
    SaveOutcome stop;
};

// What a key's save may need besides the choice: the settings path as
// formed (for a failure's text), and the key's value in the file now.
struct SaveContext
{
    QString path;
    std::function<std::optional<QByteArray>()> kept;
};

// The whole numbers a list offers, first to last.
struct ListRange
{
    int first;
    int last;
};

// The kinds of key. Each holds its key's name and fields, its value for a
// missing key and for an unreadable file, and its conversions both ways:
// read (the file's value, nothing when the key is missing, to the field) and
// text (the field to the value written).

// What the two kinds of list share: the key's name, the list's entries, the
// kept value for a key the file lacks, the position for a file that cannot
// be read, and the field of the position restored.
struct ListKey
{
    const char *name;
    ListRange range;
    qint32 missing;
    int unreadableIndex;
    qint64 RestoredChoices::*restored;

    void restoreUnreadable(RestoredChoices &to) const { to.*restored = unreadableIndex; }
};

// A list the file keeps as the selected position: entry n is the number n.
struct PositionKey : ListKey
{
    int ChoicesToSave::*saved;

    // A kept value to the position it selects (one outside the list selects nothing).
    constexpr qint64 indexOf(qint32 kept) const { return kept; }
    // The selected position (-1 for none) to the value kept.
    constexpr qint32 keptOf(int selectedIndex) const { return selectedIndex; }

    void restore(RestoredChoices &to, const std::optional<QByteArray> &value) const;
    KeyWrite save(const ChoicesToSave &from, const SaveContext &) const;
};

// The list of minutes between rings, which the file keeps in minutes.
struct MinutesKey : ListKey
{
    QString ChoicesToSave::*saved;

    constexpr qint64 indexOf(qint32 keptMinutes) const { return qint64(keptMinutes) - range.first; }
    // Not the selected position: the whole number the box's text reads as,
    // typed or chosen, whether or not the list offers it. Nothing when the
    // text is not a whole number (the save then stops before this key).
    std::optional<qint32> keptOf(const QString &boxText) const;

    void restore(RestoredChoices &to, const std::optional<QByteArray> &value) const;
    KeyWrite save(const ChoicesToSave &from, const SaveContext &) const;
};

// The song path's bytes, as the file system has them: no song when the key
// is missing or the file unreadable. A key's value is one line, so a name
// holding a line break is not kept: the save stops there, saying which song
// the next start brings back.
struct SongKey
{
    const char *name;
    QByteArray RestoredChoices::*restored;
    QByteArray ChoicesToSave::*saved;

    void restore(RestoredChoices &to, const std::optional<QByteArray> &value) const;
    void restoreUnreadable(RestoredChoices &to) const { (to.*restored).clear(); }
    KeyWrite save(const ChoicesToSave &from, const SaveContext &context) const;
};

// On or off, kept as 1 or 0; any other whole number reads as on, a value
// that is no whole number as the missing key's.
struct FlagKey
{
    const char *name;
    bool missing;
    bool unreadable;
    bool RestoredChoices::*restored;
    bool ChoicesToSave::*saved;

    static bool read(const std::optional<QByteArray> &value, bool missing);
    static QByteArray text(bool on) { return on ? QByteArrayLiteral("1") : QByteArrayLiteral("0"); }

    void restore(RestoredChoices &to, const std::optional<QByteArray> &value) const
    {
        to.*restored = read(value, missing);
    }
    void restoreUnreadable(RestoredChoices &to) const { to.*restored = unreadable; }
    KeyWrite save(const ChoicesToSave &from, const SaveContext &) const { return {text(from.*saved), {}}; }
};

using Key = std::variant<PositionKey, MinutesKey, SongKey, FlagKey>;

// Hours 00 to 23: a missing key gives hour 8, an unreadable file 08.
inline constexpr PositionKey Hours{{"HR", {0, 23}, 8, 8, &RestoredChoices::hourIndex}, &ChoicesToSave::hourIndex};
// Minutes 00 to 59: a missing key gives minute 10, an unreadable file 00.
inline constexpr PositionKey Minutes{
    {"MIN", {0, 59}, 10, 0, &RestoredChoices::minuteIndex}, &ChoicesToSave::minuteIndex};
// 10 to 90 minutes between rings: a missing key gives 15 minutes, an
// unreadable file 20.
inline constexpr MinutesKey Intervals{
    {"Sleep", {10, 90}, 15, 10, &RestoredChoices::intervalIndex}, &ChoicesToSave::intervalText};
inline constexpr SongKey Song{"Song", &RestoredChoices::song, &ChoicesToSave::song};

// Every key of the section, in the order a save writes them (the order
// users' files have them).
inline constexpr Key Keys[] = {Hours, Minutes, Intervals, Song};

// A key's name in the file.
inline QString keyName(const Key &key)
{
    return std::visit([](const auto &kind) { return QString::fromLatin1(kind.name); }, key);
}
template<class Kind> QString keyName(const Kind &kind)
{
    return QString::fromLatin1(kind.name);
}

} // namespace AlarmChoices
