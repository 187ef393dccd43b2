// The settings writer on any bytes as the old file (or no file at all): one
// of the program's keys is written with any value, and then
// - the key reads back as written;
// - every line that was not the key's is byte for byte where it was: the
//   old file is the new one with either one stretch inside the key's line
//   replaced (the key was there) or one stretch inserted (it was not; a last
//   line without a line end may get one);
// - the other keys, in the section and elsewhere, read as before;
// - writing the same value again changes no byte;
// - a value holding a line end is refused with "Unable to write to <path>"
//   and leaves the old file as it was;
// - no temporary file is left beside the settings file.

#include "ScratchDir.h"

#include "platform/AppError.h"
#include "settings/IniFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const char *const Sections[] = {"Prayer", "prayer", "PRAYER"};
const char *const Keys[] = {"HR", "MIN", "Sleep", "Song", "hr", "song", "SLEEP", "Min"};
const QString Missing = QStringLiteral("\x01missing");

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
    for (const char *other : {"HR", "MIN", "Sleep", "Song", "Note"}) {
        if (key.compare(QString::fromLatin1(other), Qt::CaseInsensitive) != 0)
            probes.append({QStringLiteral("Prayer"), QString::fromLatin1(other)});
    }
    probes.append({QStringLiteral("Other"), key});
    probes.append({QStringLiteral("Prayer2"), key});
    return probes;
}

QStringList readProbes(const IniFile &ini, const QList<Probe> &probes)
{
    QStringList values;
    for (const Probe &probe : probes)
        values << ini.readString(probe.section, probe.key, Missing);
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
    static const ScratchDir dir;
    if (size < 2)
        return 0;
    // data[0]: section, key and whether there is an old file; data[1]: the
    // value's length; then the value, then the old file.
    const QString section = QString::fromLatin1(Sections[data[0] % std::size(Sections)]);
    const QString key = QString::fromLatin1(Keys[data[0] / 3 % std::size(Keys)]);
    const bool hasFile = data[0] < 224;
    const std::size_t valueSize = std::min<std::size_t>(data[1], size - 2);
    const QString value = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(valueSize));
    const QByteArray before(reinterpret_cast<const char *>(data + 2 + valueSize), qsizetype(size - 2 - valueSize));

    if (hasFile)
        dir.put(before);
    else
        dir.remove();
    IniFile ini(dir.settingsPath());
    const bool keyWasThere = ini.readString(section, key, Missing) != Missing;
    const QList<Probe> probes = probesBesides(key);
    const QStringList probed = readProbes(ini, probes);

    bool refused = false;
    try {
        ini.writeString(section, key, value);
    } catch (const SettingsWriteError &error) {
        refused = true;
        if (error.text() != QStringLiteral("Unable to write to ") + dir.settingsPath())
            fail("unexpected failure text", error.text().toUtf8());
    }
    if (dir.entries() != (dir.exists() ? QStringList{QStringLiteral("VeVazer.ini")} : QStringList()))
        fail("something beside the settings file", dir.entries().join(u' ').toUtf8());

    if (value.contains(u'\n') || value.contains(u'\r')) {
        if (!refused)
            fail("a value with a line end was written");
        if (hasFile ? dir.bytes() != before : dir.exists())
            fail("a refused write changed the file");
        return 0;
    }
    if (refused)
        fail("a plain value was refused");

    const QByteArray after = dir.bytes();
    if (ini.readString(section, key, Missing) != value)
        fail("the key does not read back as written", after);
    if (hasFile && !oneLineChanged(before, after, keyWasThere))
        fail(keyWasThere ? "more than the key's line changed" : "more than lines were inserted", after);
    if (readProbes(ini, probes) != probed)
        fail("another key changed", after);

    ini.writeString(section, key, value);
    if (dir.bytes() != after)
        fail("writing the same value again changed the file", dir.bytes());
    return 0;
}
