// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm's choices as the settings file keeps them: every entry of each
// list comes back, a kept value outside a list selects nothing, a flag reads
// as the file has it; the table names each key once.
#include "core/WholeNumber.h"
#include "core/settings/AlarmChoices.h"
#include "core/settings/IniFile.h"
#include "support/SettingsFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <optional>

namespace {

// The number of entries in a list.
template<typename List> qint64 entriesOf(const List &list)
{
    return qint64(list.range.last) - list.range.first + 1;
}

} // namespace

class TestAlarmChoices : public QObject
{
    Q_OBJECT

private slots:
    void keptChoicesComeBack();
    void keptValueOutsideList_data();
    void keptValueOutsideList();
    void flagRead_data();
    void flagRead();
    void everyKeyOnce();
};

// Every entry of each list, kept in the file as a save keeps it (hour and
// minute by position, the interval by its text) and read back as a restore
// reads it, selects that entry again.
void TestAlarmChoices::keptChoicesComeBack()
{
    using namespace AlarmChoices;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = formedPath(dir);
    IniFile ini(path);
    const auto restoredIndex = [&](const auto &list, const QString &key, qint32 kept) {
        ini.writeInteger(Section, key, kept);
        return list.indexOf(IniFile::snapshot(path).readInteger(Section, key, -12345));
    };
    for (int position = 0; position < entriesOf(Hours); ++position)
        QCOMPARE(restoredIndex(Hours, keyName(Hours), Hours.keptOf(position)), position);
    for (int position = 0; position < entriesOf(Minutes); ++position)
        QCOMPARE(restoredIndex(Minutes, keyName(Minutes), Minutes.keptOf(position)), position);
    for (int position = 0; position < entriesOf(Intervals); ++position) {
        const std::optional<qint32> kept = Intervals.keptOf(wholeNumberText(Intervals.range.first + position));
        QVERIFY(kept);
        QCOMPARE(restoredIndex(Intervals, keyName(Intervals), *kept), position);
    }

    // What a restore takes for a missing key or an unreadable file is an
    // entry of the list.
    const auto inList = [](const auto &list, qint64 position) { return position >= 0 && position < entriesOf(list); };
    QVERIFY(inList(Hours, Hours.indexOf(Hours.missing)) && inList(Hours, Hours.unreadableIndex));
    QVERIFY(inList(Minutes, Minutes.indexOf(Minutes.missing)) && inList(Minutes, Minutes.unreadableIndex));
    QVERIFY(inList(Intervals, Intervals.indexOf(Intervals.missing)) && inList(Intervals, Intervals.unreadableIndex));

    // A typed interval is kept as its number, offered or not; text that is
    // not a whole number is not kept.
    QCOMPARE(Intervals.keptOf(QStringLiteral(" 95")), std::optional<qint32>(95));
    QCOMPARE(Intervals.keptOf(QStringLiteral("$14")), std::optional<qint32>(20));
    QCOMPARE(Intervals.keptOf(QStringLiteral("20 min")), std::nullopt);
    QCOMPARE(Intervals.keptOf(QString()), std::nullopt);
}

void TestAlarmChoices::keptValueOutsideList_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("kept");

    QTest::newRow("hour -1") << kHour << -1;
    QTest::newRow("hour 24") << kHour << 24;
    QTest::newRow("hour INT_MIN") << kHour << INT_MIN;
    QTest::newRow("minute 60") << kMinute << 60;
    QTest::newRow("minute INT_MAX") << kMinute << INT_MAX;
    QTest::newRow("interval 9") << kInterval << 9;
    QTest::newRow("interval 91") << kInterval << 91;
    QTest::newRow("interval 0") << kInterval << 0;
    QTest::newRow("interval INT_MIN") << kInterval << INT_MIN;
    QTest::newRow("interval INT_MAX") << kInterval << INT_MAX;
}

// A kept value the list does not offer gives a position outside the list,
// which selects nothing.
void TestAlarmChoices::keptValueOutsideList()
{
    using namespace AlarmChoices;
    QFETCH(QString, key);
    QFETCH(int, kept);
    const auto outside = [&](const auto &list) {
        const qint64 position = list.indexOf(kept);
        return position < 0 || position >= entriesOf(list);
    };
    QVERIFY(key == kHour ? outside(Hours) : key == kMinute ? outside(Minutes) : outside(Intervals));
}

void TestAlarmChoices::flagRead_data()
{
    QTest::addColumn<QByteArray>("value"); // null: the key is missing
    QTest::addColumn<bool>("missing");     // the flag's value for a missing key
    QTest::addColumn<bool>("on");

    QTest::newRow("missing, off by default") << QByteArray() << false << false;
    QTest::newRow("missing, on by default") << QByteArray() << true << true;
    QTest::newRow("1") << QByteArray("1") << false << true;
    QTest::newRow("0") << QByteArray("0") << true << false;
    QTest::newRow("any other number is on") << QByteArray("-7") << false << true;
    QTest::newRow("hexadecimal zero") << QByteArray("0x0") << true << false;
    QTest::newRow("empty: the default") << QByteArray("") << true << true;
    QTest::newRow("a word: the default") << QByteArray("yes") << false << false;
    QTest::newRow("a word: the default, on") << QByteArray("no") << true << true;
}

// A flag's value as read, and written back as the file keeps it.
void TestAlarmChoices::flagRead()
{
    using AlarmChoices::FlagKey;
    QFETCH(QByteArray, value);
    QFETCH(bool, missing);
    QFETCH(bool, on);
    const std::optional<QByteArray> kept = value.isNull() ? std::nullopt : std::optional<QByteArray>(value);
    QCOMPARE(FlagKey::read(kept, missing), on);
    QCOMPARE(FlagKey::text(on), on ? QByteArray("1") : QByteArray("0"));
    QCOMPARE(FlagKey::read(FlagKey::text(on), !on), on);
}

// Each key of the table has a name of its own, which the file's reader
// tells apart (it ignores letter case).
void TestAlarmChoices::everyKeyOnce()
{
    QStringList names;
    for (const AlarmChoices::Key &key : AlarmChoices::Keys) {
        const QString name = AlarmChoices::keyName(key).toLower();
        QVERIFY2(!name.isEmpty() && !names.contains(name), qPrintable(name));
        names << name;
    }
}

QTEST_GUILESS_MAIN(TestAlarmChoices)

#include "tst_alarmchoices.moc"
