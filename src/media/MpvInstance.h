// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/StuckFiles.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

struct mpv_handle;
class MpvLibrary;

// The life of one mpv instance for MpvEngine: libmpv loaded and mpv started
// (ahead, on a worker thread, or when first needed), replaced once it has
// shut down, and let go without waiting when it is stuck on a song's file.
//
// Promises: no call waits for a song's file; a let-go instance shuts down on
// a thread of its own and never reaches back into its owner. Needs: one
// thread (the window's) for every call.
class MpvInstance
{
public:
    // Run on the starting thread once mpv has started, before anything is
    // loaded into it: the owner's events, hooks and observed properties.
    using SetUp = void (*)(const MpvLibrary &library, mpv_handle *mpv);

    explicit MpvInstance(SetUp setUp);
    // Lets the instance go without waiting for it (see shutDown()).
    ~MpvInstance();
    MpvInstance(const MpvInstance &) = delete;
    MpvInstance &operator=(const MpvInstance &) = delete;

    // Starts loading libmpv and starting mpv on a worker thread. Does nothing
    // when that has begun or mpv is started. Sets LC_NUMERIC to "C", which
    // mpv needs: call it from the thread that owns the locale.
    void prepare();
    // Makes sure mpv is started (replacing one that shut down): an empty
    // string, or why it cannot be. Waits for the start, serving the window's
    // events meanwhile when `serve` is set (see waitForOpen). True in
    // `fresh` when this call made a new instance current.
    QString ensure(bool serve, bool &fresh);

    // The started instance and its library; null when there is none.
    mpv_handle *handle() const { return m_mpv; }
    // Valid while handle() is not null.
    const MpvLibrary &library() const { return *m_lib; }

    // mpv has reported its shutdown: the next ensure() replaces it.
    void markLost() { m_lost = true; }
    bool lost() const { return m_lost; }

    // Set by mpv's threads when it queues an event. takeEvents() reads and
    // clears it.
    bool eventsQueued() const { return m_eventsQueued.load(); }
    bool takeEvents() { return m_eventsQueued.exchange(false); }
    void markEventsQueued() { m_eventsQueued = true; }

    // Hands the instance to a thread of its own that shuts it down, and
    // forgets it. Returns that shutdown's completion, to wait on if wanted.
    std::shared_future<void> retire();
    // The same for an instance stuck on the file `key`: noted in StuckFiles
    // until its shutdown returns.
    void abandon(const StuckFiles::Key &key);
    // Retires the instance and lets the library go.
    void letGo();
    // Retires the instance (one still starting too) and waits at most `wait`
    // for it to be gone. False when it is not gone by then.
    bool shutDown(std::chrono::milliseconds wait);

private:
    struct Started
    {
        std::shared_ptr<const MpvLibrary> library;
        mpv_handle *mpv = nullptr;
        QString error;
    };
    static Started start(std::shared_ptr<const MpvLibrary> library, SetUp setUp);
    std::shared_future<void> retire(const StuckFiles::Key *stuckOn);

    const SetUp m_setUp;
    std::shared_ptr<const MpvLibrary> m_lib;
    std::future<Started> m_starting; // prepare()'s worker, until ensure() takes its result
    mpv_handle *m_mpv = nullptr;
    std::atomic<bool> m_eventsQueued{false};
    bool m_lost = false;
};
