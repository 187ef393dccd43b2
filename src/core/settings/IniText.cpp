// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/IniText.h"

#include "core/WholeNumber.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

enum class Kind { Other, Section, Key };

// What a line means to the reader.
struct Entry
{
    Kind kind = Kind::Other;
    QByteArrayView name;      // section or key name, blanks dropped (a view into the line)
    QByteArrayView value;     // key value, blanks and one pair of quotes dropped (the same)
    qsizetype valueStart = 0; // where the value's text begins in the line
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimBlanks(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isBlank(bytes[begin]))
        ++begin;
    while (end > begin && isBlank(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin);
}

// Calls visit(index, text, end) for each line of bytes in turn (text without
// its line end, end "\n", "\r\n", "\r" or empty for a last line without
// one; both views into bytes) until visit returns false.
template<typename Visit> void forEachLine(QByteArrayView bytes, Visit visit)
{
    const qsizetype n = bytes.size();
    const char *data = bytes.data();
    // The next '\n' and the next '\r' at or after a position, found with
    // memchr and kept until the lines pass them: each byte is looked at once.
    const auto next = [data, n](char c, qsizetype from) {
        const void *at = from < n ? std::memchr(data + from, c, size_t(n - from)) : nullptr;
        return at ? static_cast<const char *>(at) - data : n;
    };
    qsizetype nextLF = next('\n', 0);
    qsizetype nextCR = next('\r', 0);
    qsizetype start = 0;
    for (qsizetype index = 0; start < n; ++index) {
        if (nextLF < start)
            nextLF = next('\n', start);
        if (nextCR < start)
            nextCR = next('\r', start);
        const qsizetype i = std::min(nextLF, nextCR);
        const qsizetype endSize = i == n ? 0 : (i == nextCR && i + 1 < n && nextLF == i + 1) ? 2 : 1;
        if (!visit(index, QByteArrayView(data + start, i - start), QByteArrayView(data + i, endSize)))
            return;
        start = i + endSize;
    }
}

// The line end that new lines get: the first one of the text, "\n" for a
// text without any.
QByteArrayView lineEndOf(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n')
            return "\n";
        if (bytes[i] == '\r')
            return i + 1 < bytes.size() && bytes[i + 1] == '\n' ? QByteArrayView("\r\n") : QByteArrayView("\r");
    }
    return "\n";
}

// Where a line's content begins: after a UTF-8 byte order mark on the first
// line, and after blanks.
qsizetype contentStart(QByteArrayView text, bool firstLine)
{
    qsizetype pos = 0;
    if (firstLine && text.startsWith("\xEF\xBB\xBF")) // UTF-8 byte order mark
        pos = 3;
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

Entry parseLine(QByteArrayView text, bool firstLine)
{
    Entry entry;
    const qsizetype pos = contentStart(text, firstLine);
    if (pos == text.size() || text[pos] == ';')
        return entry;

    if (text[pos] == '[') {
        const qsizetype close = text.lastIndexOf(']');
        if (close > pos) {
            entry.kind = Kind::Section;
            entry.name = trimBlanks(text.sliced(pos + 1, close - pos - 1));
            return entry;
        }
    }

    const qsizetype equals = text.indexOf('=', pos);
    if (equals < 0)
        return entry;
    entry.name = trimBlanks(text.sliced(pos, equals - pos));
    if (entry.name.isEmpty())
        return entry;
    entry.kind = Kind::Key;
    entry.valueStart = equals + 1;
    while (entry.valueStart < text.size() && isBlank(text[entry.valueStart]))
        ++entry.valueStart;
    entry.value = trimBlanks(text.sliced(entry.valueStart));
    const qsizetype size = entry.value.size();
    if (size >= 2 && (entry.value[0] == '"' || entry.value[0] == '\'') && entry.value[size - 1] == entry.value[0]) {
        entry.value = entry.value.sliced(1, size - 2);
    }
    return entry;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Names match regardless of letter case. Two ASCII names can differ only in
// the case of ASCII letters, which needs no conversion; other names are
// compared as Unicode text.
bool sameName(QByteArrayView name, const QString &wanted)
{
    bool ascii = name.size() == wanted.size();
    for (qsizetype i = 0; ascii && i < name.size(); ++i)
        ascii = static_cast<unsigned char>(name[i]) < 0x80 && wanted[i].unicode() < 0x80;
    if (ascii) {
        for (qsizetype i = 0; i < name.size(); ++i) {
            if (asciiLower(name[i]) != asciiLower(char(wanted[i].unicode())))
                return false;
        }
        return true;
    }
    return QString::fromUtf8(name).compare(wanted, Qt::CaseInsensitive) == 0;
}

// Where a key stands: the first section of that name and the first key of
// that name inside it. Positions are offsets into the text.
struct Place
{
    bool section = false;     // the section was found
    bool key = false;         // the key was found in it
    QByteArrayView value;     // the key's value, when found
    qsizetype valueStart = 0; // where the key line's value text begins
    qsizetype lineEnd = 0;    // where the key line's text ends (its line end begins)
    // When the key is missing: the line that the new key line goes after
    // (the section's last key line, or the section line itself).
    qsizetype afterEnd = 0;      // where that line's text ends
    QByteArrayView afterLineEnd; // that line's line end, empty for a last line without one
};

// Reads through the text once. Until the section is found only lines that
// begin with '[' can matter, and they are the only ones taken apart.
Place locate(QByteArrayView bytes, const QString &section, const QString &key)
{
    Place place;
    const char *data = bytes.data();
    forEachLine(bytes, [&](qsizetype i, QByteArrayView text, QByteArrayView end) {
        if (!place.section) {
            const qsizetype pos = contentStart(text, i == 0);
            if (pos == text.size() || text[pos] != '[')
                return true;
        }
        const Entry entry = parseLine(text, i == 0);
        const qsizetype lineStart = text.data() - data;
        if (entry.kind == Kind::Section) {
            if (place.section)
                return false; // the end of the section
            if (sameName(entry.name, section)) {
                place.section = true;
                place.afterEnd = lineStart + text.size();
                place.afterLineEnd = end;
            }
        } else if (entry.kind == Kind::Key && place.section) {
            if (sameName(entry.name, key)) {
                place.key = true;
                place.value = entry.value;
                place.valueStart = lineStart + entry.valueStart;
                place.lineEnd = lineStart + text.size();
                return false;
            }
            place.afterEnd = lineStart + text.size();
            place.afterLineEnd = end;
        }
        return true;
    });
    return place;
}

// The value as it goes into the file. A value that the reader would change
// (blanks at either end, or a pair of quotes around it) is put in quotes,
// which the reader drops again.
QByteArray valueText(QByteArrayView value)
{
    const qsizetype n = value.size();
    const bool quoted = n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0];
    if (n > 0 && (isBlank(value[0]) || isBlank(value[n - 1]) || quoted)) {
        QByteArray text;
        text.reserve(n + 2);
        return text.append('"').append(value).append('"');
    }
    return value.toByteArray();
}

QByteArray nameText(const QString &name)
{
    return name.toUtf8();
}

} // namespace

