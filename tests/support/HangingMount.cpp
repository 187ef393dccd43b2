// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HangingMount.h"

#include <QFile>

#include <linux/fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template<typename Out> void answer(int fuse, const fuse_in_header &in, const Out &out)
{
    struct
    {
        fuse_out_header header;
        Out body;
    } reply{};
    reply.header.len = sizeof reply;
    reply.header.unique = in.unique;
    reply.body = out;
    [[maybe_unused]] const ssize_t wrote = ::write(fuse, &reply, sizeof reply);
}

} // namespace

HangingMount::HangingMount()
{
    if (!m_dir.isValid()) {
        m_error = "no folder to mount on";
        return;
    }
    m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_fuse < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) {
        m_error = QByteArray("cannot open /dev/fuse: ") + std::strerror(errno);
        return;
    }
    const QByteArray folder = QFile::encodeName(m_dir.path()) + "/hung";
    ::mkdir(folder.constData(), 0755);
    const QByteArray options = "fd=" + QByteArray::number(m_fuse) + ",rootmode=40755,user_id=0,group_id=0,allow_other";
    if (::mount("tovaro-hung", folder.constData(), "fuse.tovaro-hung", MS_NOSUID | MS_NODEV, options.constData())
        != 0) {
        m_error = QByteArray("cannot mount FUSE: ") + std::strerror(errno);
        return;
    }
    m_path = folder;
    m_server = std::thread([this] { serve(); });
}

HangingMount::~HangingMount()
{
    if (m_server.joinable()) {
        [[maybe_unused]] const ssize_t wrote = ::write(m_stop[1], "x", 1);
        m_server.join();
    }
    // The device let go: the connection is aborted, and every request still
    // waiting fails.
    if (m_fuse >= 0)
        ::close(m_fuse);
    if (!m_path.isEmpty())
        ::umount2(m_path.constData(), MNT_DETACH);
    for (const int fd : m_stop) {
        if (fd >= 0)
            ::close(fd);
    }
}

void HangingMount::serve()
{
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
    for (;;) {
        pollfd waits[2] = {{m_fuse, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[1].revents != 0)
            return;
        if ((waits[0].revents & POLLIN) == 0) {
            if (waits[0].revents != 0)
                return; // unmounted
            continue;
        }
        const ssize_t got = ::read(m_fuse, buffer.data(), buffer.size());
        if (got < ssize_t(sizeof(fuse_in_header)))
            continue;
        fuse_in_header in;
        std::memcpy(&in, buffer.data(), sizeof in);
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in asked{};
            std::memcpy(&asked, buffer.data() + sizeof in, std::min(sizeof asked, std::size_t(got) - sizeof in));
            fuse_init_out init{};
            init.major = FUSE_KERNEL_VERSION;
            init.minor = std::min<uint32_t>(asked.minor, FUSE_KERNEL_MINOR_VERSION);
            init.max_readahead = asked.max_readahead;
            init.max_background = 16;
            init.congestion_threshold = 12;
            init.max_write = 4096;
            init.time_gran = 1;
            answer(m_fuse, in, init);
            break;
        }
        case FUSE_GETATTR:
            if (in.nodeid == FUSE_ROOT_ID) {
                fuse_attr_out attr{};
                attr.attr.ino = FUSE_ROOT_ID;
                attr.attr.mode = S_IFDIR | 0755;
                attr.attr.nlink = 2;
                attr.attr_valid = 3600;
                answer(m_fuse, in, attr);
            } else {
                ++m_unanswered;
            }
            break;
        case FUSE_STATFS: {
            fuse_statfs_out statfs{};
            statfs.st.bsize = 4096;
            statfs.st.namelen = 255;
            statfs.st.frsize = 4096;
            answer(m_fuse, in, statfs);
            break;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break; // no answer expected, and none given for what they interrupt
        default:
            ++m_unanswered; // the lookup, the open, the read: never answered
            break;
        }
    }
}
