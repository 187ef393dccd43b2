// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/RingChangesFile.h"

#include "core/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder of the user's own that no one else may enter (as the runtime
// folder must be).
bool privateFolder(const std::string &folder)
{
    struct stat status
    {};
    return !folder.empty() && folder.front() == '/' && ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

bool writeAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += std::size_t(wrote);
    }
    return true;
}

} // namespace

RingChangesFile::RingChangesFile()
    : RingChangesFile([] {
          const char *runtime = std::getenv("XDG_RUNTIME_DIR");
          return std::string(runtime ? runtime : "");
      }())
{}

RingChangesFile::RingChangesFile(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (privateFolder(folder))
        m_path = folder + '/' + Name;
}

bool RingChangesFile::write(const RingChanges::Changes &changes) const
{
    if (m_path.empty())
        return false;
    const std::string temporary = m_path + ".new";
    ::unlink(temporary.c_str()); // one left by a write that was killed
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return false;
    const bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), RingChanges::text(changes));
    if (!fd.close() || !written || ::rename(temporary.c_str(), m_path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

RingChangesFile::Found RingChangesFile::read() const
{
    Found found;
    if (m_path.empty())
        return found;
    struct stat status
    {};
    if (::lstat(m_path.c_str(), &status) != 0)
        return found;
    found.present = true;
    // Never waits on a FIFO, follows no link.
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0)
        return found;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1 || (status.st_mode & 077) != 0
        || status.st_size < 0 || std::size_t(status.st_size) > RingChanges::MaxTextBytes)
        return found;
    std::string bytes(RingChanges::MaxTextBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t read = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return found;
        if (read == 0)
            break;
        got += std::size_t(read);
    }
    bytes.resize(got);
    found.changes = RingChanges::parse(bytes);
    return found;
}

void RingChangesFile::remove() const
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

bool RingChangesFile::stillRinging(long pid)
{
    if (pid <= 0 || pid == long(::getpid()))
        return false;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    // "pid (name) state ...": a program of that name that has not ended.
    char stat[128] = {};
    const ssize_t got = ::read(fd.get(), stat, sizeof stat - 1);
    if (got <= 0)
        return false;
    const std::string line(stat, std::size_t(got));
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= line.size())
        return false;
    const char state = line[close + 2];
    return line.substr(open + 1, close - open - 1) == "tovaro" && state != 'Z' && state != 'X';
}
