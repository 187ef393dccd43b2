// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// What readFile() gives for a file it cannot open. No test writes this text,
// so a comparison with it fails and shows why.
inline const QByteArray Unreadable = QByteArrayLiteral("<unreadable>");

// The bytes of the file at `path`, or Unreadable.
QByteArray readFile(const QString &path);

// Writes `bytes` to the file at `path`, replacing what was there (a new file
// gets 0666 less the umask); false when that fails.
bool writeFile(const QString &path, const QByteArray &bytes);
// The same for a path given as the file system's bytes, which need not be
// text in any encoding (a Latin-1 folder name, say).
bool writeFileRaw(const QByteArray &path, const QByteArray &bytes);

// A number a process's /proc/PID/status gives (`field`: "Threads", "VmRSS"
// in KiB), of this process when `pid` is 0; -1 when it cannot be read.
qint64 processStatus(const char *field, qint64 pid = 0);

// A settings file as the window writes it when it has no other lines: the
// alarm's hour and minute, the re-ring interval and the song, and every other
// key of the table as a save with no choice of it writes it (SettingsFiles).
QByteArray alarmSettings(int hour, int minute, int interval, const QByteArray &song);

// The names in a folder, hidden ones included, sorted.
QStringList entries(const QString &directory);

// The permission bits (07777) of what path leads to; -1 when it cannot be seen.
int modeOf(const QString &path);

// What stands at path itself (a link is not followed); st_ino is 0 when
// nothing can be seen there.
struct stat lstatOf(const QString &path);

// Whether two lstatOf answers show the same thing, unchanged.
bool sameThing(const struct stat &a, const struct stat &b);

// Sets the access and change times of what stands at path (a link itself)
// to `seconds` ago.
bool age(const QString &path, int seconds);

// Sets entries of the ACL of `path`, as setfacl -m does.
bool setAcl(const QString &path, const QString &entries);

// A file system mounted for one test, taken away with it.
struct Mounted
{
    QByteArray at;
    Mounted() = default;
    Mounted(const Mounted &) = delete;
    Mounted &operator=(const Mounted &) = delete;
    ~Mounted();
};
