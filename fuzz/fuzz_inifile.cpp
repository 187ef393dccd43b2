// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file itself, through IniFile, on a real directory (on /dev/shm
// where there is one): the text rules are fuzzed in memory by fuzz_iniread
// and fuzz_iniwrite; this target checks that the file layer around them
// reads and writes exactly what the text rules say, and nothing else:
// - what stands at the settings path is chosen by the input: nothing, a
//   regular file (private or not), our own link to a file in a subfolder, a
//   link to nowhere, another user's link (when run as root), a directory or
//   a FIFO; beside it, stale and fresh temporary files of a killed writer;
// - a write to a file (or to nothing) succeeds unless the value holds a line
//   end, and leaves the bytes that IniText::withValue makes of the old ones,
//   with the old mode; a link stays a link;
// - a write anywhere else, or of a line end, fails with "Unable to write to
//   <path>: <why>" and leaves what was there as it was;
// - reads (afresh and from a snapshot) give what IniText::value reads in the
//   file's bytes, and the defaults where the file is not taken;
// - afterwards no temporary file of ours is left, except a fresh one that
//   another writer could still be working on.
//
// Input: data[0] the kind of thing at the path (and the file's mode), data[1]
// the section and key, data[2] the value's length; then the value, then the
// old file's bytes.

#include "ScratchDir.h"
#include "SettingsNames.h"

#include "core/settings/IniFile.h"
#include "core/settings/IniText.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Kind { Missing, File, OwnLink, Dangling, OthersLink, Directory, Fifo, FileWithLeftovers, KindCount };

const QString Sections[]
    = {AlarmChoices::Section, SettingsNames::otherCase(AlarmChoices::Section), QStringLiteral("Other")};
const QStringList Keys = SettingsNames::withOtherCase(SettingsNames::keys()) << QStringLiteral("Note");

// Why a write to what stands at the path is refused; when it is taken, the
// value holds a line end.
QString refusal(Kind kind, bool taken)
{
    if (taken)
        return QStringLiteral("the value holds a line break");
    switch (kind) {
    case Dangling:
        return QStringLiteral("it is a link that leads nowhere");
    case OthersLink:
        return QStringLiteral("a link on the way to it belongs to another user");
    default:
        return QStringLiteral("it is not a regular file");
    }
}

[[noreturn]] void fail(const char *what, const QByteArray &detail = {})
{
    std::fprintf(stderr, "%s\n%s\n", what, detail.constData());
    std::abort();
}

struct Paths
{
    explicit Paths(const ScratchDir &dir)
        : file(QFile::encodeName(dir.file())), realDir(QFile::encodeName(dir.path()) + "/real"),
          real(realDir + "/settings.ini"), stale(QFile::encodeName(dir.path()) + "/.VeVazer.ini.tmp5ca1e"),
          fresh(QFile::encodeName(dir.path()) + "/.VeVazer.ini.tmpf4e5")
    {}
    QByteArray file, realDir, real, stale, fresh;
};

void putFile(const QByteArray &path, const QByteArray &bytes, mode_t mode)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fchmod(fd, mode) != 0)
        fail("cannot set up the file", path);
    ::close(fd);
}

QByteArray fileBytes(const QByteArray &path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

struct stat lstatOf(const QByteArray &path)
{
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

// The names in the directory, hidden ones too.
QList<QByteArray> entries(const QByteArray &directory)
{
    QList<QByteArray> names;
    if (DIR *listing = ::opendir(directory.constData())) {
        while (const dirent *entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, ".."))
                names.append(QByteArray(entry->d_name));
        }
        ::closedir(listing);
    }
    return names;
}

