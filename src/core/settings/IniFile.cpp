// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/IniFile.h"

#include "core/PathParts.h"
#include "core/WholeNumber.h"
#include "core/settings/IniText.h"
#include "core/settings/SettingsFile.h"

// Joins the text rules of IniText to the file access of SettingsFile. Reads go through one lookup
// that answers either from bytes held by a snapshot or from a fresh read, and the typed writes end
// in writeBytes, which edits the whole text and stores it. Failed reads turn into defaults, failed
// writes into SettingsWriteError.
IniFile::IniFile(const QString &path) : m_path(path)
{}

IniFile IniFile::snapshot(const QString &path)
{
    IniFile ini(path);
    const SettingsFile::Outcome read = SettingsFile::load(path);
    // An unread file is held as empty text, in which no key is found, so reads give their
    // defaults; the reason survives only in the refusal.
    ini.m_bytes = read.bytes.value_or(QByteArray());
    ini.m_refusal = read.refusal;
    ini.m_isSnapshot = true;
    return ini;
}

std::optional<QByteArray> IniFile::value(const QString &section, const QString &key) const
{
    if (m_isSnapshot)
        return IniText::value(m_bytes, section, key);
    const std::optional<QByteArray> bytes = SettingsFile::read(m_path);
    if (!bytes)
        return std::nullopt;
    return IniText::value(*bytes, section, key);
}

QByteArray IniFile::readBytes(const QString &section, const QString &key, const QByteArray &defaultValue) const
{
    return value(section, key).value_or(defaultValue);
}

qint32 IniFile::readInteger(const QString &section, const QString &key, qint32 defaultValue) const
{
    return IniText::integer(value(section, key), defaultValue);
}

QString IniFile::refusal() const
{
    const SettingsFile::Refusal refusal = m_isSnapshot ? m_refusal : SettingsFile::load(m_path).refusal;
    if (refusal == SettingsFile::Refusal::None)
        return QString();
    return QStringLiteral("The settings file %1 is not used: %2")
        .arg(shownPath(m_path), SafePath::refusalText(refusal));
}

void IniFile::writeBytes(const QString &section, const QString &key, const QByteArray &value)
{
    bool lineBroken = false;
    // The edit runs inside the store, on the old content it hands over. Without old content it
    // starts from empty text, so writing HR as 8 under Prayer gives "[Prayer]", then "HR=8", each
    // on its own line.
    const SettingsFile::Outcome written = SettingsFile::store(m_path, [&](const std::optional<QByteArray> &old) {
        std::optional<QByteArray> bytes = IniText::withValue(old.value_or(QByteArray()), section, key, value);
        // Carries the reason out of the callback, because an empty result alone would not tell a
        // line break from a refused write.
        lineBroken = !bytes;
        return bytes;
    });
    if (!written.bytes) {
        const QString failure = QStringLiteral("Unable to write to %1").arg(shownPath(m_path));
        if (lineBroken)
            throw SettingsWriteError(failure + QStringLiteral(": the value holds a line break"));
        if (written.refusal != SettingsFile::Refusal::None)
            throw SettingsWriteError(failure + QStringLiteral(": ") + SafePath::refusalText(written.refusal));
        throw SettingsWriteError(failure);
    }
    // Takes the bytes the store reports, so that later reads from the snapshot see the new value
    // without opening the file again.
    if (m_isSnapshot)
        m_bytes = *written.bytes;
}

void IniFile::writeInteger(const QString &section, const QString &key, qint32 value)
{
    writeBytes(section, key, wholeNumberText(value).toLatin1());
}
