// SPDX-License-Identifier: GPL-3.0-or-later
// The rules over the default output: why a ring would not be heard, what a
// ring changes on the output, and what its end gives back.

#include "core/alarm/OutputRules.h"

#include <QTest>

#include <initializer_list>

using OutputRules::DefaultOutput;
using OutputRules::Unheard;
using RingChanges::Volume;

Q_DECLARE_METATYPE(DefaultOutput)
Q_DECLARE_METATYPE(std::optional<DefaultOutput>)
Q_DECLARE_METATYPE(Unheard)
Q_DECLARE_METATYPE(std::optional<RingChanges::Output>)
Q_DECLARE_METATYPE(RingChanges::Output)
Q_DECLARE_METATYPE(RingChanges::OutputNow)

namespace {

// A volume of one channel per percentage, as pactl sets it.
Volume percents(std::initializer_list<int> channels)
{
    Volume volume;
    for (const int percent : channels)
        volume.push_back(OutputRules::percentVolume(percent));
    return volume;
}

DefaultOutput output(
    bool muted, std::initializer_list<int> channels, bool unplugged = false, std::string name = "speakers")
{
    return {std::move(name), muted, percents(channels), unplugged};
}

RingChanges::Output ring(
    bool userMuted, std::initializer_list<int> user, std::initializer_list<int> rung, std::string name = "speakers")
{
    return {std::move(name), userMuted, percents(user), percents(rung)};
}

} // namespace

class TestOutputRules : public QObject
{
    Q_OBJECT

private slots:
    void unheard_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<std::optional<DefaultOutput>>("output");
        QTest::addColumn<Unheard>("unheard");

