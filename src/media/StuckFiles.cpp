// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/StuckFiles.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace StuckFiles {
namespace {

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

bool same(Key a, Key b)
{
    return a.device == b.device && a.inode == b.inode;
}

} // namespace

QString refusal(Key key)
{
    const std::lock_guard guard(lock());
    const std::vector<Key> &keys = held();
    if (std::any_of(keys.begin(), keys.end(), [key](Key k) { return same(k, key); }))
        return QStringLiteral("the file has not answered since it was last opened (its file system may be stalled)");
    if (int(keys.size()) >= Limit)
        return QStringLiteral("%1 song files have not answered (their file systems may be stalled)").arg(keys.size());
    return {};
}

void hold(Key key)
{
    const std::lock_guard guard(lock());
    held().push_back(key);
}

void release(Key key)
{
    const std::lock_guard guard(lock());
    std::vector<Key> &keys = held();
    const auto found = std::find_if(keys.begin(), keys.end(), [key](Key k) { return same(k, key); });
    if (found != keys.end())
        keys.erase(found);
}

int count()
{
    const std::lock_guard guard(lock());
    return int(held().size());
}

} // namespace StuckFiles
