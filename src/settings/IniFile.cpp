#include "settings/IniFile.h"

#include "platform/AppError.h"
#include "platform/WholeNumber.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One line of the file, kept as its own bytes so that an untouched line is
// written back exactly as it was read.
struct Line
{
    QByteArray text; // without its line end
    QByteArray end;  // "\n", "\r\n", "\r", or empty for a last line without one
};

enum class Kind { Other, Section, Key };

// What a line means to the reader.
struct Entry
{
    Kind kind = Kind::Other;
    QByteArrayView name;       // section or key name, blanks dropped (a view into the line)
    QByteArrayView value;      // key value, blanks and one pair of quotes dropped (the same)
    qsizetype valueStart = 0;  // where the value begins in Line::text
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
// one) until visit returns false.
template <typename Visit>
void forEachLine(QByteArrayView bytes, Visit visit)
{
    const qsizetype n = bytes.size();
    const char *data = bytes.data();
    // Most files end their lines with "\n" alone: then memchr finds each end.
    const bool hasCR = n > 0 && std::memchr(data, '\r', size_t(n)) != nullptr;
    qsizetype start = 0;
    for (qsizetype index = 0; start < n; ++index) {
        qsizetype i = start;
        if (hasCR) {
            while (i < n && data[i] != '\n' && data[i] != '\r')
                ++i;
        } else {
            const void *lineEnd = std::memchr(data + start, '\n', size_t(n - start));
            i = lineEnd ? static_cast<const char *>(lineEnd) - data : n;
        }
        const qsizetype endSize = i == n ? 0 : (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
        if (!visit(index, QByteArrayView(data + start, i - start), QByteArrayView(data + i, endSize)))
            return;
        start = i + endSize;
    }
}

QList<Line> splitLines(const QByteArray &bytes)
{
    QList<Line> lines;
    forEachLine(bytes, [&lines](qsizetype, QByteArrayView text, QByteArrayView end) {
        lines.append({text.toByteArray(), end.toByteArray()});
        return true;
    });
    return lines;
}

QByteArray joinLines(const QList<Line> &lines)
{
    QByteArray bytes;
    for (const Line &line : lines)
        bytes += line.text + line.end;
    return bytes;
}

// The line end that new lines get: the file's first one, "\n" for a file without any.
QByteArray lineEndOf(const QList<Line> &lines)
{
    for (const Line &line : lines) {
        if (!line.end.isEmpty())
            return line.end;
    }
    return QByteArrayLiteral("\n");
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
    if (size >= 2 && (entry.value[0] == '"' || entry.value[0] == '\'')
        && entry.value[size - 1] == entry.value[0]) {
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
// that name inside it.
struct Place
{
    qsizetype section = -1; // index of the section line, -1 when missing
    qsizetype key = -1;     // index of the key line, -1 when missing
    qsizetype lastKey = -1; // the section's last key line, when the key is missing
    QByteArray value;       // the key's value, when found
    qsizetype valueStart = 0; // where the value begins in the key line
};

// Reads through the file once. Until the section is found only lines that
// begin with '[' can matter, and they are the only ones taken apart.
Place locate(QByteArrayView bytes, const QString &section, const QString &key)
{
    Place place;
    forEachLine(bytes, [&](qsizetype i, QByteArrayView text, QByteArrayView) {
        if (place.section < 0) {
            const qsizetype pos = contentStart(text, i == 0);
            if (pos == text.size() || text[pos] != '[')
                return true;
        }
        const Entry entry = parseLine(text, i == 0);
        if (entry.kind == Kind::Section) {
            if (place.section >= 0)
                return false; // the end of the section
            if (sameName(entry.name, section))
                place.section = i;
        } else if (entry.kind == Kind::Key && place.section >= 0) {
            if (sameName(entry.name, key)) {
                place.key = i;
                place.value = entry.value.toByteArray();
                place.valueStart = entry.valueStart;
                return false;
            }
            place.lastKey = i;
        }
        return true;
    });
    return place;
}

// The value as it goes into the file. A value that the reader would change
// (blanks at either end, or a pair of quotes around it) is put in quotes,
// which the reader drops again.
QByteArray valueText(const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    const qsizetype n = bytes.size();
    const bool quoted = n >= 2 && (bytes[0] == '"' || bytes[0] == '\'') && bytes[n - 1] == bytes[0];
    if (n > 0 && (isBlank(bytes[0]) || isBlank(bytes[n - 1]) || quoted))
        return '"' + bytes + '"';
    return bytes;
}

// The file that a write replaces: the path itself, or where its chain of
// symbolic links ends, so that the link stays a link. Empty for a loop.
QString writeTarget(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? QString() : info.filePath();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Replaces the file at target with bytes: a temporary file beside it is
// written, synced and renamed over it. The old file's mode (and, where the
// system allows, its owner) is kept; a new file gets 0666 less the umask.
// On failure the old file is untouched and the temporary file is removed.
bool replaceFile(const QString &target, const QByteArray &bytes)
{
    const QFileInfo info(target);
    const QByteArray finalName = QFile::encodeName(target);
    const QByteArray directory = QFile::encodeName(info.path());

    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tempName = directory + "/." + QFile::encodeName(info.fileName()) + ".tmp"
            + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    struct stat old;
    bool ok = true;
    if (::stat(finalName.constData(), &old) == 0) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        if (ok && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only the owner changes; the content and the mode are what matter.
        }
    }
    ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tempName.constData(), finalName.constData()) == 0;
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }

    const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd); // makes the rename itself durable; the new file is in place either way
        ::close(dirFd);
    }
    return true;
}

} // namespace

