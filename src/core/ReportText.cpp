// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ReportText.h"

#include "core/PathParts.h"

QString reportText(const QString &failure)
{
    // back() needs a last character, so the empty text is ruled out first.
    if (!failure.isEmpty() && failure.back().unicode() > u'.')
        return failure + u'.';
    return failure;
}

QString applicationTitle(const QString &executablePath)
{
    QString name = fileNamePart(executablePath);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    // A file name that begins with a full stop, such as ".alarm", is cut to nothing.
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}
