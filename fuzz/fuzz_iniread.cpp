// SPDX-License-Identifier: GPL-3.0-or-later
// The settings reader (the in-memory text, as IniFile reads it from the file)
// on any bytes as the file. Besides not crashing, what it
// reads must not depend on things that carry no meaning:
// - the letter case of section and key names;
// - the kind of line ends (LF, CRLF, CR);
// - a comment line put before the file, or another section put after it;
// and an integer read is the whole number of the string read (after the
// "0x" to "$" rule), or the default when that is no whole number.

#include "SettingsNames.h"
#include "core/WholeNumber.h"
#include "core/settings/IniText.h"

#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

const QStringList KeyNames = SettingsNames::keysAndOther();
const QString Section = AlarmChoices::Section;
const QString FoldedSection = SettingsNames::otherCase(AlarmChoices::Section);

using Value = std::optional<QByteArray>;

void fail(const char *what, const QString &key, const QByteArray &a, const QByteArray &b)
{
    std::fprintf(stderr, "%s (key %s): \"%s\" / \"%s\"\n", what, qPrintable(key), a.constData(), b.constData());
    std::abort();
}

QByteArray shown(const Value &value)
{
    return value ? *value : QByteArray("<missing>");
}

QByteArray shown(const QList<Value> &values)
{
    QByteArray text;
    for (const Value &value : values)
        text += shown(value) + '|';
    return text;
}

// The values of the keys; with `folded`, asked for in other letter case.
QList<Value> readAll(QByteArrayView bytes, bool folded = false)
{
    QList<Value> values;
    values.reserve(KeyNames.size());
    for (const QString &key : KeyNames)
        values << IniText::value(bytes, folded ? FoldedSection : Section, folded ? SettingsNames::otherCase(key) : key);
    return values;
}

// The same lines with every line end made CRLF.
QByteArray withCrlf(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() * 2);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        if (bytes[i] == '\r' || bytes[i] == '\n')
            out += "\r\n";
        else
            out += bytes[i];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const QList<Value> values = readAll(bytes);
    for (qsizetype k = 0; k < KeyNames.size(); ++k) {
        // The integer: the default only when the value is missing or no number.
        QString text = values[k] ? QString::fromUtf8(*values[k]) : QString();
        if (text.size() > 2 && (text.startsWith(u"0x") || text.startsWith(u"0X")))
            text = u'$' + text.sliced(2);
        std::int32_t number = 0;
        const bool isNumber = tryWholeNumber(text, number);
        for (const qint32 fallback : {qint32(-1000001), qint32(2000002)}) {
            const qint32 read = IniText::integer(values[k], fallback);
            if (read != (isNumber ? number : fallback))
                fail("the integer read is not the string's number", KeyNames[k], shown(values[k]),
                    QByteArray::number(read));
        }
    }

    // One of the meaningless changes per input (each input is run many times
    // over as the fuzzer mutates it, so every change meets every shape), and
    // the names asked for in other letter case.
    QByteArray changed;
    const char *change = nullptr;
    switch (size % 3) {
    case 0:
        changed = withCrlf(bytes);
        change = "CRLF line ends or letter case changed a value";
        break;
    case 1:
        changed = bytes + "\n[Zzz]\n" + KeyNames.constFirst().toLatin1() + "=1\n"
            + SettingsNames::keys().constLast().toLatin1() + "=/x.mp3\n";
        change = "a section after the file or letter case changed a value";
        break;
    default:
        // A byte order mark only counts on the first line.
        changed = bytes.startsWith("\xEF\xBB\xBF") ? bytes : "; comment\n" + bytes;
        change = "a comment before the file or letter case changed a value";
        break;
    }
    if (readAll(changed, true) != values)
        fail(change, "*", shown(values), shown(readAll(changed, true)));
    return 0;
}
