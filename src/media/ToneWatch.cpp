// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ToneWatch.h"

#include <algorithm>
#include <pthread.h>

using namespace std::chrono_literals;

namespace {
// A beat moves the watch's wake-up later at every tick, or by a few
// milliseconds either way as the wall clock and the steady clock drift: it
// wakes the thread only when it brings the wake-up forward by more than this.
constexpr auto Slack = 250ms;
// How long after its length the tone is looked at again, until it has ended.
constexpr auto ToneLookAgain = 1s;
} // namespace

ToneWatch::ToneWatch(Ms grace, RingLoudness *loudness, PlayerTimeouts timeouts)
    : m_grace(grace), m_exitWait(timeouts.exit), m_loudness(loudness), m_tone(timeouts), m_lastBeat(Steady::now()),
      m_thread([this] { run(); })
{}

ToneWatch::~ToneWatch()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
    if (m_toneOn) {
        m_tone.stop(m_exitWait);
        toneEnded();
    }
}

RingWatch::Report ToneWatch::checkIn()
{
    const std::lock_guard lock(m_mutex);
    const auto now = Steady::now();
    m_lastBeat = now;
    Report report;
    for (const Ring &made : m_rang)
        report.rang.append({made.kind, std::chrono::duration_cast<Ms>(now - made.began)});
    m_rang.clear();
    report.sounds = m_toneOn && m_tone.playing();
    return report;
}

void ToneWatch::beat(std::optional<Ahead> ahead)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        const auto now = Steady::now();
        m_lastBeat = now;
        if (!ahead) {
            m_plan.reset();
            wake = m_toneOn;
            m_stopTone = m_toneOn;
        } else if (m_rang.empty()) {
            // A beat that comes before the tick has counted the watch's own
            // rings knows less than the watch: it keeps its own plan.
            Plan plan;
            plan.alarmMinute = now + ahead->alarmMinuteIn;
            if (ahead->reRingIn)
                plan.reRing = now + *ahead->reRingIn;
            plan.reRingEvery = ahead->reRingEvery;
            plan.reRingsLeft = ahead->reRingsLeft;
            m_plan = plan;
            const auto due = plan.reRing ? std::min(*plan.reRing, plan.alarmMinute) : plan.alarmMinute;
            // While the tone sounds the thread wakes at its end and looks then.
            wake = !m_toneOn && std::max(due, now + m_grace) + Slack < m_sleepsUntil;
        }
    }
    if (wake)
        m_wake.notify_one();
}

void ToneWatch::run()
{
    ::pthread_setname_np(::pthread_self(), "tovaro-watch");
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        const auto now = Steady::now();
        if (m_toneOn && m_stopTone) {
            m_tone.stop(0ms); // its thread ends on its own
            toneEnded();
        } else if (m_toneOn && now >= m_toneCheck) {
            if (m_tone.playing())
                m_toneCheck = now + ToneLookAgain;
            else
                toneEnded();
        }
        m_stopTone = false;
        auto wakeAt = Steady::time_point::max();
        if (m_toneOn)
            wakeAt = m_toneCheck;
        if (m_plan) {
            const bool reRingFirst = m_plan->reRing && *m_plan->reRing < m_plan->alarmMinute;
            const auto due = reRingFirst ? *m_plan->reRing : m_plan->alarmMinute;
            const auto stuck = m_lastBeat + m_grace;
            if (now >= due && now >= stuck && !m_toneOn) {
                ring(reRingFirst ? RingKind::ReRing : RingKind::AlarmMinute, now);
                continue;
            }
            if (!m_toneOn)
                wakeAt = std::max(due, stuck);
        }
        m_sleepsUntil = wakeAt;
        if (wakeAt == Steady::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, wakeAt);
    }
}

void ToneWatch::ring(RingKind kind, Steady::time_point now)
{
    m_rang.push_back({kind, now});
    // Counted as the tick counts its own, whether or not it is heard.
    Plan &plan = *m_plan;
    if (kind == RingKind::AlarmMinute)
        plan.alarmMinute += 24h;
    else
        --plan.reRingsLeft;
    plan.reRing.reset();
    if (plan.reRingEvery && plan.reRingsLeft > 0)
        plan.reRing = now + *plan.reRingEvery;
    m_tone.play();
    m_toneOn = true;
    m_toneCheck = now + ToneEngine::Length + ToneLookAgain;
    if (m_loudness)
        m_loudness->ringStarted();
}

void ToneWatch::toneEnded()
{
    if (!m_toneOn)
        return;
    m_toneOn = false;
    if (m_loudness)
        m_loudness->ringEnded();
}
