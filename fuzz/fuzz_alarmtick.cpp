// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm tick driven through a run of the program: any box texts, any
// clock readings the system clock can give (steady seconds, late ticks, the
// clock set back or forward by up to weeks, which also carries a run from
// one morning to the next), and a song that plays for a
// while, is refused by the device, or is closed. In every tick:
// - it fails only with the program's own messages: "'<text>' is not a valid
//   integer value" for the box just read, when that box holds no whole
//   number, or "No MCI device open" when a ring is due with no song open;
// - while the song plays, nothing is read, played or changed;
// - at the alarm minute (hour and minute boxes matching the first reading)
//   a song that is not playing is played;
// - at most two play requests; a ring time is a reading taken after a play;
// - AlarmFired, once set, stays set; ReRingCount grows by at most one, and
//   never beyond 4 in the whole run.
//
// Input, read front to back (bytes past the end read as 0):
//   day, hour, minute of the first reading; the song's length in ticks;
//   then operations, the first byte of each chosen modulo 8:
//   0 tick a second later   1 tick b*10 ms later   2 b%32+1 minutes of ticks
//   3 clock moved by a signed 16-bit count of minutes, then a tick
//   4 clock moved by a signed 32-bit count of milliseconds, then a tick
//   5 set a box's text          6 something happens to the song
//   7 (b%16+1)*10 minutes of ticks
// Within a tick, each later reading of the clock is 0 to 3 ms after the one before.

#include "core/AppError.h"
#include "core/WholeNumber.h"
#include "core/alarm/AlarmRing.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What the system clock can read: 0001-01-01 to 9999-12-31.
constexpr LocalTime Earliest = -719162 * MsecsPerDay;
constexpr LocalTime Latest = 2932897 * MsecsPerDay - 1;
// Keeps one input's run short enough for the fuzzer to go on quickly.
constexpr int TickBudget = 20000;

[[noreturn]] void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "%s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::int16_t i16() { return std::int16_t(std::uint16_t(byte() | byte() << 8)); }
    std::int32_t i32()
    {
        return std::int32_t(std::uint32_t(std::uint16_t(i16())) | std::uint32_t(std::uint16_t(i16())) << 16);
    }
    QByteArray bytes(std::size_t n)
    {
        n = std::min(n, m_size - std::min(m_pos, m_size));
        const QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(n));
        m_pos += n;
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

class Run : public Clock, public RingPlayer
{
public:
    explicit Run(Input &in) : m_in(in) {}

    // Clock: the first reading of a tick is the wall clock; later ones run on.
    LocalTime now() override
    {
        if (!m_readings.empty())
            m_wall = std::min(Latest, m_wall + (m_in.byte() & 3));
        m_readings.push_back({m_wall, m_plays});
        return m_wall;
    }

    // RingPlayer, as the media player behaves: 0 closed, 2 playing, else 1.
    PlayerMode mode() override
    {
        if (!songOpen)
            return ModeNotReady;
        return playingTicks > 0 ? ModePlaying : ModeStopped;
    }
    void play() override
    {
        ++m_plays;
        if (!songOpen)
            throw AppError(QStringLiteral("No MCI device open"));
        if (refuseNext) {
            refuseNext = false; // not reported, as the device does
            return;
        }
        if (playingTicks == 0)
            playingTicks = songTicks;
    }

    void moveWall(std::int64_t msecs) { m_wall = std::clamp(m_wall + msecs, Earliest, Latest); }
    void setWall(LocalTime t) { m_wall = std::clamp(t, Earliest, Latest); }

    void tick(AlarmRing &alarm);

    bool songOpen = true;
    bool refuseNext = false;
    int songTicks = 0;
    int playingTicks = 0;
    QString texts[3];
    int ticks = 0;

private:
    struct Reading
    {
        LocalTime time;
        int playsBefore;
    };

    Input &m_in;
    LocalTime m_wall = 0;
    std::vector<Reading> m_readings;
    int m_plays = 0;
    int m_reRings = 0;
};

