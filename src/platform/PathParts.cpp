/*
 * Splits a path just after its last separator, so both parts joined give it back: "/a/b.txt"
 * becomes "/a/" and "b.txt", and a bare name has an empty directory part.
 */
#include "platform/PathParts.h"

#include <QCoreApplication>

namespace {

qsizetype lastSeparator(const QString &path)
{
#ifdef Q_OS_WIN
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (path[i] == u'\\' || path[i] == u':' || path[i] == u'/')
            return i;
    }
    return -1;
#else
    return path.lastIndexOf(u'/');
#endif
}

} // namespace

QString directoryPart(const QString &path)
{
    return path.left(lastSeparator(path) + 1);
}

QString fileNamePart(const QString &path)
{
    return path.mid(lastSeparator(path) + 1);
}

QString executableDirectory()
{
    return directoryPart(QCoreApplication::applicationFilePath());
}
