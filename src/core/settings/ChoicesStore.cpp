// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/ChoicesStore.h"

#include "core/PathParts.h"
#include "core/settings/IniFile.h"

// Carries the four alarm choices between the window and the settings file, converting each with
// the AlarmChoices lists. A restore answers from one snapshot, while a save goes through a live
// IniFile and updates the file key by key, so it can end half done. A SettingsWriteError during a
// save becomes an outcome carrying its text.
ChoicesStore::ChoicesStore(const QString &path) : m_path(path)
{}

QString ChoicesStore::besideProgram()
{
    return executableDirectory() + QStringLiteral("/VeVazer.ini");
}

RestoredChoices ChoicesStore::restore() const
{
    using namespace AlarmChoices;
    RestoredChoices restored;
    try {
        const IniFile ini = IniFile::snapshot(m_path);
        for (const Key &key : Keys) {
            const std::optional<QByteArray> value = ini.value(Section, keyName(key));
            std::visit([&](const auto &kind) { kind.restore(restored, value); }, key);
        }
        restored.refusal = ini.refusal();
    } catch (const std::exception &) {
        restored = RestoredChoices();
        for (const Key &key : Keys)
            std::visit([&](const auto &kind) { kind.restoreUnreadable(restored); }, key);
        restored.readable = false;
    }
    return restored;
}

SaveOutcome ChoicesStore::save(const ChoicesToSave &choices) const
{
    using namespace AlarmChoices;
    try {
        IniFile ini(m_path);
        for (const Key &key : Keys) {
            const QString name = keyName(key);
            const SaveContext context{m_path, [&] { return ini.value(Section, name); }};
            const KeyWrite write = std::visit([&](const auto &kind) { return kind.save(choices, context); }, key);
            if (write.stop.kind != SaveOutcome::Saved)
                return write.stop;
            ini.writeBytes(Section, name, write.value);
        }
        return {SaveOutcome::Saved, QString()};
    } catch (const SettingsWriteError &error) {
        return {SaveOutcome::NotStored, error.text()};
    }
}
