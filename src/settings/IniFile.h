#pragma once

#include "platform/AppError.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A write the system refused: "Unable to write to <path>".
class SettingsWriteError : public AppError
{
public:
    using AppError::AppError;
};

// One INI (private profile) file: "[Section]" lines and "key=value" lines.
//
// Every call opens the file afresh, unless the object is a snapshot (see
// snapshot()). Reading follows the
// Windows profile reader: section and key names match regardless of letter
// case, blanks around names and values (and inside the brackets) are dropped,
// one matching pair of single or double quotes around a value is dropped,
// comment lines (';') and lines without '=' are skipped, and the first of
// duplicate sections or keys counts. LF, CRLF and CR line ends all work.
//
// Writing changes the one key's line and leaves every other byte of the file
// as it was. A missing key goes after the last key of its section, a missing
// section at the end of the file. The new content is written to a temporary
// file beside the old one, synced and renamed over it; a symbolic link is
// followed to its target and the target's permission bits are kept.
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

    // The key's value (UTF-8), or defaultValue when the file, the section or
    // the key is missing. Never fails.
    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;

    // The key's value as a whole number; a value longer than two characters
    // that begins with "0x" or "0X" is read as hexadecimal. defaultValue when
    // the value is missing, empty or not a whole number. Never fails.
    qint32 readInteger(const QString &section, const QString &key, qint32 defaultValue) const;

    // Stores value under the key, creating the file, the section and the key
    // as needed. Throws SettingsWriteError("Unable to write to <path>") when the system
    // refuses the write; the old file is then left as it was.
    void writeString(const QString &section, const QString &key, const QString &value);

    // Stores the value's decimal text.
    void writeInteger(const QString &section, const QString &key, qint32 value);

private:
    // The file's bytes for a read; an empty array when it cannot be read.
    QByteArray content() const;

    QString m_path;
    bool m_isSnapshot = false;
    QByteArray m_bytes; // the content held by a snapshot
};
