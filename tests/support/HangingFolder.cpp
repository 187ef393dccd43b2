// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HangingFolder.h"

#include "support/Files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

HangingFolder::HangingFolder()
{
    if (::geteuid() != 0) {
        m_error = "a FUSE mount of the test's own needs root";
        return;
    }
    const QByteArray folder = QFile::encodeName(m_dir.filePath(QStringLiteral("stalled")));
    if (!m_dir.isValid() || !QDir().mkpath(m_dir.filePath(QStringLiteral("stalled")))) {
        m_error = "no folder to mount it on";
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_error = QByteArray("no mount namespace of its own: ") + std::strerror(errno);
        return;
    }
    m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_fuse < 0) {
        m_error = QByteArray("cannot open /dev/fuse: ") + std::strerror(errno);
        return;
    }
    // Nobody ever reads the device: the kernel's first request (its INIT)
    // stays unanswered, and every call into the file system waits for it.
    const QByteArray options = "fd=" + QByteArray::number(m_fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("tovaro-stalled", folder.constData(), "fuse.tovaro-stalled", MS_NOSUID | MS_NODEV, options.constData())
        != 0) {
        m_error = QByteArray("cannot mount FUSE: ") + std::strerror(errno);
        ::close(m_fuse);
        m_fuse = -1;
        return;
    }
    m_path = folder;
}

HangingFolder::~HangingFolder()
{
    release();
    if (!m_path.isEmpty())
        ::umount2(m_path.constData(), MNT_DETACH);
}

void HangingFolder::release()
{
    // The last descriptor of the connection closed: the kernel ends it.
    if (m_fuse >= 0)
        ::close(m_fuse);
    m_fuse = -1;
}

bool waitsInFuse(qint64 pid, qint64 tid)
{
    const QByteArray stack = readFile(QStringLiteral("/proc/%1/task/%2/stack").arg(pid).arg(tid));
    return stack.contains("fuse_");
}
