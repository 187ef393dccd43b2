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

// Each list below has its range, the kept value a restore takes for a key
// the file lacks (Default...), the list position it takes when the file
// cannot be read at all (Fallback...Index), and the conversions both ways: a
// kept value to the position it selects (a position outside the list selects
// nothing), and the window's choice to the value kept.

// Hours 00 to 23, kept as the list position (entry n is hour n). A missing
// key gives hour 8, an unreadable file 08.
inline constexpr ListRange Hours{0, 23};
inline constexpr qint32 DefaultHour = 8;
inline constexpr int FallbackHourIndex = 8;
constexpr qint64 hourIndex(qint32 kept)
{
    return kept;
}
// The selected position, -1 when none is selected.
constexpr qint32 keptHour(int selectedIndex)
{
    return selectedIndex;
}

// Minutes 00 to 59, kept as the list position. A missing key gives minute
// 10, an unreadable file 00.
inline constexpr ListRange Minutes{0, 59};
inline constexpr qint32 DefaultMinute = 10;
inline constexpr int FallbackMinuteIndex = 0;
constexpr qint64 minuteIndex(qint32 kept)
{
    return kept;
}
constexpr qint32 keptMinute(int selectedIndex)
{
    return selectedIndex;
}

// The minutes between rings, 10 to 90, kept as minutes. A missing key gives
// 15 minutes, an unreadable file 20.
inline constexpr ListRange Intervals{10, 90};
inline constexpr qint32 DefaultInterval = 15;
inline constexpr int FallbackIntervalIndex = 10;
constexpr qint64 intervalIndex(qint32 keptMinutes)
{
    return qint64(keptMinutes) - Intervals.first;
}
// Not the selected position: the whole number the interval box's text reads
// as, typed or chosen, whether or not the list offers it. Nothing when the
// text is not a whole number (notAnIntegerMessage says so).
inline std::optional<qint32> keptInterval(const QString &boxText)
{
    std::int32_t minutes = 0;
    if (!tryWholeNumber(boxText, minutes))
        return std::nullopt;
    return minutes;
}

} // namespace AlarmChoices
