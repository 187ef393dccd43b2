// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FakeEngine.h"

#include <unistd.h>

using namespace std::chrono_literals;

FakeEngine::FakeEngine(QString name) : m_name(std::move(name))
{}

FakeEngine::~FakeEngine()
{
    for (StuckFiles::Key key : m_stuck)
        StuckFiles::release(key);
}

EngineOpen FakeEngine::open(const SongOpener &opener)
{
    ++opens;
    if (withoutSong) {
        holds = true;
        plays = false;
        return {Answer::Taken, {}};
    }
    const SongFile file = opener(std::chrono::steady_clock::now() + 1s);
    openerError = file.error;
    handed = {};
    if (!file.fd.valid())
        return {file.timedOut ? Answer::TimedOut : Answer::Refused, file.error};
    ::fstat(file.fd.get(), &handed);
    if (whileOpening)
        whileOpening();
    if (answer == Answer::TimedOut) {
        StuckFiles::hold(file.key); // as an engine that leaves a reader behind
        m_stuck.push_back(file.key);
    }
    holds = answer == Answer::Taken;
    return {answer, reason};
}

QString FakeEngine::play()
{
    plays = silent.isEmpty();
    return silent;
}

void FakeEngine::stop(std::chrono::milliseconds wait)
{
    stopWaits.push_back(wait);
    ++*stops;
    holds = false;
    plays = false;
}

void FakeEngine::letGo()
{
    ++letGos;
    letGoWhileHolding = letGoWhileHolding || holds;
}
