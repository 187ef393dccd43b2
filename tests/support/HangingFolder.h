// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <thread>

// A folder whose file system never answers, as a FUSE file system whose
// server hangs, or a network share gone dead: a FUSE mount with no server
// behind it, so that every look at the folder and every lookup in it waits.
// release() ends the connection, as a server that went away: what waits
// then fails ("Transport endpoint is not connected") and so does everything
// after it. Needs root and /dev/fuse. It is mounted in a mount namespace of
// its own, which the calling thread enters (and the programs it starts from
// then on): nobody else on the machine ever looks into it.
//
// With NoServer, a wait on it ends when its process is killed. With
// TakesRequests a server of the test's own (a thread) starts the connection
// and then takes every request without ever answering, as a server hung
// halfway through a request: a wait on it then outlasts even SIGKILL, and a
// process whose thread waits there cannot end until it is released.
class HangingFolder
{
public:
    enum class Stall { NoServer, TakesRequests };

    explicit HangingFolder(Stall stall = Stall::NoServer);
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
    std::thread m_server;
    int m_stop[2] = {-1, -1}; // written by release(): the server closes the connection
};

// Whether the thread `tid` of process `pid` waits in a FUSE file system
// (its kernel stack, which root can read).
bool waitsInFuse(qint64 pid, qint64 tid);
