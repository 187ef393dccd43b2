// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AppError.h"
#include "core/WholeNumber.h"

#include <QTest>

// Checks the conversion between text and 32-bit whole numbers in both directions. Each slot ending
// in _data fills a table, and Qt Test then runs the slot of the same name once per row, which
// fetches the columns by name. Accepted texts go through the throwing toWholeNumber; rejected ones
// must fail both there and in tryWholeNumber. The rows share no state, so a new case needs only a
// new row.
class TestWholeNumber : public QObject
{
    Q_OBJECT

private slots:
    void accepts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "7" << 7;
        QTest::newRow("leading zero") << "07" << 7;
        QTest::newRow("leading blanks") << "   7" << 7;
        QTest::newRow("plus") << "+15" << 15;
        QTest::newRow("minus") << "-3" << -3;
        QTest::newRow("minus zero") << "-0" << 0;
        QTest::newRow("int max") << "2147483647" << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, so the negated literal
        // would not have type int.
        QTest::newRow("int min") << "-2147483648" << int(-2147483647 - 1);
        QTest::newRow("many leading zeros") << "0000000000000012" << 12;
        QTest::newRow("dollar hex") << "$A" << 10;
        QTest::newRow("x hex") << "x1f" << 31;
        QTest::newRow("X hex") << "XFF" << 255;
        QTest::newRow("0x hex") << "0x19" << 25;
        QTest::newRow("0X hex mixed case") << "0XaB" << 171;
        QTest::newRow("hex blanks first") << "  $10" << 16;
        QTest::newRow("hex top of signed") << "$7FFFFFFF" << 2147483647;
        // Hex is taken as a 32-bit pattern: $80000000 is 2^31 and comes out as -2^31, while the
        // same number in decimal is rejected below.
        QTest::newRow("hex wraps negative") << "$80000000" << int(-2147483647 - 1);
        QTest::newRow("hex all ones") << "$FFFFFFFF" << -1;
        // Eleven digits, yet accepted: the value is limited, not the length.
        QTest::newRow("hex leading zeros") << "$000000000FF" << 255;
    }
    void accepts()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(toWholeNumber(text), value);
    }

    void rejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks only") << "   ";
        QTest::newRow("trailing blank") << "7 ";
        // Leading blanks are skipped, but a tab is not one of them.
        QTest::newRow("leading tab") << "\t7";
        QTest::newRow("letters after") << "10abc";
        QTest::newRow("lone plus") << "+";
        QTest::newRow("lone minus") << "-";
        QTest::newRow("blank after sign") << "- 3";
        QTest::newRow("lone dollar") << "$";
        QTest::newRow("lone 0x") << "0x";
        QTest::newRow("sign before prefix") << "-$5";
        QTest::newRow("double sign") << "+-1";
        QTest::newRow("decimal above range") << "2147483648";
        QTest::newRow("decimal below range") << "-2147483649";
        QTest::newRow("huge") << "99999999999999999999999";
        // 2^32, one more than $FFFFFFFF, needs a 33rd bit.
        QTest::newRow("hex above range") << "$100000000";
        QTest::newRow("hex digit in decimal") << "1A";
        QTest::newRow("not hex") << "$G";
        QTest::newRow("decimal point") << "7.0";
        // Unicode classes this and the next as decimal digits, so a test by character class would
        // let them in.
        QTest::newRow("full-width digit") << QString::fromUtf8("７");
        QTest::newRow("arabic-indic digit") << QString::fromUtf8("٣");
    }
    void rejects()
    {
        QFETCH(QString, text);
        // A marker value: a failed try must leave the caller's variable as it was.
        std::int32_t value = 42;
        QVERIFY(!tryWholeNumber(text, value));
        QCOMPARE(value, 42);
        try {
            toWholeNumber(text);
            QFAIL("no failure");
        } catch (const AppError &error) {
            // The text is quoted unchanged, blanks included: "7 " gives '7 '.
            QCOMPARE(error.text(), QString("'%1' is not a valid integer value").arg(text));
        }
    }

    void decimalText_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "0";
        QTest::newRow("positive") << 30 << "30";
        QTest::newRow("no selection") << -1 << "-1";
        QTest::newRow("int min") << int(-2147483647 - 1) << "-2147483648";
    }
    void decimalText()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(wholeNumberText(value), text);
        // The written form must read back to the same number, even at the int minimum.
        QCOMPARE(toWholeNumber(text), value);
    }
};

QTEST_APPLESS_MAIN(TestWholeNumber)
#include "tst_wholenumber.moc"