void Run::tick(AlarmRing &alarm)
{
    ++ticks;
    m_readings.clear();
    m_plays = 0;
    std::vector<int> read; // the boxes read, in order
    const BoxTexts boxes{
        [&] {
            read.push_back(0);
            return texts[0];
        },
        [&] {
            read.push_back(1);
            return texts[1];
        },
        [&] {
            read.push_back(2);
            return texts[2];
        },
    };
    const AlarmRing before = alarm;
    const bool wasPlaying = mode() == ModePlaying;

    QString failure;
    try {
        alarm.tick(*this, *this, boxes);
    } catch (const AppError &error) {
        failure = error.text();
        if (failure.isEmpty())
            fail("an empty failure text");
    }
    // Any other exception leaves the fuzzer as a finding.

    if (m_readings.empty())
        fail("the clock was not read");
    const LocalTime first = m_readings.front().time;

    if (!failure.isEmpty()) {
        std::int32_t n = 0;
        const bool boxFailed = !read.empty() && failure == notAnIntegerMessage(texts[read.back()])
            && !tryWholeNumber(texts[read.back()], n);
        const bool closedFailed = failure == QStringLiteral("No MCI device open") && !songOpen && m_plays > 0;
        if (!boxFailed && !closedFailed)
            fail("a failure that is not the program's:", failure);
    }

    if (wasPlaying) {
        if (!read.empty() || m_plays > 0 || !failure.isEmpty() || alarm.AlarmFired != before.AlarmFired
            || alarm.ReRingCount != before.ReRingCount || alarm.LastRingTime != before.LastRingTime)
            fail("the tick acted while the song played");
    } else {
        std::int32_t hour = 0;
        std::int32_t minute = 0;
        const bool due = tryWholeNumber(texts[0], hour) && hour == hourOf(first) && tryWholeNumber(texts[1], minute)
            && minute == minuteOf(first);
        if (due && m_plays == 0)
            fail("the alarm minute passed without a ring");
    }

    if (m_plays > 2)
        fail("more than two play requests in a tick");
    if (before.AlarmFired && !alarm.AlarmFired)
        fail("AlarmFired was cleared");
    if (alarm.ReRingCount < before.ReRingCount || alarm.ReRingCount > before.ReRingCount + 1)
        fail("ReRingCount moved by more than one");
    if (alarm.ReRingCount > before.ReRingCount) {
        ++m_reRings;
        if (!alarm.AlarmFired)
            fail("a re-ring before the alarm fired");
    }
    if (m_reRings > AlarmRing::ReRingLimit || alarm.ReRingCount > AlarmRing::ReRingLimit)
        fail("more than four re-rings in a run");
    if (alarm.LastRingTime != before.LastRingTime) {
        bool found = false;
        for (const Reading &r : m_readings)
            found = found || (r.time == alarm.LastRingTime && r.playsBefore > 0);
        if (!found)
            fail("a ring time that is no reading taken after a play");
    }

    if (playingTicks > 0)
        --playingTicks;
}

QString numberText(Input &in)
{
    const int value = std::int8_t(in.byte());
    switch (in.byte() % 8) {
    case 0:
        return QString::number(value);
    case 1:
        return QStringLiteral("0") + QString::number(value);
    case 2:
        return QStringLiteral(" ") + QString::number(value);
    case 3:
        return QString::number(value) + QStringLiteral(" ");
    case 4:
        return QStringLiteral("$") + QString::number(value & 0xFF, 16);
    case 5:
        return QStringLiteral("0x") + QString::number(value & 0xFF, 16).toUpper();
    case 6:
        return QStringLiteral("+") + QString::number(value);
    default:
        return QString::number(value * 100000);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    Run run(in);
    const int day = 20000 + in.byte();
    const int hour = in.byte() % 24;
    const int minute = in.byte() % 60;
    run.setWall(day * MsecsPerDay + hour * MsecsPerHour + minute * MsecsPerMinute);
    run.songTicks = in.byte();
    run.texts[0] = QString::number(hour);
    run.texts[1] = QString::number((minute + 1) % 60);
    run.texts[2] = QStringLiteral("15");

    AlarmRing alarm;
    auto ticks = [&](int count, std::int64_t step) {
        for (int i = 0; i < count && run.ticks < TickBudget; ++i) {
            run.moveWall(step);
            run.tick(alarm);
        }
    };
    while (!in.done() && run.ticks < TickBudget) {
        const std::uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
            ticks(1, 1000);
            break;
        case 1:
            ticks(1, in.byte() * 10);
            break;
        case 2:
            ticks((in.byte() % 32 + 1) * 60, 1000);
            break;
        case 3:
            ticks(1, std::int64_t(in.i16()) * MsecsPerMinute);
            break;
        case 4:
            ticks(1, in.i32());
            break;
        case 5: {
            QString &text = run.texts[(op >> 3) % 3];
            if (op & 0x80)
                text = QString::fromUtf8(in.bytes(in.byte() % 16));
            else
                text = numberText(in);
            break;
        }
        case 6:
            switch ((op >> 3) % 5) {
            case 0:
                run.songOpen = false;
                run.playingTicks = 0;
                break;
            case 1:
                run.songOpen = true;
                break;
            case 2:
                run.refuseNext = true;
                break;
            case 3:
                run.playingTicks = 0;
                break;
            default:
                run.songTicks = in.byte();
                break;
            }
            break;
        default:
            ticks((in.byte() % 16 + 1) * 600, 1000);
            break;
        }
    }
    return 0;
}
