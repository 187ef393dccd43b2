// SPDX-License-Identifier: GPL-3.0-or-later
// The INI text in memory: what a key reads as, and the bytes a write makes.
#include "core/settings/IniText.h"
#include "support/SettingsFiles.h"

#include <QTest>

#include <climits>
#include <optional>

// Checks reading and writing of INI text purely on byte arrays, so no file is touched. The
// functions ending in _data fill tables, and Qt Test runs the slot of the matching name once per
// row. Reads go through IniText::value, whose optional tells a missing key from an empty one, and
// for numbers on through IniText::integer. The write test compares the whole result byte for byte,
// then reads the key back, which holds writer and reader to the same rules. The section looked in
// is always kSection; the rows vary the text around it.
class TestIniText : public QObject
{
    Q_OBJECT

private slots:
    // The name ties a table to its test: rename one without the other and QFETCH finds no data.
    void readInteger_data();
    void readInteger();
    void readString_data();
    void readString();
    void writeKeepsRestOfFile_data();
    void writeKeepsRestOfFile();
};

void TestIniText::readInteger_data()
{
    // Rows must stream their values in the order of these columns and with these types. A plain
    // "HR" fits the QString column because Qt Test converts string literals.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("defaultValue");
    QTest::addColumn<int>("expected");

    // Conversion: "0x"/"0X" and "$"/"x"/"X" are hexadecimal; anything else that
    // is not a whole number gives the default.
    QTest::newRow("0x0A") << QByteArray("[Prayer]\nHR=0x0A\n") << "HR" << 8 << 10;
    QTest::newRow("$A") << QByteArray("[Prayer]\nHR=$A\n") << "HR" << 8 << 10;
    QTest::newRow("0X19") << QByteArray("[Prayer]\nSleep=0X19\n") << "Sleep" << 15 << 25;
    QTest::newRow("$19") << QByteArray("[Prayer]\nSleep=$19\n") << "Sleep" << 15 << 25;
    QTest::newRow("x1f") << QByteArray("[Prayer]\nSleep=x1f\n") << "Sleep" << 15 << 31;
    // Eight hex digits fill all 32 bits and are taken as a signed bit pattern, so 4294967295 reads
    // as -1.
    QTest::newRow("$FFFFFFFF") << QByteArray("[Prayer]\nHR=$FFFFFFFF\n") << "HR" << 8 << -1;
    QTest::newRow("0x80000000") << QByteArray("[Prayer]\nHR=0x80000000\n") << "HR" << 8 << INT_MIN;
    QTest::newRow("-3") << QByteArray("[Prayer]\nSleep=-3\n") << "Sleep" << 15 << -3;
    QTest::newRow("+5 and leading zeros") << QByteArray("[Prayer]\nHR=+05\n") << "HR" << 8 << 5;
    // The default 8 differs from 10, so a parser that stopped at the first letter would be
    // noticed.
    QTest::newRow("10abc") << QByteArray("[Prayer]\nHR=10abc\n") << "HR" << 8 << 8;
    QTest::newRow("empty value") << QByteArray("[Prayer]\nHR=\n") << "HR" << 8 << 8;
    QTest::newRow("blanks only") << QByteArray("[Prayer]\nHR=   \n") << "HR" << 8 << 8;
    QTest::newRow("lone 0x") << QByteArray("[Prayer]\nHR=0x\n") << "HR" << 8 << 8;
    QTest::newRow("lone $") << QByteArray("[Prayer]\nHR=$\n") << "HR" << 8 << 8;
    // One above INT_MAX. Decimal numbers do not wrap, although the same bits written as 0x80000000
    // are accepted above.
    QTest::newRow("above 32 bits") << QByteArray("[Prayer]\nHR=2147483648\n") << "HR" << 8 << 8;
    QTest::newRow("blank inside") << QByteArray("[Prayer]\nHR=1 2\n") << "HR" << 8 << 8;

    // Where the key is looked for.
    QTest::newRow("missing key") << QByteArray("[Prayer]\nMIN=3\n") << "HR" << 8 << 8;
    QTest::newRow("missing section") << QByteArray("[Other]\nHR=3\n") << "HR" << 8 << 8;
    // A key ahead of the first header belongs to no section, so 3 must not come back.
    QTest::newRow("key before any section") << QByteArray("HR=3\n[Prayer]\nMIN=1\n") << "HR" << 8 << 8;
    QTest::newRow("next section ends the section") << QByteArray("[Prayer]\nMIN=1\n[Other]\nHR=3\n") << "HR" << 8 << 8;
    QTest::newRow("names in any case") << QByteArray("[PRAYER]\nhr=7\n") << "HR" << 8 << 7;
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ \tPrayer  ]  \n\t HR \t=\t 7 \t\n") << "HR" << 8 << 7;
    QTest::newRow("double quotes") << QByteArray("[Prayer]\nHR=\"7\"\n") << "HR" << 8 << 7;
    QTest::newRow("single quotes") << QByteArray("[Prayer]\nHR= '7' \n") << "HR" << 8 << 7;
    // The value is not trimmed again once the quotes are off: "7 " still ends in a blank and is no
    // whole number.
    QTest::newRow("blank kept inside quotes") << QByteArray("[Prayer]\nHR=\"7 \"\n") << "HR" << 8 << 8;
    // The two ends must be the same quote character; here both stay in the value, which is then
    // not a number.
    QTest::newRow("mismatched quotes") << QByteArray("[Prayer]\nHR=\"7'\n") << "HR" << 8 << 8;
    QTest::newRow("duplicate key: first") << QByteArray("[Prayer]\nHR=7\nHR=9\n") << "HR" << 8 << 7;
    QTest::newRow("duplicate section: first") << QByteArray("[Prayer]\nHR=7\n[Prayer]\nHR=9\n") << "HR" << 8 << 7;
    // The search ends with the first section of that name even when the key is not in it, hence 8
    // and not 9.
    QTest::newRow("duplicate section: only the first")
        << QByteArray("[Prayer]\nMIN=1\n[Prayer]\nHR=9\n") << "HR" << 8 << 8;
    QTest::newRow("comment lines skipped") << QByteArray("[Prayer]\n;HR=5\n  ; HR=6\nHR=7\n") << "HR" << 8 << 7;
    QTest::newRow("line without = skipped") << QByteArray("[Prayer]\nHR 5\nHR=7\n") << "HR" << 8 << 7;
    QTest::newRow("CRLF") << QByteArray("[Prayer]\r\nMIN=1\r\nHR=7\r\n") << "HR" << 8 << 7;
    QTest::newRow("CR only") << QByteArray("[Prayer]\rMIN=1\rHR=7\r") << "HR" << 8 << 7;
    QTest::newRow("no final line end") << QByteArray("[Prayer]\nHR=7") << "HR" << 8 << 7;
    // The three mark bytes stand before the bracket; if they were not skipped, the line would not
    // count as a header and the section would be missed.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[Prayer]\nHR=7\n") << "HR" << 8 << 7;
    // A header counts only where the bracket opens its line. A plain text search for [Prayer]
    // would stop at x= and give 1.
    QTest::newRow("section name as a value before the section")
        << QByteArray("[Other]\nx=[Prayer]\nHR=1\n[Prayer]\nHR=7\n") << "HR" << 8 << 7;
    // Without its closing bracket the first line opens no section, so HR=1 is passed over; the
    // indented header below it does count.
    QTest::newRow("unclosed bracket before the section")
        << QByteArray("[Prayer\nHR=1\n\t[Prayer]\nHR=7\n") << "HR" << 8 << 7;
    QTest::newRow("key only before the section") << QByteArray("HR=1\n[Prayer]\nMIN=2\n") << "HR" << 8 << 8;
}

