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

QByteArray sectionLine()
{
    return '[' + kSection.toLatin1() + "]\n";
}

QByteArray keyLine(const QString &key, const QByteArray &value)
{
    return key.toLatin1() + '=' + value + '\n';
}

ChoicesToSave savedChoices(int hour, int minute, int interval, const QByteArray &song)
{
    ChoicesToSave choices;
    choices.hourIndex = hour;
    choices.minuteIndex = minute;
    choices.intervalText = QString::number(interval);
    choices.song = song;
    return choices;
}

QByteArray savedLines(const ChoicesToSave &choices, const QStringList &present, const QString &stopsAt)
{
    using namespace AlarmChoices;
    QByteArray lines;
    for (const Key &key : Keys) {
        const QString name = keyName(key);
        if (name == stopsAt)
            break;
        if (present.contains(name))
            continue;
        const SaveContext context{QString(), [] { return std::optional<QByteArray>(); }};
        const KeyWrite write = std::visit([&](const auto &kind) { return kind.save(choices, context); }, key);
        if (write.stop.kind != SaveOutcome::Saved)
            qFatal("savedLines: the choice of %s is not one a save writes", qPrintable(name));
        lines += keyLine(name, write.value);
    }
    return lines;
}

void closeSequence(IniFile &ini, const QByteArray &song)
{
    ini.writeInteger(kSection, kHour, 7);
    ini.writeInteger(kSection, kMinute, 30);
    ini.writeInteger(kSection, kInterval, 15);
    ini.writeBytes(kSection, kSong, song);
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
