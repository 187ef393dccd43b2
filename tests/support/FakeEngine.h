// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/SongEngine.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

// An engine that answers as it is told and notes what it was asked, for the
// player's tests without a sound server. It opens the song through the
// player's opener as a real engine does (so the player's file checks run),
// then answers `answer`; one told to time out leaves its reader stuck, as a
// real engine's would be, until it is gone.
class FakeEngine : public SongEngine
{
public:
    using Answer = EngineOpen::Answer;

    explicit FakeEngine(QString name);
    ~FakeEngine() override;
    FakeEngine(const FakeEngine &) = delete;
    FakeEngine &operator=(const FakeEngine &) = delete;

    // What the next open answers (after the player's opener has opened the file).
    Answer answer = Answer::NotMine;
    QString reason;
    // What play() answers: empty when the song plays.
    QString silent;
    // Runs while the open waits, as the window's events are served then.
    std::function<void()> whileOpening;
    // Sounds without a song, as the alarm tone: takes any open, reading nothing.
    bool withoutSong = false;

    int opens = 0;
    int prepares = 0;
    int letGos = 0;
    bool letGoWhileHolding = false;
    bool holds = false;
    bool plays = false;
    std::vector<std::chrono::milliseconds> stopWaits;
    std::shared_ptr<int> stops = std::make_shared<int>(0); // seen after the engine is gone
    // The last file the opener gave: its descriptor's device and inode, or its error.
    struct stat handed = {};
    QString openerError;

    // Its stuck readers are left stuck when it goes.
    void forgetStuck() { m_stuck.clear(); }

    QString name() const override { return m_name; }
    bool soundsWithoutSong() const override { return withoutSong; }
    void prepare() override { ++prepares; }
    EngineOpen open(const SongOpener &opener) override;
    QString play() override;
    bool playing() override { return plays; }
    void stop(std::chrono::milliseconds wait) override;
    void letGo() override;

private:
    QString m_name;
    std::vector<StuckFiles::Key> m_stuck;
};
