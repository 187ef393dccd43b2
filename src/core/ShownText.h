// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Text from outside (a file name, a box's text, a media error) as the window
// shows it. Such text is shown as plain text, never read as markup, and a
// very long one is cut short in the middle, so that laying it out stays quick
// and both of its ends stay readable. What is stored is never cut.

// How many characters the status line and the error box show at most.
inline constexpr qsizetype StatusTextLimit = 80;
inline constexpr qsizetype ReportTextLimit = 300;

// text itself when it has at most `limit` characters; else its beginning and
// its end around a "…", `limit` characters in all. A surrogate pair is never
// cut in two.
QString elidedInMiddle(const QString &text, qsizetype limit);

// Text from outside as the window shows it and a screen reader reads it:
// every control character and every bidirectional control becomes a visible
// mark, so that nothing quoted breaks the line it stands in or reorders what
// is shown around it. A C0 control becomes its symbol of the Control Pictures
// ("␊" for a line feed, "␍" for a carriage return, "␛" for an escape), DEL
// "␡", a line or paragraph separator and NEL "␤", and any other C1 control
// and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) "�" (U+FFFD). Every other character stays, one for one.
QString withVisibleMarks(const QString &text);

// How many characters a report's line on standard error holds at most.
inline constexpr qsizetype LoggedTextLimit = 1000;

// Text from outside as one line of a log: every control or format character
// (a line break, a terminal's escape) becomes '?', so that nothing quoted can
// start a line of its own or drive a terminal; cut short in the middle as
// above at LoggedTextLimit characters.
QString loggedLine(const QString &text);
