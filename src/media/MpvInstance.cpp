// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/MpvInstance.h"

#include "core/AppError.h"
#include "media/MpvLibrary.h"
#include "media/MpvSetup.h"
#include "media/OpenWait.h"

#include <clocale>
#include <thread>

MpvInstance::MpvInstance(SetUp setUp) : m_setUp(setUp)
{}

MpvInstance::~MpvInstance()
{
    shutDown(std::chrono::milliseconds(0));
}

void MpvInstance::prepare()
{
    if (m_mpv || m_starting.valid())
        return;
    // mpv reads and writes numbers with the C library and refuses to start
    // unless LC_NUMERIC is "C"; the Qt application object has set it from the
    // environment. Qt itself formats numbers through QLocale, not through it.
    // Set here, on the GUI thread, before any other thread can read it.
    std::setlocale(LC_NUMERIC, "C");
    m_starting = std::async(std::launch::async, &MpvInstance::start, m_lib, m_setUp);
}

MpvInstance::Started MpvInstance::start(std::shared_ptr<const MpvLibrary> library, SetUp setUp)
{
    Started started;
    try {
        started.library = library ? std::move(library) : std::make_shared<const MpvLibrary>();
    } catch (const AppError &error) {
        started.error = QString::fromUtf8(error.what());
        return started;
    }
    const MpvLibrary &lib = *started.library;

    const MpvSetup::Result setUpResult = MpvSetup::start(lib);
    if (!setUpResult.mpv) {
        started.error
            = QStringLiteral("Cannot start the media player: %1").arg(QString::fromUtf8(setUpResult.why(lib)));
        return started;
    }
    setUp(lib, setUpResult.mpv);
    started.mpv = setUpResult.mpv;
    return started;
}

QString MpvInstance::ensure(bool serve, bool &fresh)
{
    fresh = false;
    if (m_mpv && m_lost)
        retire(); // it has shut down, but may take its time to finish
    if (m_mpv)
        return {};

    if (!m_starting.valid())
        prepare();
    // Starting mpv reads no song: it ends on its own.
    waitForOpen([this] { return m_starting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::steady_clock::time_point::max(), serve);
    const Started started = m_starting.get();
    if (started.library)
        m_lib = started.library;
    if (!started.mpv)
        return started.error;
    m_mpv = started.mpv;
    m_eventsQueued = true; // the worker's start may have queued some
    m_lib->set_wakeup_callback(
        m_mpv, [](void *queued) { static_cast<std::atomic<bool> *>(queued)->store(true); }, &m_eventsQueued);
    m_lost = false;
    fresh = true;
    return {};
}

std::shared_future<void> MpvInstance::retire()
{
    return retire(nullptr);
}

void MpvInstance::abandon(const StuckFiles::Key &key)
{
    retire(&key);
}

std::shared_future<void> MpvInstance::retire(const StuckFiles::Key *stuckOn)
{
    std::promise<void> done;
    std::shared_future<void> finished = done.get_future().share();
    if (!m_mpv) {
        done.set_value();
        return finished;
    }
    // From here on mpv must not reach into this object, which may be gone
    // before mpv is: it stops waking us, and nobody answers its hooks (a
    // destroyed client's hooks are let through).
    m_lib->set_wakeup_callback(m_mpv, nullptr, nullptr);
    // mpv shuts down once whatever it is waiting for returns, which for a
    // song whose reads hang may be never: it does so on a thread of its own.
    // One stuck on the song's file is noted until it is done.
    const bool stuck = stuckOn != nullptr;
    StuckFiles::Key key = stuck ? *stuckOn : StuckFiles::Key();
    if (stuck)
        StuckFiles::hold(key);
    std::thread([library = m_lib, mpv = m_mpv, done = std::move(done), stuck, key = std::move(key)]() mutable {
        library->terminate_destroy(mpv);
        if (stuck)
            StuckFiles::release(key);
        done.set_value();
    }).detach();
    m_mpv = nullptr;
    m_lost = false;
    m_eventsQueued = false;
    return finished;
}

void MpvInstance::letGo()
{
    retire();
    m_lib.reset();
}

bool MpvInstance::shutDown(std::chrono::milliseconds wait)
{
    if (m_starting.valid() && !m_mpv) {
        // Starting mpv reads no song: it finishes on its own.
        Started started = m_starting.get();
        if (started.mpv) {
            m_lib = started.library;
            m_mpv = started.mpv;
        }
    }
    return !m_mpv || retire().wait_for(wait) == std::future_status::ready;
}
