// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HangingFolder.h"

#include "support/Files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

// The server of Stall::TakesRequests: answers the kernel's INIT, then reads
// every request and answers none, until `stop` is readable; then it closes
// the connection.
void takeRequests(int fuse, int stop)
{
    // The kernel wants room for a whole request of the largest write.
    std::vector<char> request(FUSE_MIN_READ_BUFFER + 65536);
    for (;;) {
        pollfd ready[2] = {{fuse, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0 && errno == EINTR)
            continue;
        if (ready[1].revents != 0)
            break;
        const ssize_t got = ::read(fuse, request.data(), request.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
            continue;
        if (got < ssize_t(sizeof(fuse_in_header)))
            break; // the connection is gone
        fuse_in_header in{};
        std::memcpy(&in, request.data(), sizeof in);
        if (in.opcode != FUSE_INIT)
            continue; // taken, never answered
        struct
        {
            fuse_out_header header;
            fuse_init_out init;
        } reply{};
        reply.header.len = sizeof reply;
        reply.header.unique = in.unique;
        reply.init.major = FUSE_KERNEL_VERSION;
        reply.init.minor = 31;
        reply.init.max_write = 4096;
        reply.init.max_background = 16;
        reply.init.congestion_threshold = 12;
        if (::write(fuse, &reply, sizeof reply) != ssize_t(sizeof reply))
            break;
    }
    ::close(fuse);
}

} // namespace

HangingFolder::HangingFolder(Stall stall)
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
    if (stall == Stall::TakesRequests) {
        if (::pipe2(m_stop, O_CLOEXEC) != 0) {
            m_error = QByteArray("no pipe for the server: ") + std::strerror(errno);
            return;
        }
        m_server = std::thread(takeRequests, m_fuse, m_stop[0]);
    }
}

HangingFolder::~HangingFolder()
{
    release();
    if (!m_path.isEmpty())
        ::umount2(m_path.constData(), MNT_DETACH);
    for (const int end : m_stop) {
        if (end >= 0)
            ::close(end);
    }
}

void HangingFolder::release()
{
    // The last descriptor of the connection closed: the kernel ends it. A
    // server of the test's own closes it itself, once told.
    if (m_server.joinable()) {
        [[maybe_unused]] const ssize_t told = ::write(m_stop[1], "x", 1);
        m_server.join();
    } else if (m_fuse >= 0) {
        ::close(m_fuse);
    }
    m_fuse = -1;
}

bool waitsInFuse(qint64 pid, qint64 tid)
{
    const QByteArray stack = readFile(QStringLiteral("/proc/%1/task/%2/stack").arg(pid).arg(tid));
    return stack.contains("fuse_");
}
