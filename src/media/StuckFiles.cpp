// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/StuckFiles.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/sysmacros.h>

namespace StuckFiles {
namespace {

// Keeps one process-wide list of keys for readers that have not come back, behind one mutex that
// refusal(), hold() and release() each take for their whole run. lookupKey() uses neither: it
// builds a key from the mount table alone, which the caller can then check, hold and later
// release.
std::mutex &lock()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<Key> &held()
{
    static std::vector<Key> keys;
    return keys;
}

bool same(const Key &a, const Key &b)
{
    return a.device == b.device && a.inode == b.inode && a.path == b.path;
}

// A mount table path with its escapes (\040 for a space, and so on) undone.
QByteArray unescaped(const std::string &field)
{
    QByteArray path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three octal digits after the backslash; when nothing but digits follows,
        // the search gives npos, which also passes.
        const bool escape
            = field[i] == '\\' && i + 3 < field.size() && field.find_first_not_of("01234567", i + 1) >= i + 4;
        if (escape) {
            // For \040: 0 << 6 | 4 << 3 | 0 = 32, a space.
            path += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// Whether `folder` (a mount point) leads `path`.
bool leads(const QByteArray &folder, const QByteArray &path)
{
    // The added slash keeps /mnt/a from leading /mnt/ab; "/" needs its own case, as it would
    // become "//".
    return folder == "/" || path == folder || path.startsWith(folder + '/');
}

} // namespace

Key lookupKey(const QByteArray &absolutePath)
{
    Key key;
    key.path = absolutePath;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    qsizetype longest = -1;
    while (std::getline(table, line)) {
        // "id parent major:minor root mount-point ..."
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint;
        if (!(fields >> id >> parent >> numbers >> root >> mountPoint))
            continue;
        const QByteArray folder = unescaped(mountPoint);
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2 || !leads(folder, absolutePath)
            || folder.size() < longest)
            continue;
        // A later mount on the same folder covers an earlier one.
        longest = folder.size();
        key.device = makedev(major, minor);
    }
    // With no matching line the device stays 0, and such keys count together as one file system in
    // refusal().
    return key;
}

QString refusal(const Key &key)
{
    const std::lock_guard guard(lock());
    const std::vector<Key> &keys = held();
    if (std::any_of(keys.begin(), keys.end(), [&key](const Key &k) { return same(k, key); }))
        return QStringLiteral("the file has not answered since it was last opened (its file system may be stalled)");
    // Counts by device alone: with four held, a fifth file there is refused.
    const auto onItsFileSystem
        = std::count_if(keys.begin(), keys.end(), [&key](const Key &k) { return k.device == key.device; });
    if (onItsFileSystem >= PerFileSystem)
        return QStringLiteral("%1 song files on its file system have not answered (it may be stalled)")
            .arg(onItsFileSystem);
    return {};
}

void hold(const Key &key)
{
    const std::lock_guard guard(lock());
    // Duplicates are kept, so each hold() needs its own release().
    held().push_back(key);
}

void release(const Key &key)
{
    const std::lock_guard guard(lock());
    std::vector<Key> &keys = held();
    // Drops one entry at most, matched on device, inode and path; an unknown key changes nothing.
    const auto found = std::find_if(keys.begin(), keys.end(), [&key](const Key &k) { return same(k, key); });
    if (found != keys.end())
        keys.erase(found);
}

bool anyHeld()
{
    const std::lock_guard guard(lock());
    return !held().empty();
}

} // namespace StuckFiles
