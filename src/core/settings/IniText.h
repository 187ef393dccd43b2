// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

// The INI (private profile) text itself, in memory: finding a key's value in
// the bytes of a file and making the bytes with a key set. No file is touched
// here; IniFile reads and writes the file around these.
//
// Reading follows the Windows profile reader: section and key names match
// regardless of letter case, blanks around names and values (and inside the
// brackets) are dropped, one matching pair of single or double quotes around
// a value is dropped, comment lines (';') and lines without '=' are skipped,
// a UTF-8 byte order mark before the first line is skipped, and the first of
// duplicate sections or keys counts. LF, CRLF and CR line ends all work.
// Values are bytes: no encoding is assumed.
//
// Editing changes the one key's line and leaves every other byte as it was.
// A missing key goes after the last key of its section, a missing section at
// the end of the text after a blank line.
namespace IniText {

// The key's value, or nothing when the section or the key is missing.
std::optional<QByteArray> value(QByteArrayView bytes, const QString &section, const QString &key);

// The bytes with the key set to value. When the key's line already holds
// exactly this value, the bytes come back unchanged (quotes and blanks
// included). Nothing when the value holds a line end ('\n' or '\r'), which
// would break the line in two.
std::optional<QByteArray> withValue(
    QByteArrayView bytes, const QString &section, const QString &key, QByteArrayView value);

// A value read as a whole number: a value longer than two characters that
// begins with "0x" or "0X" is hexadecimal, and so is one that begins with
// "$", "x" or "X"; defaultValue when the value is missing, empty or no whole
// number.
qint32 integer(const std::optional<QByteArray> &value, qint32 defaultValue);

} // namespace IniText
