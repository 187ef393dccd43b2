// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/BusProbe.h"

#include "core/UniqueFd.h"

#include <QList>

#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One unix socket an address names.
struct UnixSocket
{
    QByteArray path;
    bool abstract = false;
};

// The value of `key` in one of an address's entries ("unix:path=/x,guid=y"),
// its %xx escapes undone; nullopt when the entry has no such key.
std::optional<QByteArray> valueOf(const QByteArray &entry, const QByteArray &key)
{
    const qsizetype colon = entry.indexOf(':');
    for (const QByteArray &pair : entry.mid(colon + 1).split(',')) {
        if (pair.startsWith(key + '='))
            return QByteArray::fromPercentEncoding(pair.mid(key.size() + 1));
    }
    return std::nullopt;
}

// The unix sockets the address lists, in its order; nullopt when it lists
// anything else, which only libdbus knows how to reach.
std::optional<QList<UnixSocket>> unixSockets(const QByteArray &address)
{
    QList<UnixSocket> sockets;
    for (const QByteArray &entry : address.split(';')) {
        if (entry.trimmed().isEmpty())
            continue;
        if (!entry.startsWith("unix:"))
            return std::nullopt;
        if (const auto path = valueOf(entry, "path")) {
            sockets.append({*path, false});
        } else if (const auto name = valueOf(entry, "abstract")) {
            sockets.append({*name, true});
        } else {
            return std::nullopt; // dir= and tmpdir= are for listening: libdbus says what it makes of them
        }
    }
    return sockets;
}

enum class Wait { Ready, Stopped };

// Waits until `fd` is readable (or until 100 ms have passed, for `fd` -1),
// or `stopFd` is readable first.
Wait waitFor(int fd, int stopFd)
{
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, fd < 0 ? 1 : 2, fd < 0 ? 100 : -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0 && fds[0].revents != 0)
            return Wait::Stopped;
        return Wait::Ready;
    }
}

// The connected socket, or an invalid one when nothing takes the connection.
std::optional<UniqueFd> connectTo(const UnixSocket &place, int stopFd)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = place.abstract ? 1 : 0;
    if (place.path.isEmpty() || size_t(place.path.size()) + offset >= sizeof addr.sun_path)
        return UniqueFd(-1);
    std::memcpy(addr.sun_path + offset, place.path.constData(), size_t(place.path.size()));
    const auto length
        = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(place.path.size()) + (place.abstract ? 0 : 1));
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.get() < 0)
            return UniqueFd(-1);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), length) == 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return UniqueFd(-1);
        // The listener's queue is full: it is there, only busy (or stopped).
        if (waitFor(-1, stopFd) == Wait::Stopped)
            return std::nullopt;
    }
}

} // namespace

BusReply askBus(const QByteArray &address, int stopFd)
{
    const std::optional<QList<UnixSocket>> sockets = unixSockets(address);
    if (!sockets)
        return BusReply::Answers;
    for (const UnixSocket &place : *sockets) {
        std::optional<UniqueFd> fd = connectTo(place, stopFd);
        if (!fd)
            return BusReply::Stopped;
        if (fd->get() < 0)
            continue;
        // The NUL byte that starts every D-Bus conversation, then a request
        // for the mechanisms: a few bytes, taken by an empty socket at once.
        static const char opening[] = "\0AUTH\r\n";
        if (::send(fd->get(), opening, sizeof opening - 1, MSG_NOSIGNAL) != ssize_t(sizeof opening - 1))
            continue;
        for (;;) {
            if (waitFor(fd->get(), stopFd) == Wait::Stopped)
                return BusReply::Stopped;
            char reply[256];
            const ssize_t n = ::recv(fd->get(), reply, sizeof reply, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                break; // hung up without a word: the next one listed
            if (std::memchr(reply, '\n', size_t(n)))
                return BusReply::Answers;
        }
    }
    return BusReply::Absent;
}
