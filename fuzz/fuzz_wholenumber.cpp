// SPDX-License-Identifier: GPL-3.0-or-later
// The whole-number conversion against a reference written from its stated
// rules, on any text: UTF-8 (as in the settings file) or raw UTF-16 (as a
// box may hold). Also: its decimal text converts back to the same number, and
// so does its hexadecimal text.

#include "core/AppError.h"
#include "core/WholeNumber.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

void fail(const char *what, const QString &text)
{
    std::fprintf(stderr, "%s: \"%s\"\n", what, text.toUtf8().constData());
    std::abort();
}

// Leading spaces; then a sign and decimal digits, or '$', 'x', 'X', '0x', '0X'
// and hexadecimal digits; decimal within a signed 32-bit integer, hexadecimal
// up to FFFFFFFF (from 80000000 up, negative).
std::optional<std::int32_t> reference(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start] == u' ')
        ++start;
    std::string s;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i].unicode() > 0x7F)
            return std::nullopt; // no digit, sign or prefix outside ASCII
        s += char(text[i].unicode());
    }

    int base = 10;
    bool negative = false;
    std::size_t from = 0;
    if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
        base = 16;
        from = 1;
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        from = 2;
    } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        from = 1;
    }
    const char *first = s.data() + from;
    const char *last = s.data() + s.size();
    if (first == last || *first == '+' || *first == '-')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(first, last, magnitude, base);
    if (error != std::errc() || end != last)
        return std::nullopt;

    if (base == 16) {
        if (magnitude > 0xFFFFFFFFull)
            return std::nullopt;
        return std::int32_t(std::uint32_t(magnitude));
    }
    if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull))
        return std::nullopt;
    return std::int32_t(negative ? -std::int64_t(magnitude) : std::int64_t(magnitude));
}

void checkText(const QString &text)
{
    const std::optional<std::int32_t> expected = reference(text);
    std::int32_t value = 12345;
    const bool ok = tryWholeNumber(text, value);
    if (ok != expected.has_value())
        fail(ok ? "accepted, but is no whole number" : "refused, but is a whole number", text);
    if (ok && value != *expected)
        fail("converted to the wrong number", text);

    try {
        const std::int32_t converted = toWholeNumber(text);
        if (!ok || converted != value)
            fail("toWholeNumber and tryWholeNumber disagree", text);
    } catch (const AppError &error) {
        if (ok)
            fail("toWholeNumber failed on a whole number", text);
        if (error.text() != notAnIntegerMessage(text)
            || error.text() != QStringLiteral("'%1' is not a valid integer value").arg(text))
            fail("unexpected failure text", error.text());
    }
}

void checkNumber(std::int32_t n)
{
    const QString decimal = wholeNumberText(n);
    if (decimal != QString::fromStdString(std::to_string(n)))
        fail("decimal text is not plain", decimal);
    std::int32_t back = 0;
    if (!tryWholeNumber(decimal, back) || back != n)
        fail("decimal text does not convert back", decimal);
    const QString hex = QStringLiteral("$") + QString::number(std::uint32_t(n), 16);
    if (!tryWholeNumber(hex, back) || back != n)
        fail("hexadecimal text does not convert back", hex);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);

    if (data[0] & 1) {
        QString text(n / 2, Qt::Uninitialized);
        std::memcpy(text.data(), bytes, std::size_t(n / 2) * 2);
        checkText(text);
    } else {
        checkText(QString::fromUtf8(bytes, n));
    }

    std::int32_t n32 = 0;
    std::memcpy(&n32, data + 1, std::min<std::size_t>(size - 1, sizeof n32));
    checkNumber(n32);
    return 0;
}
