// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/WholeNumber.h"

#include "core/AppError.h"

namespace {

// The digit's value, 0 to 15, or -1 for any other character. Letters count whatever the caller's
// base, so the caller must check the base itself.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

// `value` is written only on success; after a false it holds what it held before.
bool tryWholeNumber(const QString &text, std::int32_t &value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    // Empty text and spaces alone end here, so text[i] below exists.
    if (i == n)
        return false;

    bool hex = false;
    bool negative = false;
    // A prefix and a sign exclude each other: in "-x10" the 'x' is met as a digit and refused.
    if (text[i] == u'$' || text[i] == u'x' || text[i] == u'X') {
        hex = true;
        ++i;
    } else if (text[i] == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    } else if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return false; // a lone sign or prefix

    const unsigned base = hex ? 16 : 10;
    // Decimal magnitudes go up to 2^31 (for -2147483648); hex up to FFFFFFFF.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const int d = hexDigit(text[i]);
        // "12a" fails here, as 'a' gives 10, outside the decimal base.
        if (d < 0 || unsigned(d) >= base)
            return false;
        magnitude = magnitude * base + unsigned(d);
        // Checked after each digit, so the 64-bit product cannot overflow however many digits
        // follow.
        if (magnitude > limit)
            return false;
    }
    // Hex FFFFFFFF comes out as -1. A decimal is negated in 64 bits because 2147483648 has no
    // positive 32-bit form.
    if (hex)
        value = std::int32_t(std::uint32_t(magnitude));
    else
        value = negative ? std::int32_t(-std::int64_t(magnitude)) : std::int32_t(magnitude);
    return true;
}

std::int32_t toWholeNumber(const QString &text)
{
    std::int32_t value = 0;
    if (!tryWholeNumber(text, value))
        throw AppError(notAnIntegerMessage(text));
    return value;
}

QString wholeNumberText(std::int32_t value)
{
    return QString::number(value);
}

QString notAnIntegerMessage(const QString &text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}
