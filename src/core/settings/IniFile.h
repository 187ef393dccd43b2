// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AppError.h"
#include "core/settings/SettingsFile.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// A write that failed: "Unable to write to <path>" when the system refused
// it, followed by ": <why>" when the program did (see IniFile::writeBytes).
class SettingsWriteError : public AppError
{
public:
    using AppError::AppError;
};

// One INI (private profile) file: "[Section]" lines and "key=value" lines.
//
// Every call opens the file afresh, unless the object is a snapshot (see
// snapshot()). The text is read and edited by IniText (its rules are there);
// the file is read and replaced by SettingsFile, which takes only a regular
// file of sane size, follows only links that nobody else can have planted,
// and replaces the file atomically (see there).
class IniFile
{
public:
    // path: the settings path as formed by the caller; it is used as is for
    // the file and for the failure text.
    explicit IniFile(const QString &path);

    // The file as it is now, read once: its reads answer from that content,
    // so that several keys cost one read of the file. Its writes still go to
    // the file (and update the content held). Never fails: a missing or
    // unreadable file reads as empty.
    static IniFile snapshot(const QString &path);

    // The key's value as the bytes that the file holds, or defaultValue when
    // the file, the section or the key is missing. Never fails.
    QByteArray readBytes(const QString &section, const QString &key, const QByteArray &defaultValue) const;

    // The key's value as the bytes that the file holds, nothing when the
    // file, the section or the key is missing. Never fails.
    std::optional<QByteArray> value(const QString &section, const QString &key) const;

    // The key's value as a whole number; a value longer than two characters
    // that begins with "0x" or "0X" is read as hexadecimal. defaultValue when
    // the value is missing, empty or not a whole number. Never fails.
    qint32 readInteger(const QString &section, const QString &key, qint32 defaultValue) const;

    // Why the settings file is not used, as a sentence for the user: "The
    // settings file <path> is not used: <why>" (say, "a link on the way to
    // it stands in a folder that others can change"). Empty when the file
    // was read or is simply missing. A snapshot tells what its one read
    // found; any other IniFile looks at the file now. A refused file reads
    // as missing, and a write to it fails.
    QString refusal() const;

    // Stores the bytes of value under the key, creating the file, the
    // section and the key as needed; when the key's line already holds this
    // value, that line keeps its bytes. Throws SettingsWriteError("Unable to
    // write to <path>") when the system refuses the write, and
    // SettingsWriteError("Unable to write to <path>: <why>") when the path is
    // not a file that may be written (see SettingsFile) or the value holds a
    // line end; the old file is then left as it was.
    void writeBytes(const QString &section, const QString &key, const QByteArray &value);

    // Stores the value's decimal text.
    void writeInteger(const QString &section, const QString &key, qint32 value);

private:
    QString m_path;
    bool m_isSnapshot = false;
    QByteArray m_bytes;                                            // the content held by a snapshot
    SettingsFile::Refusal m_refusal = SettingsFile::Refusal::None; // what a snapshot's read found
};
