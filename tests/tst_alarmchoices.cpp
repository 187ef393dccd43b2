// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm's choices as the settings file keeps them: every entry of each
// list comes back, and a kept value outside a list selects nothing.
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
        QCOMPARE(restoredIndex(Hours, HourKey, Hours.keptOf(position)), position);
    for (int position = 0; position < entriesOf(Minutes); ++position)
        QCOMPARE(restoredIndex(Minutes, MinuteKey, Minutes.keptOf(position)), position);
    for (int position = 0; position < entriesOf(Intervals); ++position) {
        const std::optional<qint32> kept = Intervals.keptOf(wholeNumberText(Intervals.range.first + position));
        QVERIFY(kept);
        QCOMPARE(restoredIndex(Intervals, IntervalKey, *kept), position);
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

    QTest::newRow("hour -1") << AlarmChoices::HourKey << -1;
    QTest::newRow("hour 24") << AlarmChoices::HourKey << 24;
    QTest::newRow("hour INT_MIN") << AlarmChoices::HourKey << INT_MIN;
    QTest::newRow("minute 60") << AlarmChoices::MinuteKey << 60;
    QTest::newRow("minute INT_MAX") << AlarmChoices::MinuteKey << INT_MAX;
    QTest::newRow("interval 9") << AlarmChoices::IntervalKey << 9;
    QTest::newRow("interval 91") << AlarmChoices::IntervalKey << 91;
    QTest::newRow("interval 0") << AlarmChoices::IntervalKey << 0;
    QTest::newRow("interval INT_MIN") << AlarmChoices::IntervalKey << INT_MIN;
    QTest::newRow("interval INT_MAX") << AlarmChoices::IntervalKey << INT_MAX;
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
    QVERIFY(key == HourKey ? outside(Hours) : key == MinuteKey ? outside(Minutes) : outside(Intervals));
}

QTEST_GUILESS_MAIN(TestAlarmChoices)

#include "tst_alarmchoices.moc"