namespace IniText {

std::optional<QByteArray> value(QByteArrayView bytes, const QString &section, const QString &key)
{
    const Place place = locate(bytes, section, key);
    if (!place.key)
        return std::nullopt;
    return place.value.toByteArray();
}

std::optional<QByteArray> withValue(
    QByteArrayView bytes, const QString &section, const QString &key, QByteArrayView value)
{
    if (value.contains('\n') || value.contains('\r'))
        return std::nullopt;

    const Place place = locate(bytes, section, key);
    QByteArray out;
    if (place.key) {
        if (place.value == value)
            return bytes.toByteArray();
        const QByteArray text = valueText(value);
        out.reserve(bytes.size() - (place.lineEnd - place.valueStart) + text.size());
        out.append(bytes.first(place.valueStart)).append(text).append(bytes.sliced(place.lineEnd));
        return out;
    }

    const QByteArrayView end = lineEndOf(bytes);
    const QByteArray keyLine = nameText(key) + '=' + valueText(value);
    if (place.section) {
        // After the section's last key (or the section line), taking that
        // line's end; a last line without one gets the file's line end.
        if (place.afterLineEnd.isEmpty()) {
            out.reserve(bytes.size() + end.size() + keyLine.size());
            out.append(bytes).append(end).append(keyLine);
        } else {
            const qsizetype at = place.afterEnd + place.afterLineEnd.size();
            out.reserve(bytes.size() + keyLine.size() + place.afterLineEnd.size());
            out.append(bytes.first(at)).append(keyLine).append(place.afterLineEnd).append(bytes.sliced(at));
        }
        return out;
    }

    // A new section at the end, after a blank line unless the text is empty
    // or already ends in a blank line.
    out = bytes.toByteArray();
    if (!bytes.isEmpty()) {
        const char last = bytes.back();
        const bool hasFinalEnd = last == '\n' || last == '\r';
        if (!hasFinalEnd)
            out.append(end);
        // The last line's text: from after the line end before it.
        qsizetype textEnd = hasFinalEnd ? bytes.size() - (bytes.endsWith("\r\n") ? 2 : 1) : bytes.size();
        qsizetype textStart = textEnd;
        while (textStart > 0 && bytes[textStart - 1] != '\n' && bytes[textStart - 1] != '\r')
            --textStart;
        if (!trimBlanks(bytes.sliced(textStart, textEnd - textStart)).isEmpty())
            out.append(end);
    }
    out.append('[').append(nameText(section)).append(']').append(end).append(keyLine).append(end);
    return out;
}

qint32 integer(const std::optional<QByteArray> &value, qint32 defaultValue)
{
    if (!value)
        return defaultValue;
    QString text = QString::fromUtf8(*value);
    if (text.size() > 2 && (text.startsWith(u"0x") || text.startsWith(u"0X")))
        text = u'$' + text.sliced(2);
    std::int32_t number = 0;
    return tryWholeNumber(text, number) ? number : defaultValue;
}

} // namespace IniText
