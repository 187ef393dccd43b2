// SPDX-License-Identifier: GPL-3.0-or-later
// The settings writer (the in-memory text, as IniFile edits the file) on any
// bytes as the old file: one of the program's keys is set to any bytes, and
// - the key reads back as those bytes;
// - every line that was not the key's is byte for byte where it was: the
//   old text is the new one with either one stretch inside the key's line
//   replaced (the key was there) or one stretch inserted (it was not; a last
//   line without a line end may get one);
// - the other keys, in the section and elsewhere, read as before;
// - setting the same value again changes no byte, and neither does setting
//   the value that the key already held (its line keeps its quotes and blanks);
// - a value holding a line end is refused.

#include "SettingsNames.h"
#include "core/settings/IniText.h"

#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

const QString Sections[] = {AlarmChoices::Section, AlarmChoices::Section.toLower(), AlarmChoices::Section.toUpper()};
const QStringList Keys = SettingsNames::withOtherCase(SettingsNames::keys());
using Value = std::optional<QByteArray>;

void fail(const char *what, const QByteArray &detail = {})
{
    std::fprintf(stderr, "%s\n%s\n", what, detail.constData());
    std::abort();
}

struct Probe
{
    QString section;
    QString key;
};

// Keys whose values the write must leave alone (all but the one written).
QList<Probe> probesBesides(const QString &key)
{
    QList<Probe> probes;
    for (const QString &other : SettingsNames::keysAndOther()) {
        if (key.compare(other, Qt::CaseInsensitive) != 0)
            probes.append({AlarmChoices::Section, other});
    }
    probes.append({QStringLiteral("Other"), key});
    probes.append({AlarmChoices::Section + u'2', key});
    return probes;
}

QList<Value> readProbes(QByteArrayView bytes, const QList<Probe> &probes)
{
    QList<Value> values;
    for (const Probe &probe : probes)
        values << IniText::value(bytes, probe.section, probe.key);
    return values;
}

bool hasLineEnd(const QByteArray &bytes)
{
    return bytes.contains('\n') || bytes.contains('\r');
}

// Whether `after` is `before` with one stretch of bytes changed, and that
// stretch takes in no line end of `before` (so no other line is touched);
// with `inPlace`, the new stretch holds no line end either (no line added).
bool oneLineChanged(const QByteArray &before, const QByteArray &after, bool inPlace)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const QByteArray removed = before.sliced(prefix, before.size() - prefix - suffix);
    const QByteArray added = after.sliced(prefix, after.size() - prefix - suffix);
    if (hasLineEnd(removed))
        return false;
    return inPlace ? !hasLineEnd(added) : removed.isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // data[0]: section and key; data[1]: the value's length; then the value,
    // then the old file.
    const QString section = Sections[data[0] % std::size(Sections)];
    const QString key = Keys[data[0] / 3 % Keys.size()];
    const std::size_t valueSize = std::min<std::size_t>(data[1], size - 2);
    const QByteArray value(reinterpret_cast<const char *>(data + 2), qsizetype(valueSize));
    const QByteArray before(reinterpret_cast<const char *>(data + 2 + valueSize), qsizetype(size - 2 - valueSize));

    const Value old = IniText::value(before, section, key);
    const QList<Probe> probes = probesBesides(key);
    const QList<Value> probed = readProbes(before, probes);

    const Value written = IniText::withValue(before, section, key, value);
    if (hasLineEnd(value)) {
        if (written)
            fail("a value with a line end was written", *written);
        return 0;
    }
    if (!written)
        fail("a plain value was refused");

    const QByteArray &after = *written;
    if (IniText::value(after, section, key) != value)
        fail("the key does not read back as written", after);
    if (!oneLineChanged(before, after, old.has_value()))
        fail(old ? "more than the key's line changed" : "more than lines were inserted", after);
    if (readProbes(after, probes) != probed)
        fail("another key changed", after);
    if (IniText::withValue(after, section, key, value) != after)
        fail("setting the same value again changed the text", after);
    if (old && IniText::withValue(before, section, key, *old) != before)
        fail("setting the value the key held changed the text", before);
    return 0;
}
