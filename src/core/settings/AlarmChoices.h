#pragma once

#include <QString>

// The alarm's choices as the window lists them and the settings file keeps
// them: each name and number here is the one place it is written down.
namespace AlarmChoices {

// The settings file's section and keys. HR and MIN keep the list positions,
// Sleep the interval in minutes, Song the song path's bytes.
inline const QString Section = QStringLiteral("Prayer");
inline const QString HourKey = QStringLiteral("HR");
inline const QString MinuteKey = QStringLiteral("MIN");
inline const QString IntervalKey = QStringLiteral("Sleep");
inline const QString SongKey = QStringLiteral("Song");

// The whole numbers each list offers, first to last.
struct ListRange
{
    int first;
    int last;
};
inline constexpr ListRange Hours{0, 23};
inline constexpr ListRange Minutes{0, 59};
inline constexpr ListRange Intervals{10, 90}; // minutes between rings

// What a restore takes for a key the file lacks: hour 8, minute 10, a
// 15-minute interval.
inline constexpr int DefaultHour = 8;
inline constexpr int DefaultMinute = 10;
inline constexpr int DefaultInterval = 15;

// The list positions a restore falls back to when the file cannot be read
// at all: 08, 00 and a 20-minute interval.
inline constexpr int FallbackHourIndex = 8;
inline constexpr int FallbackMinuteIndex = 0;
inline constexpr int FallbackIntervalIndex = 10;

} // namespace AlarmChoices
