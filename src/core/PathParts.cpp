// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PathParts.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Linux paths: the last '/' ends the directory; a colon or a backslash is an
// ordinary character of a file name.
qsizetype lastSeparator(const QString &path)
{
    return path.lastIndexOf(u'/');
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

QString shownPath(QString path)
{
    static const QRegularExpression separators(QStringLiteral("//+"));
    return path.replace(separators, QStringLiteral("/"));
}

QString executableDirectory()
{
    return directoryPart(QCoreApplication::applicationFilePath());
}
