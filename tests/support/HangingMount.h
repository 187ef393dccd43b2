// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

// A folder on a file system that never answers, as a hung network share or
// FUSE mount is: a FUSE mount served by a thread of the test's own that
// answers the kernel's start-up and the folder's own attributes, and reads
// every other request (the lookup of a name in it, above all) without ever
// answering it. A process whose thread looks a name up there stays in the
// kernel, beyond the reach of any signal (SIGKILL too), until the mount
// goes. Needs root. Destroying it ends the connection, so that every request
// fails, and unmounts it.
class HangingMount
{
public:
    HangingMount();
    ~HangingMount();
    HangingMount(const HangingMount &) = delete;
    HangingMount &operator=(const HangingMount &) = delete;

    // The mounted folder (empty when it could not be made).
    const QByteArray &path() const { return m_path; }
    const char *error() const { return m_error.constData(); }
    // How many requests have been read and left unanswered.
    int unanswered() const { return m_unanswered.load(); }

private:
    void serve();

    QTemporaryDir m_dir;
    QByteArray m_path;
    QByteArray m_error;
    int m_fuse = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<int> m_unanswered{0};
    std::thread m_server;
};
