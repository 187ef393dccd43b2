// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The names the settings fuzz targets ask for: the section and the keys as
// the table of keys has them, in other letter case too, and names of the
// user's own beside them.

#include "core/settings/AlarmChoices.h"

#include <QString>
#include <QStringList>

namespace SettingsNames {

// The table's key names, in its order.
inline QStringList keys()
{
    QStringList names;
    for (const AlarmChoices::Key &key : AlarmChoices::Keys)
        names << AlarmChoices::keyName(key);
    return names;
}

// The table's key names, then a key of the user's own ("Note").
inline QStringList keysAndOther()
{
    return keys() << QStringLiteral("Note");
}

// The same name in other letter case: all small, or all capitals when it
// was all small already.
inline QString otherCase(const QString &name)
{
    return name.toLower() != name ? name.toLower() : name.toUpper();
}

// The names given, then each of them in other letter case.
inline QStringList withOtherCase(const QStringList &names)
{
    QStringList all = names;
    for (const QString &name : names)
        all << otherCase(name);
    return all;
}

} // namespace SettingsNames
