// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HangingFile.h"

#include "support/Files.h"

#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

// Makes a tracing instance whose trace_pipe blocks its readers, and takes it down again. The
// constructor uses a tracefs that is already mounted or mounts one privately, then creates the
// instance; a failed step sets the error and returns with the path still empty. The members filled
// on the way tell the destructor what to undo, the instance before the mount that holds it.
HangingFile::HangingFile()
{
    QByteArray root = "/sys/kernel/tracing";
    if (::access(root + "/instances", F_OK) != 0) {
        if (!m_mountDir.isValid()) {
            m_error = "no directory to mount tracefs in";
            return;
        }
        root = QFile::encodeName(m_mountDir.path());
        if (::mount("nodev", root.constData(), "tracefs", 0, nullptr) != 0) {
            m_error = QByteArray("cannot mount tracefs: ") + std::strerror(errno);
            return;
        }
        m_mounted = root;
    }
    // Several at a time in one process: each an instance of its own.
    static int made = 0;
    // The process id keeps names apart between processes sharing one tracefs, the counter between
    // objects in this one.
    m_instance = root + "/instances/tovaro-player-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++made);
    if (::mkdir(m_instance.constData(), 0700) != 0) {
        m_error = QByteArray("cannot make a tracing instance: ") + std::strerror(errno);
        // Cleared so that the destructor does not remove a directory this object did not make; a
        // private mount is still undone.
        m_instance.clear();
        return;
    }
    m_path = m_instance + "/trace_pipe";
}

HangingFile::~HangingFile()
{
    if (!m_instance.isEmpty()) {
        // A reader holds the instance until its read returns.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        const QByteArray marker = m_instance + "/trace_marker";
        // Only EBUSY is worth another try. Each round writes a marker to wake a blocked reader,
        // for at most 10 seconds.
        while (::rmdir(m_instance.constData()) != 0 && errno == EBUSY && std::chrono::steady_clock::now() < deadline) {
            writeFileRaw(marker, QByteArray(512, 'x') + '\n');
            std::this_thread::sleep_for(50ms);
        }
        if (::access(m_instance.constData(), F_OK) == 0)
            qWarning("tracing instance %s still in use", m_instance.constData());
    }
    if (!m_mounted.isEmpty())
        ::umount2(m_mounted.constData(), MNT_DETACH);
}