IniFile::IniFile(const QString &path)
    : m_path(path)
{
}

IniFile IniFile::snapshot(const QString &path)
{
    IniFile ini(path);
    ini.m_bytes = ini.content();
    ini.m_isSnapshot = true;
    return ini;
}

QByteArray IniFile::content() const
{
    if (m_isSnapshot)
        return m_bytes;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const Place place = locate(content(), section, key);
    if (place.key < 0)
        return defaultValue;
    return QString::fromUtf8(place.value);
}

qint32 IniFile::readInteger(const QString &section, const QString &key, qint32 defaultValue) const
{
    QString text = readString(section, key, QString());
    if (text.size() > 2 && (text.startsWith(u"0x") || text.startsWith(u"0X")))
        text = u'$' + text.sliced(2);
    std::int32_t value = 0;
    return tryWholeNumber(text, value) ? value : defaultValue;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    const SettingsWriteError refused(QStringLiteral("Unable to write to %1").arg(m_path));

    // A line end inside the value would break the file into other lines.
    if (value.contains(u'\n') || value.contains(u'\r'))
        throw refused;

    const QString target = writeTarget(m_path);
    if (target.isEmpty())
        throw refused;

    QByteArray bytes;
    QFile file(target);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw refused;
        bytes = file.readAll();
        file.close();
    }
    QList<Line> lines = splitLines(bytes);

    const QByteArray end = lineEndOf(lines);
    const QByteArray keyLine = key.toUtf8() + '=' + valueText(value);
    const Place place = locate(bytes, section, key);
    if (place.key >= 0) {
        Line &line = lines[place.key];
        line.text = line.text.first(place.valueStart) + valueText(value);
    } else if (place.section >= 0) {
        const qsizetype after = place.lastKey >= 0 ? place.lastKey : place.section;
        Line added{keyLine, lines[after].end};
        if (lines[after].end.isEmpty())
            lines[after].end = end;
        lines.insert(after + 1, added);
    } else {
        if (!lines.isEmpty()) {
            Line &last = lines.last();
            if (last.end.isEmpty())
                last.end = end;
            if (!trimBlanks(last.text).isEmpty())
                lines.append({QByteArray(), end});
        }
        lines.append({'[' + section.toUtf8() + ']', end});
        lines.append({keyLine, end});
    }

    const QByteArray written = joinLines(lines);
    if (!replaceFile(target, written))
        throw refused;
    if (m_isSnapshot)
        m_bytes = written;
}

void IniFile::writeInteger(const QString &section, const QString &key, qint32 value)
{
    writeString(section, key, wholeNumberText(value));
}
