// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/WholeNumber.h"

#include <QString>
#include <optional>

// The alarm's choices as the window lists them and the settings file keeps
// them: each name and number here is the one place it is written down, and
// each list's conversions between the two are the only ones.
namespace AlarmChoices {

// The settings file's section and keys. HR and MIN keep the list positions,
// Sleep the interval in minutes, Song the song path's bytes.
inline const QString Section = QStringLiteral("Prayer");
inline const QString HourKey = QStringLiteral("HR");
inline const QString MinuteKey = QStringLiteral("MIN");
inline const QString IntervalKey = QStringLiteral("Sleep");
inline const QString SongKey = QStringLiteral("Song");

// The whole numbers a list offers, first to last.
struct ListRange
{
    int first;
    int last;
};

// Each list below holds its range, the kept value a restore takes for a key
// the file lacks (missing), the list position it takes when the file cannot
// be read at all (unreadableIndex), and its conversions both ways: indexOf,
// a kept value to the position it selects (a position outside the list
// selects nothing), and keptOf, the window's choice to the value kept.

// A list the file keeps as the selected position: entry n is the number n.
struct PositionList
{
    ListRange range;
    qint32 missing;
    int unreadableIndex;

    constexpr qint64 indexOf(qint32 kept) const { return kept; }
    // -1 when nothing is selected.
    constexpr qint32 keptOf(int selectedIndex) const { return selectedIndex; }
};

// Hours 00 to 23: a missing key gives hour 8, an unreadable file 08.
inline constexpr PositionList Hours{{0, 23}, 8, 8};
// Minutes 00 to 59: a missing key gives minute 10, an unreadable file 00.
inline constexpr PositionList Minutes{{0, 59}, 10, 0};

// The list of minutes between rings, which the file keeps in minutes.
struct MinutesList
{
    ListRange range;
    qint32 missing;
    int unreadableIndex;

    constexpr qint64 indexOf(qint32 keptMinutes) const { return qint64(keptMinutes) - range.first; }
    // Not the selected position: the whole number the box's text reads as,
    // typed or chosen, whether or not the list offers it. Nothing when the
    // text is not a whole number (notAnIntegerMessage says so).
    std::optional<qint32> keptOf(const QString &boxText) const
    {
        std::int32_t minutes = 0;
        if (!tryWholeNumber(boxText, minutes))
            return std::nullopt;
        return minutes;
    }
};

// 10 to 90 minutes: a missing key gives 15 minutes, an unreadable file 20.
inline constexpr MinutesList Intervals{{10, 90}, 15, 10};

} // namespace AlarmChoices