void TestIniText::readInteger()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(int, defaultValue);
    QFETCH(int, expected);

    // A missing key and text that is no number both end in defaultValue, the first as an empty
    // optional, the second as a failed conversion.
    QCOMPARE(IniText::integer(IniText::value(content, kSection, key), defaultValue), expected);
}

void TestIniText::readString_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // There are no escape sequences: each doubled backslash is a single one in the text and comes
    // out unchanged.
    QTest::newRow("backslashes as they are")
        << QByteArray("[Prayer]\nSong=D:\\music\\wake.mp3\n") << QStringLiteral("D:\\music\\wake.mp3");
    QTest::newRow("blanks inside the value kept")
        << QByteArray("[Prayer]\nSong = /music/a  b.mp3 \n") << QStringLiteral("/music/a  b.mp3");
    // Blanks outside the quotes are trimmed first, then the quotes are dropped, so the inner
    // blanks survive.
    QTest::newRow("blanks inside quotes kept")
        << QByteArray("[Prayer]\nSong =  \" /music/a.mp3 \"  \n") << QStringLiteral(" /music/a.mp3 ");
    QTest::newRow("one pair of quotes dropped") << QByteArray("[Prayer]\nSong=\"\"x\"\"\n") << QStringLiteral("\"x\"");
    // The value starts with a quote but ends in b, so nothing is stripped.
    QTest::newRow("quotes not around the whole value")
        << QByteArray("[Prayer]\nSong=\"a\" b\n") << QStringLiteral("\"a\" b");
    // Present but empty: the result is an empty string, not the marker used for a missing key.
    QTest::newRow("empty quotes") << QByteArray("[Prayer]\nSong=\"\"\n") << QString();
    QTest::newRow("empty value") << QByteArray("[Prayer]\nSong=\n") << QString();
    // Only the first equals sign separates name and value.
    QTest::newRow("equals sign in value") << QByteArray("[Prayer]\nSong=a=b\n") << QStringLiteral("a=b");
    QTest::newRow("UTF-8") << QByteArray("[Prayer]\nSong=/home/\xC3\xBC/\xE9\xAC\xA7\xE9\x90\x98.mp3\n")
                           << QStringLiteral(u"/home/ü/鬧鐘.mp3");
    QTest::newRow("CR only, other section")
        << QByteArray("[Other]\rSong=no\r[Prayer]\rSong=/a b.mp3\r") << QStringLiteral("/a b.mp3");
    QTest::newRow("missing key") << QByteArray("[Prayer]\nHR=7\n") << QStringLiteral("<default>");
}

