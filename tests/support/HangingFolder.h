// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// A folder whose file system never answers, as a FUSE file system whose
// server hangs, or a network share gone dead: a FUSE mount with no server
// behind it, so that every look at the folder and every lookup in it waits.
// release() ends the connection, as a server that went away: what waits
// then fails ("Transport endpoint is not connected") and so does everything
// after it. Needs root and /dev/fuse. It is mounted in a mount namespace of
// its own, which the calling thread enters (and the programs it starts from
// then on): nobody else on the machine ever looks into it.
class HangingFolder
{
public:
    HangingFolder();
    ~HangingFolder(); // releases it and unmounts it
    HangingFolder(const HangingFolder &) = delete;
    HangingFolder &operator=(const HangingFolder &) = delete;

    const QByteArray &path() const { return m_path; } // empty when it could not be made
    const char *error() const { return m_error.constData(); }
    void release();

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    QByteArray m_error;
    int m_fuse = -1;
};

// Whether the thread `tid` of process `pid` waits in a FUSE file system
// (its kernel stack, which root can read).
bool waitsInFuse(qint64 pid, qint64 tid);