bool hasLineEnd(const QByteArray &bytes)
{
    return bytes.contains('\n') || bytes.contains('\r');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const ScratchDir dir;
    static const Paths paths(dir);
    static const bool root = ::geteuid() == 0;
    if (size < 3)
        return 0;
    const Kind kind = Kind(data[0] % KindCount);
    if (kind == OthersLink && !root)
        return 0;
    const mode_t mode = data[0] & 0x80 ? 0600 : 0644;
    const QString section = Sections[data[1] % std::size(Sections)];
    const QString key = Keys[data[1] / 3 % Keys.size()];
    const std::size_t valueSize = std::min<std::size_t>(data[2], size - 3);
    const QByteArray value(reinterpret_cast<const char *>(data + 3), qsizetype(valueSize));
    const QByteArray before(reinterpret_cast<const char *>(data + 3 + valueSize), qsizetype(size - 3 - valueSize));

    // What stands at the path.
    ::unlink(paths.file.constData());
    ::rmdir(paths.file.constData());
    ::unlink(paths.real.constData());
    ::unlink(paths.stale.constData());
    ::unlink(paths.fresh.constData());
    ::mkdir(paths.realDir.constData(), 0755);
    QByteArray holder = paths.file; // the file whose bytes the settings are
    switch (kind) {
    case Missing:
        break;
    case File:
    case FileWithLeftovers:
        putFile(paths.file, before, mode);
        break;
    case OwnLink:
    case OthersLink:
        putFile(paths.real, before, mode);
        if (::symlink("real/settings.ini", paths.file.constData()) != 0
            || (kind == OthersLink && ::lchown(paths.file.constData(), 4321, 4321) != 0))
            fail("cannot make the link");
        holder = paths.real;
        break;
    case Dangling:
        if (::symlink("real/settings.ini", paths.file.constData()) != 0)
            fail("cannot make the link");
        break;
    case Directory:
        if (::mkdir(paths.file.constData(), 0755) != 0)
            fail("cannot make the directory");
        break;
    case Fifo:
        if (::mkfifo(paths.file.constData(), 0644) != 0)
            fail("cannot make the FIFO");
        break;
    case KindCount:
        break;
    }
    if (kind == FileWithLeftovers) {
        putFile(paths.stale, "half", 0600);
        putFile(paths.fresh, "half", 0600);
        timespec old[2];
        ::clock_gettime(CLOCK_REALTIME, &old[0]);
        old[0].tv_sec -= 120;
        old[1] = old[0];
        if (::utimensat(AT_FDCWD, paths.stale.constData(), old, AT_SYMLINK_NOFOLLOW) != 0)
            fail("cannot age the leftover");
    }
    const bool taken = kind == Missing || kind == File || kind == FileWithLeftovers || kind == OwnLink;
    const bool exists = kind != Missing;
    const struct stat statBefore = lstatOf(paths.file);
    const QByteArray old = exists && taken ? before : QByteArray();

    // Reads.
    IniFile ini(dir.settingsPath());
    const std::optional<QByteArray> expectedOld = taken ? IniText::value(old, section, key) : std::nullopt;
    if (ini.readBytes(section, key, "\x01") != expectedOld.value_or("\x01")
        || IniFile::snapshot(dir.settingsPath()).readBytes(section, key, "\x01") != expectedOld.value_or("\x01"))
        fail("a read differs from the text's value", before);

    // The write.
    QString failure;
    try {
        ini.writeBytes(section, key, value);
    } catch (const SettingsWriteError &error) {
        failure = error.text();
    }
    const bool refused = !taken || hasLineEnd(value);
    if (refused) {
        if (failure != QStringLiteral("Unable to write to ") + dir.file() + QStringLiteral(": ") + refusal(kind, taken))
            fail("a write that must fail did not, or not so", failure.toUtf8());
        const struct stat statAfter = lstatOf(paths.file);
        if (statAfter.st_ino != statBefore.st_ino || statAfter.st_mode != statBefore.st_mode
            || statAfter.st_size != statBefore.st_size)
            fail("a refused write changed what was there");
        if ((kind == File || kind == OwnLink || kind == OthersLink) && fileBytes(holder) != before)
            fail("a refused write changed the file's bytes");
        if (kind == Dangling && ::access(paths.real.constData(), F_OK) == 0)
            fail("a file was made through a link to nowhere");
    } else {
        if (!failure.isEmpty())
            fail("a write that may go through failed", failure.toUtf8());
        const QByteArray expected = *IniText::withValue(old, section, key, value);
        if (fileBytes(holder) != expected)
            fail("the file is not what the text rules make of it", fileBytes(holder));
        const struct stat holderStat = lstatOf(holder);
        if (exists && (holderStat.st_mode & 07777) != mode)
            fail("the file's mode changed");
        if (kind == OwnLink && !S_ISLNK(lstatOf(paths.file).st_mode))
            fail("the link was replaced");
        if (ini.readBytes(section, key, "\x01") != value)
            fail("the value does not read back");
    }

    // Temporary files: the stale one went at the write (when one was made),
    // a fresh one stays, and the write left none of its own.
    const QList<QByteArray> left = entries(QFile::encodeName(dir.path()));
    for (const QByteArray &bytes : left) {
        if (bytes == "VeVazer.ini" || bytes == "real" || (bytes == ".VeVazer.ini.tmpf4e5" && kind == FileWithLeftovers)
            || (bytes == ".VeVazer.ini.tmp5ca1e" && kind == FileWithLeftovers && refused))
            continue;
        fail("something left beside the settings file", bytes);
    }
    if (kind == FileWithLeftovers && !left.contains(QByteArray(".VeVazer.ini.tmpf4e5")))
        fail("a fresh temporary file was removed");
    return 0;
}
