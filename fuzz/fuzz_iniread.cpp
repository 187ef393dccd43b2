// The settings reader on any bytes as the file. Besides not crashing, what it
// reads must not depend on things that carry no meaning:
// - the default given, except when the key is missing;
// - the letter case of section and key names;
// - the kind of line ends (LF, CRLF, CR);
// - a comment line put before the file, or another section put after it;
// and an integer read is the whole number of the string read (after the
// "0x" to "$" rule), or the default when that is no whole number.

#include "ScratchDir.h"

#include "platform/WholeNumber.h"
#include "settings/IniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const char *const Keys[] = {"HR", "MIN", "Sleep", "Song", "Note"};

void fail(const char *what, const char *key, const QString &a, const QString &b)
{
    std::fprintf(stderr, "%s (key %s): \"%s\" / \"%s\"\n", what, key, a.toUtf8().constData(),
                 b.toUtf8().constData());
    std::abort();
}

QStringList readAll(const IniFile &ini)
{
    QStringList values;
    for (const char *key : Keys)
        values << ini.readString(QStringLiteral("Prayer"), QString::fromLatin1(key), QStringLiteral("\x01missing"));
    return values;
}

// The same lines with every line end made CRLF.
QByteArray withCrlf(const QByteArray &bytes)
{
    QByteArray out;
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
    static const ScratchDir dir;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    dir.put(bytes);
    const IniFile ini(dir.settingsPath());

    const QStringList values = readAll(ini);
    for (int k = 0; k < int(std::size(Keys)); ++k) {
        const QString key = QString::fromLatin1(Keys[k]);
        const QString other = ini.readString(QStringLiteral("Prayer"), key, QStringLiteral("\x01other"));
        const bool missing = values[k] == QStringLiteral("\x01missing");
        if (missing ? other != QStringLiteral("\x01other") : other != values[k])
            fail("the default showed through a value", Keys[k], values[k], other);

        const QString folded = ini.readString(QStringLiteral("pRAYER"), key.toLower(), QStringLiteral("\x01missing"));
        if (folded != values[k])
            fail("letter case changed the value", Keys[k], values[k], folded);

        QString text = missing ? QString() : values[k];
        if (text.size() > 2 && (text.startsWith(u"0x") || text.startsWith(u"0X")))
            text = u'$' + text.sliced(2);
        std::int32_t number = 0;
        const bool isNumber = tryWholeNumber(text, number);
        for (const qint32 fallback : {qint32(-1000001), qint32(2000002)}) {
            const qint32 read = ini.readInteger(QStringLiteral("Prayer"), key, fallback);
            if (read != (isNumber ? number : fallback))
                fail("the integer read is not the string's number", Keys[k], values[k], QString::number(read));
        }
    }

    dir.put(withCrlf(bytes));
    if (readAll(ini) != values)
        fail("CRLF line ends changed a value", "*", values.join(u'|'), readAll(ini).join(u'|'));

    dir.put(bytes + "\n[Zzz]\nHR=1\nSong=/x.mp3\n");
    if (readAll(ini) != values)
        fail("a section after the file changed a value", "*", values.join(u'|'), readAll(ini).join(u'|'));

    // A byte order mark only counts on the first line.
    if (!bytes.startsWith("\xEF\xBB\xBF")) {
        dir.put("; comment\n" + bytes);
        if (readAll(ini) != values)
            fail("a comment before the file changed a value", "*", values.join(u'|'), readAll(ini).join(u'|'));
    }
    return 0;
}