        const std::optional<DefaultOutput> none;
        QTest::newRow("no server, an output known from before")
            << false << std::optional(output(false, {100})) << Unheard::NoServer;
        QTest::newRow("no server, nothing known") << false << none << Unheard::NoServer;
        QTest::newRow("no default output") << true << none << Unheard::NoOutput;
        QTest::newRow("only the stand-in of no output")
            << true << std::optional(output(false, {100}, false, OutputRules::NoOutputStandIn)) << Unheard::NoOutput;
        QTest::newRow("unplugged, also muted") << true << std::optional(output(true, {0}, true)) << Unheard::Unplugged;
        QTest::newRow("unplugged, loud") << true << std::optional(output(false, {100}, true)) << Unheard::Unplugged;
        QTest::newRow("muted at 0 %") << true << std::optional(output(true, {0, 0})) << Unheard::Muted;
        QTest::newRow("muted at 100 %") << true << std::optional(output(true, {100, 100})) << Unheard::Muted;
        QTest::newRow("turned down to nothing") << true << std::optional(output(false, {0, 0})) << Unheard::Quiet;
        QTest::newRow("just below the threshold") << true << std::optional(output(false, {39, 39})) << Unheard::Quiet;
        QTest::newRow("a raw step below the threshold")
            << true << std::optional(DefaultOutput{"speakers", false, {OutputRules::percentVolume(40) - 1}, false})
            << Unheard::Quiet;
        QTest::newRow("no channels") << true << std::optional(DefaultOutput{"speakers", false, {}, false})
                                     << Unheard::Quiet;
        QTest::newRow("at the threshold") << true << std::optional(output(false, {40, 40})) << Unheard::No;
        QTest::newRow("one side loud enough") << true << std::optional(output(false, {5, 60})) << Unheard::No;
        QTest::newRow("at 100 %") << true << std::optional(output(false, {100, 100})) << Unheard::No;
        QTest::newRow("above 100 %") << true << std::optional(output(false, {150})) << Unheard::No;
    }
    void unheard()
    {
        QFETCH(bool, connected);
        QFETCH(std::optional<DefaultOutput>, output);
        QFETCH(Unheard, unheard);
        QCOMPARE(OutputRules::unheard(connected, output), unheard);
    }

    void raiseForRing_data()
    {
        QTest::addColumn<DefaultOutput>("output");
        QTest::addColumn<std::vector<RingChanges::Output>>("raised");
        QTest::addColumn<std::optional<RingChanges::Output>>("ring");

        const std::vector<RingChanges::Output> none;
        const std::optional<RingChanges::Output> leftAlone;
        QTest::newRow("loud enough") << output(false, {50, 50}) << none << leftAlone;
        QTest::newRow("at the threshold") << output(false, {40}) << none << leftAlone;
        QTest::newRow("muted and low") << output(true, {10, 10}) << none
                                       << std::optional(ring(true, {10, 10}, {70, 70}));
        QTest::newRow("muted at 0 %") << output(true, {0, 0}) << none << std::optional(ring(true, {0, 0}, {70, 70}));
        QTest::newRow("muted at 100 %: only unmuted")
            << output(true, {100, 100}) << none << std::optional(ring(true, {100, 100}, {100, 100}));
        QTest::newRow("muted, below the ring's volume: raised too")
            << output(true, {50, 50}) << none << std::optional(ring(true, {50, 50}, {70, 70}));
        QTest::newRow("low") << output(false, {20, 20}) << none << std::optional(ring(false, {20, 20}, {70, 70}));
        QTest::newRow("just below the threshold")
            << output(false, {39}) << none << std::optional(ring(false, {39}, {70}));
        QTest::newRow("its balance kept")
            << output(false, {10, 20}) << none << std::optional(ring(false, {10, 20}, {35, 70}));
        QTest::newRow("one side silent") << output(false, {0, 30}) << none
                                         << std::optional(ring(false, {0, 30}, {0, 70}));
        QTest::newRow("already raised by this ring: the user's now")
            << output(true, {10}) << std::vector{ring(true, {10}, {70})} << leftAlone;
        QTest::newRow("another output raised before")
            << output(true, {10}) << std::vector{ring(false, {20}, {70}, "headphones")}
            << std::optional(ring(true, {10}, {70}));
    }
    void raiseForRing()
    {
        QFETCH(DefaultOutput, output);
        QFETCH(std::vector<RingChanges::Output>, raised);
        QFETCH(std::optional<RingChanges::Output>, ring);
        const std::optional<RingChanges::Output> made = OutputRules::raiseForRing(output, raised);
        QCOMPARE(made.has_value(), ring.has_value());
        if (!ring)
            return;
        QCOMPARE(made->name, ring->name);
        QCOMPARE(made->userMuted, ring->userMuted);
        QCOMPARE(made->userVolume, ring->userVolume);
        // (A percentage is rounded down: to the server's own step.)
        QVERIFY2(RingChanges::sameVolume(made->ringVolume, ring->ringVolume),
            qPrintable(QString::number(made->ringVolume.front())));
        // The ring's loudest channel is exactly at its volume.
        if (OutputRules::ringSetVolume(*made))
            QCOMPARE(OutputRules::loudest(made->ringVolume), OutputRules::percentVolume(OutputRules::RingPercent));
        // Whatever it sets, a ring leaves it heard.
        QCOMPARE(OutputRules::unheard(true, DefaultOutput{made->name, false, made->ringVolume, false}), Unheard::No);
    }

    void giveBackAtEnd_data()
    {
        QTest::addColumn<RingChanges::Output>("ring");
        QTest::addColumn<RingChanges::OutputNow>("now");
        QTest::addColumn<bool>("volume");
        QTest::addColumn<bool>("mute");

        const RingChanges::Output both = ring(true, {10, 10}, {70, 70});
        QTest::newRow("as the ring left it")
            << both << RingChanges::OutputNow{false, percents({70, 70})} << true << true;
        QTest::newRow("the server's own step off the ring's")
            << both << RingChanges::OutputNow{false, {percents({70})[0] + 300, percents({70})[0] - 300}} << true
            << true;
        QTest::newRow("the user set the volume")
            << both << RingChanges::OutputNow{false, percents({55, 55})} << false << true;
        QTest::newRow("the user muted it again")
            << both << RingChanges::OutputNow{true, percents({70, 70})} << true << false;
        QTest::newRow("the user did both")
            << both << RingChanges::OutputNow{true, percents({85, 85})} << false << false;
        QTest::newRow("only unmuted by the ring")
            << ring(true, {90}, {90}) << RingChanges::OutputNow{false, percents({90})} << false << true;
        QTest::newRow("only raised by the ring")
            << ring(false, {20}, {70}) << RingChanges::OutputNow{false, percents({70})} << true << false;
        QTest::newRow("only raised, the user muted it")
            << ring(false, {20}, {70}) << RingChanges::OutputNow{true, percents({70})} << true << false;
    }
    void giveBackAtEnd()
    {
        QFETCH(RingChanges::Output, ring);
        QFETCH(RingChanges::OutputNow, now);
        QFETCH(bool, volume);
        QFETCH(bool, mute);
        const RingChanges::GiveBack back = OutputRules::giveBackAtEnd(ring, now);
        QCOMPARE(back.volume, volume);
        QCOMPARE(back.mute, mute);
    }
};

QTEST_GUILESS_MAIN(TestOutputRules)
#include "tst_outputrules.moc"
