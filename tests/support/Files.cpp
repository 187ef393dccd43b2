// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Files.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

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
    return ::close(fd) == 0 && written;
}

QByteArray alarmSettings(int hour, int minute, int interval, const QByteArray &song)
{
    return "[Prayer]\nHR=" + QByteArray::number(hour) + "\nMIN=" + QByteArray::number(minute)
        + "\nSleep=" + QByteArray::number(interval) + "\nSong=" + song + "\n";
}

qint64 processStatus(const char *field, qint64 pid)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
