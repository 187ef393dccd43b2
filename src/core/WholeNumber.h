// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>

// Conversions between 32-bit integers and their text.
//
// toWholeNumber accepts: leading spaces (not tabs); then either an optional
// '+' or '-' directly followed by decimal digits, or one of the prefixes
// '$', 'x', 'X', '0x', '0X' directly followed by hexadecimal digits. Decimal
// values must fit a signed 32-bit integer; hexadecimal ones may go up to
// FFFFFFFF, and those from 80000000 up come out negative. Anything else fails
// with AppError "'<text>' is not a valid integer value".
std::int32_t toWholeNumber(const QString &text);

// Same rules; returns false instead of failing.
bool tryWholeNumber(const QString &text, std::int32_t &value);

// Decimal text: a '-' sign for negatives, no leading zeros or spaces.
QString wholeNumberText(std::int32_t value);

QString notAnIntegerMessage(const QString &text);
