// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FontPages.h"

#include <QEvent>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <sys/mman.h>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif

namespace {

// Judged by the end of the name alone, in either case: "A.TTF" counts, "a.pcf.gz" does not.
bool isFontFile(const QByteArray &path)
{
    const QByteArray lower = path.toLower();
    for (const char *suffix : {".ttf", ".otf", ".ttc", ".otc", ".pfb", ".pfa", ".pcf", ".woff", ".woff2"}) {
        if (lower.endsWith(suffix))
            return true;
    }
    return false;
}

// Both the folder and the file name must fit: "/var/cache/fontconfig/ab.cache-9" does, while a
// "/fontconfig/" path whose ".cache-" is only in a folder's name does not.
bool isFontconfigCache(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return path.contains("/fontconfig/") && path.mid(slash + 1).contains(".cache-");
}

// The first paint has been made: the pages go back a moment later, once the
// first frames (the restored song's name on the status line) are drawn too.
constexpr int AfterFirstPaintMs = 1000;

class FirstPaintWatcher : public QObject
{
public:
    // The window owns the watcher, so closing it before the pages are given back also drops the
    // pending timer.
    explicit FirstPaintWatcher(QWidget *window) : QObject(window) { window->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // Without this, each later paint would start another timer.
            watched->removeEventFilter(this);
            QTimer::singleShot(AfterFirstPaintMs, this, [this] {
                giveBackFontPages();
                deleteLater();
            });
        }
        // The paint is only watched, so it must go on to the window.
        return false;
    }
};

} // namespace

QList<MappedFile> fontMappings(const QByteArray &maps)
{
    QList<MappedFile> found;
    // For example "7f10-7f20 r--p 0 08:01 77 /f/a.ttf" gives six fields and is kept; a blank in
    // the path would make seven and the line is skipped.
    for (const QByteArray &line : maps.split('\n')) {
        // start-end perms offset dev inode path
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 6 || !fields[5].startsWith('/'))
            continue; // anonymous, or a path with blanks or " (deleted)"
        const QByteArray &perms = fields[1];
        if (perms.size() != 4 || perms[0] != 'r' || perms[1] != '-' || perms[2] != '-')
            continue; // writable or executable
        // Inode 0 means that no file lies behind the mapping to read the pages from again.
        if (fields[4] == "0")
            continue;
        const QByteArray &path = fields[5];
        if (!isFontFile(path) && !isFontconfigCache(path))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        bool startOk = false;
        bool endOk = false;
        // A range without its second half yields an empty value here, which fails to parse instead
        // of reading past the list.
        MappedFile m{range.value(0).toULongLong(&startOk, 16), range.value(1).toULongLong(&endOk, 16), path};
        if (range.size() == 2 && startOk && endOk && m.start < m.end)
            found << m;
    }
    return found;
}

qint64 giveBackFontPages()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 0;
    qint64 advised = 0;
    for (const MappedFile &m : fontMappings(maps.readAll())) {
        // The ranges come from the kernel's own list and so are page-aligned; EINVAL is therefore
        // taken to mean that the advice itself is unknown, and the loop ends. Another error passes
        // over that one mapping.
        if (::madvise(reinterpret_cast<void *>(m.start), m.end - m.start, MADV_PAGEOUT) == 0)
            advised += qint64(m.end - m.start);
        else if (errno == EINVAL)
            return -1;
    }
    return advised;
}

void giveBackFontPagesAfterFirstPaint(QWidget *window)
{
    new FirstPaintWatcher(window);
}
