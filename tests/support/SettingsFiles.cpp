// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SettingsFiles.h"

#include "core/settings/IniFile.h"

#include <QTemporaryDir>

// Builds the paths and messages that settings tests compare with, and runs writes whose
// SettingsWriteError becomes plain text.
QString iniFixture(const QString &name)
{
    return QStringLiteral(TOVARO_TEST_DATA "/ini/") + name;
}

QString formedPath(const QTemporaryDir &dir)
{
    return dir.path() + QStringLiteral("//VeVazer.ini");
}

void closeSequence(IniFile &ini, const QByteArray &song)
{
    ini.writeInteger(kSection, QStringLiteral("HR"), 7);
    ini.writeInteger(kSection, QStringLiteral("MIN"), 30);
    ini.writeInteger(kSection, QStringLiteral("Sleep"), 15);
    ini.writeBytes(kSection, QStringLiteral("Song"), song);
}

// Any other exception passes through to the test.
QString writeFailure(const std::function<void()> &write)
{
    try {
        write();
    } catch (const SettingsWriteError &error) {
        return error.text();
    }
    return QString();
}

// For a shown path P and why "disk full" this gives "Unable to write to P: disk full".
QString unableToWrite(const QString &path, const QString &why)
{
    const QString failure = QStringLiteral("Unable to write to ") + shownPath(path);
    return why.isEmpty() ? failure : failure + QStringLiteral(": ") + why;
}

QString notUsed(const QString &path, const QString &why)
{
    // Both places are filled in one pass, so a "%2" within the path stays as it is.
    return QStringLiteral("The settings file %1 is not used: %2").arg(shownPath(path), why);
}