void TestIniText::readString()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    const std::optional<QByteArray> value = IniText::value(content, kSection, kSong);
    QCOMPARE(value ? QString::fromUtf8(*value) : QStringLiteral("<default>"), expected);
}

void TestIniText::writeKeepsRestOfFile_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // An existing key: only its value changes.
    QTest::newRow("replace value")
        << QByteArray("[Prayer]\nHR=7\nMIN=30\n") << "HR" << "9" << QByteArray("[Prayer]\nHR=9\nMIN=30\n");
    // What is replaced runs from the first character of the old value to the end of the line, so
    // the old quotes and the two trailing blanks go too.
    QTest::newRow("replace keeps name, case and blanks")
        << QByteArray("[ prayer ]\n  hr = \"7\"  \n") << "HR" << "9" << QByteArray("[ prayer ]\n  hr = 9\n");
    QTest::newRow("replace in CRLF file")
        << QByteArray("[A]\r\nx=1\r\n[Prayer]\r\nHR=7\r\nMIN=3\r\n") << "HR" << "12"
        << QByteArray("[A]\r\nx=1\r\n[Prayer]\r\nHR=12\r\nMIN=3\r\n");
    QTest::newRow("replace in CR-only file")
        << QByteArray("[Prayer]\rHR=7\rMIN=3\r") << "MIN" << "45" << QByteArray("[Prayer]\rHR=7\rMIN=45\r");
    QTest::newRow("replace last line without end")
        << QByteArray("[Prayer]\nHR=7") << "HR" << "10" << QByteArray("[Prayer]\nHR=10");
    QTest::newRow("replace with empty value")
        << QByteArray("[Prayer]\nSong=/a.mp3\nHR=1\n") << "Song" << "" << QByteArray("[Prayer]\nSong=\nHR=1\n");
    // The reader takes the first of two equal keys, so changing the second would have no effect on
    // what is read.
    QTest::newRow("duplicate key: first replaced")
        << QByteArray("[Prayer]\nHR=1\nHR=2\n") << "HR" << "7" << QByteArray("[Prayer]\nHR=7\nHR=2\n");
    QTest::newRow("comment that looks like the key untouched")
        << QByteArray("[Prayer]\n;HR=1\nHR=2\n") << "HR" << "7" << QByteArray("[Prayer]\n;HR=1\nHR=7\n");
    QTest::newRow("byte order mark kept")
        << QByteArray("\xEF\xBB\xBF[Prayer]\nHR=1\n") << "HR" << "7" << QByteArray("\xEF\xBB\xBF[Prayer]\nHR=7\n");

    // A missing key: after the last key of its section.
    QTest::newRow("add key before comment, blank line and next section")
        << QByteArray("[Prayer]\nHR=7\n; note\n\n[Other]\nx=1\n") << "MIN" << "30"
        << QByteArray("[Prayer]\nHR=7\nMIN=30\n; note\n\n[Other]\nx=1\n");
    // The new line takes over the file's CRLF and goes before the blank line, which keeps
    // separating the sections.
    QTest::newRow("add key in CRLF file")
        << QByteArray("[Prayer]\r\nHR=7\r\n\r\n[B]\r\n") << "MIN" << "30"
        << QByteArray("[Prayer]\r\nHR=7\r\nMIN=30\r\n\r\n[B]\r\n");
    QTest::newRow("add key in CR-only file")
        << QByteArray("[Prayer]\rHR=7\r") << "MIN" << "30" << QByteArray("[Prayer]\rHR=7\rMIN=30\r");
    // With no key to follow, the new line goes directly below the header.
    QTest::newRow("add key to section without keys")
        << QByteArray("[Prayer]\n\n[Other]\nx=1\n") << "HR" << "7"
        << QByteArray("[Prayer]\nHR=7\n\n[Other]\nx=1\n");
    // The line end is put between the two keys, and the file still ends without one.
    QTest::newRow("add key at end of file without final line end")
        << QByteArray("[Prayer]\nHR=7") << "MIN" << "30" << QByteArray("[Prayer]\nHR=7\nMIN=30");
    QTest::newRow("same key in other section untouched")
        << QByteArray("[Other]\nHR=1\n[Prayer]\nMIN=1\n") << "HR" << "7"
        << QByteArray("[Other]\nHR=1\n[Prayer]\nMIN=1\nHR=7\n");
    // The key must go into the first section, the only one the reader searches; HR=2 in the later
    // one stays.
    QTest::newRow("duplicate section: first one gets the key")
        << QByteArray("[Prayer]\nMIN=1\n[Other]\n[Prayer]\nHR=2\n") << "HR" << "7"
        << QByteArray("[Prayer]\nMIN=1\nHR=7\n[Other]\n[Prayer]\nHR=2\n");

    // A missing section: at the end of the file, after one blank line.
    QTest::newRow("add section")
        << QByteArray("[Other]\nx=1\n") << "HR" << "7" << QByteArray("[Other]\nx=1\n\n[Prayer]\nHR=7\n");
    // A blank line already at the end serves as the separator; no second one is added.
    QTest::newRow("add section after blank line")
        << QByteArray("[Other]\nx=1\n\n") << "HR" << "7" << QByteArray("[Other]\nx=1\n\n[Prayer]\nHR=7\n");
    // The open last line is closed first, then comes the blank line, which makes two CRLFs before
    // the header. Unlike a key added to an existing section, the new last line gets an end.
    QTest::newRow("add section to CRLF file without final line end")
        << QByteArray("[Other]\r\nx=1") << "HR" << "7"
        << QByteArray("[Other]\r\nx=1\r\n\r\n[Prayer]\r\nHR=7\r\n");
    // Nothing to separate from, so no blank line comes first, and with no line end to copy, LF is
    // used.
    QTest::newRow("add section to empty file") << QByteArray() << "HR" << "7" << QByteArray("[Prayer]\nHR=7\n");

    // Values that the reader would change are quoted, so they read back as written.
    QTest::newRow("backslashes as they are")
        << QByteArray("[Prayer]\nSong=a\n") << "Song" << "D:\\music\\wake.mp3"
        << QByteArray("[Prayer]\nSong=D:\\music\\wake.mp3\n");
    // Unquoted, both blanks would be trimmed on the next read.
    QTest::newRow("blanks at the ends quoted")
        << QByteArray("[Prayer]\nSong=a\n") << "Song" << " /x.mp3 " << QByteArray("[Prayer]\nSong=\" /x.mp3 \"\n");
    // Written bare, 'x' would read back as x. The reader drops one pair only, so the added double
    // quotes go and the single ones stay.
    QTest::newRow("quoted value quoted again")
        << QByteArray("[Prayer]\nSong=a\n") << "Song" << "'x'" << QByteArray("[Prayer]\nSong=\"'x'\"\n");
    // clang-format on
}

void TestIniText::writeKeepsRestOfFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    const std::optional<QByteArray> written = IniText::withValue(before, kSection, key, value.toUtf8());
    // Must come before the dereferences below: on an empty optional it fails the row and returns.
    QVERIFY(written);
    QCOMPARE(*written, after);
    // Compares optionals, so a key that cannot be found again fails even when the value written
    // was empty.
    QCOMPARE(IniText::value(*written, kSection, key), std::optional<QByteArray>(value.toUtf8()));
}

// No application object is created; the tests need no event loop.
QTEST_APPLESS_MAIN(TestIniText)

#include "tst_initext.moc"
