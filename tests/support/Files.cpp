// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Files.h"
#include "support/SettingsFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <ctime>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// Thin wrappers over Qt and POSIX calls that read, write and inspect files, plus a reader for one
// number of a process's status. A QString path goes through QFile::encodeName before it reaches a
// system call. Failures come back as values (Unreadable, false, -1 or an inode of 0), so callers
// compare results. lstatOf() and sameThing() form a pair: take one answer before an action and one
// after, then compare them.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : Unreadable;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    return writeFileRaw(QFile::encodeName(path), bytes);
}

bool writeFileRaw(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // The descriptor is closed before the write's result is looked at, so it is released on
    // failure too. A short write counts as a failure.
    return ::close(fd) == 0 && written;
}

QByteArray alarmSettings(int hour, int minute, int interval, const QByteArray &song)
{
    return sectionLine() + savedLines(savedChoices(hour, minute, interval, song));
}

qint64 processStatus(const char *field, qint64 pid)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The colon in the prefix stops a field from matching a longer name that begins with it. A
        // line "VmRSS:   1234 kB" is cut to "1234 kB", and its first word gives 1234.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

int modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

struct stat lstatOf(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

bool sameThing(const struct stat &a, const struct stat &b)
{
    // An inode of 0 marks a failed lstat, so two missing things are not the same.
    return a.st_ino != 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_mode == b.st_mode
        && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool age(const QString &path, int seconds)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool setAcl(const QString &path, const QString &entries)
{
    QProcess setfacl;
    setfacl.setProcessChannelMode(QProcess::ForwardedChannels);
    setfacl.start(QStringLiteral("setfacl"), {QStringLiteral("-m"), entries, QStringLiteral("--"), path});
    return setfacl.waitForFinished(30000) && setfacl.exitStatus() == QProcess::NormalExit && setfacl.exitCode() == 0;
}

Mounted::~Mounted()
{
    if (!at.isEmpty())
        ::umount2(at.constData(), MNT_DETACH);
}
