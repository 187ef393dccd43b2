// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/MpvEngine.h"

#include "media/MpvLibrary.h"
#include "media/OpenWait.h"

#include <QScopeGuard>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// reply_userdata of our on_load hook.
constexpr std::uint64_t LoadHookId = 1;

// The events the player waits for; mpv keeps all others to itself.
constexpr mpv_event_id WantedEvents[] = {
    MPV_EVENT_SHUTDOWN,
    MPV_EVENT_START_FILE,
    MPV_EVENT_END_FILE,
    MPV_EVENT_FILE_LOADED,
    MPV_EVENT_IDLE,
    MPV_EVENT_HOOK,
    MPV_EVENT_PROPERTY_CHANGE,
};

double secondsUntil(SteadyClock::time_point deadline)
{
    return std::chrono::duration<double>(deadline - SteadyClock::now()).count();
}

QString describeEnd(const MpvLibrary &mpv, const mpv_event_end_file &end, bool refused)
{
    switch (end.reason) {
    case MPV_END_FILE_REASON_ERROR:
        return mpv.errorText(end.error);
    case MPV_END_FILE_REASON_REDIRECT:
        return QStringLiteral("it is a playlist, not a song");
    case MPV_END_FILE_REASON_EOF:
        return QStringLiteral("it holds nothing to play");
    default:
        return refused ? QStringLiteral("only a local song file can be played") : QStringLiteral("loading was stopped");
    }
}

} // namespace

MpvEngine::MpvEngine(PlayerTimeouts timeouts, bool keepStarted)
    : m_timeouts(timeouts), m_keepStarted(keepStarted), m_instance(&MpvEngine::setUp)
{}

MpvEngine::~MpvEngine()
{
    stop(m_timeouts.settle);
    // A descriptor mpv has not taken over is ours to close, once mpv can no
    // longer take it; else it is left to mpv.
    if (!m_instance.shutDown(m_timeouts.exit))
        m_fd.release();
}

void MpvEngine::prepare()
{
    m_instance.prepare();
}

void MpvEngine::setUp(const MpvLibrary &lib, mpv_handle *mpv)
{
    // The player's own dealings with mpv: the events it handles, the hook it
    // answers (mpv waits for every answer), and the pause state it follows.
    for (int id = MPV_EVENT_SHUTDOWN; id <= MPV_EVENT_HOOK; ++id) {
        bool wanted = false;
        for (mpv_event_id w : WantedEvents)
            wanted = wanted || w == id;
        lib.request_event(mpv, static_cast<mpv_event_id>(id), wanted ? 1 : 0);
    }
    lib.hook_add(mpv, LoadHookId, "on_load", 0);
    // mpv tells when "pause" changes, so that mode() need not ask it.
    lib.observe_property(mpv, 0, "pause", MPV_FORMAT_FLAG);
}

QString MpvEngine::ensureHandle()
{
    bool fresh = false;
    const QString broken = m_instance.ensure(m_serving, fresh);
    if (fresh) {
        m_playback = {};
        m_audioOn = true;
    } else if (!m_instance.handle()) {
        m_playback.loaded = false;
    }
    return broken;
}

EngineOpen MpvEngine::open(const SongOpener &opener)
{
    stop(m_timeouts.settle);
    m_opener = opener;
    m_serving = true;
    const auto served = qScopeGuard([this] { m_serving = false; });
    const QString broken = ensureHandle();
    if (!broken.isEmpty())
        return {EngineOpen::Answer::Broken, broken};
    const EngineOpen opened = load();
    m_open = opened.answer == EngineOpen::Answer::Taken;
    return opened;
}

void MpvEngine::letGo()
{
    stop(m_timeouts.settle);
    if (!m_keepStarted)
        m_instance.letGo();
}

EngineOpen MpvEngine::load()
{
    drainEvents();
    m_playback = {};
    m_load = {};
    m_load.loading = true;

    // Loaded paused, with its audio: a song without a sound that plays fails
    // here. It starts only at play().
    setFlag("pause", true);
    selectAudio(true);

    // Each load opens the file anew and checks it: mpv is given the open
    // descriptor, never the name, and closes it when it is done with it.
    const auto deadline = SteadyClock::now() + m_timeouts.load;
    SongFile file = m_opener(deadline);
    if (!file.fd.valid()) {
        m_load.loading = false;
        return {file.timedOut ? EngineOpen::Answer::TimedOut : EngineOpen::Answer::Refused, file.error};
    }
    m_key = file.key;
    m_fd = std::move(file.fd);
    m_url = "fdclose://" + QByteArray::number(m_fd.get());
    const int error = command({"loadfile", m_url.constData(), "replace"});
    if (error < 0) {
        m_load.loading = false;
        m_fd.reset();
        return {EngineOpen::Answer::Refused, lib().errorText(error)};
    }

    // The window's events are served meanwhile during an open (see waitForOpen).
    while (m_load.loading && waitForOpen([this] { return m_instance.eventsQueued(); }, deadline, m_serving)) {
        m_instance.takeEvents();
        while (m_load.loading && waitEvent(0)) {}
        if (m_load.loading)
            continue;
        // Whatever else mpv queued with the outcome is handled later.
        m_instance.markEventsQueued();
    }
    if (m_playback.loaded) {
        // Waiting for the alarm, the song holds no audio output.
        selectAudio(false);
        return {EngineOpen::Answer::Taken, {}};
    }
    if (m_load.loading) {
        // mpv is stuck on the file (its reads do not return) and may stay so
        // for good: let that instance go without waiting for it, and start a
        // fresh one for the next song. Whether mpv has taken the descriptor
        // over is unknown: it is left to it.
        m_load.loading = false;
        m_fd.release();
        m_instance.abandon(m_key);
        if (m_keepStarted)
            prepare();
        return {EngineOpen::Answer::TimedOut, QStringLiteral("timed out")};
    }
    waitSettled(m_timeouts.settle);
    return {EngineOpen::Answer::Refused, m_load.error};
}

QString MpvEngine::play()
{
    if (!m_open)
        return {};
    drainEvents();
    dropSongWithoutOutput();
    if (!m_playback.loaded) {
        // mpv has let the song go on its own (it failed while playing): load
        // it again. When it cannot be (the file is gone or changed), the
        // song cannot sound.
        if (const QString broken = ensureHandle(); !broken.isEmpty())
            return broken;
        if (const EngineOpen loaded = load(); loaded.answer != EngineOpen::Answer::Taken)
            return QStringLiteral("it cannot be opened again: %1").arg(loaded.reason);
    }
    if (!flag("pause", true))
        return {}; // playing already: it plays on

    // A song that stands at its end starts again from the start. Seek before
    // unpausing: unpaused at its end, the song would be paused again at once.
    const bool atEnd = m_playback.atEnd || flag("eof-reached", false);
    selectAudio(true);
    if (atEnd)
        command({"seek", "0", "absolute+exact"});
    m_playback.atEnd = false;
    m_playback.hadOutput = false;
    setFlag("pause", false);
    m_playback.paused = false;
    m_playback.playAsked = true;
    return {};
}

bool MpvEngine::playing()
{
    if (!m_open)
        return false;
    drainEvents();
    if (m_playback.loaded && m_playback.paused)
        return false; // as mpv last reported: nothing to ask it
    dropSongWithoutOutput();
    if (!m_playback.loaded)
        return false;
    // Playing, as far as we know: ask mpv itself, since its report of the
    // song's pausing at its end may still be on the way. Only "pause" tells:
    // mpv pauses a song that has played to its end (keep-open), and play()
    // unpauses it before it returns. Other properties ("eof-reached",
    // "seeking") lag behind a play request by a few milliseconds.
    if (!flag("pause", true))
        return true;
    m_playback.paused = true;
    m_playback.playAsked = false;
    releaseAudioWhenStopped();
    return false;
}

void MpvEngine::stop(std::chrono::milliseconds wait)
{
    if (!m_open)
        return;
    drainEvents();
    if (m_playback.loaded) {
        command({"stop"});
        waitSettled(wait);
    }
    m_open = false;
    m_playback = {};
    m_load = {};
    m_url.clear();
}

void MpvEngine::drainEvents()
{
    if (m_instance.takeEvents()) {
        while (mpv() && waitEvent(0)) {}
    }
    releaseAudioWhenStopped();
}

bool MpvEngine::waitEvent(double secondsLeft)
{
    if (!mpv() || secondsLeft < 0)
        return false;
    const mpv_event *event = lib().wait_event(mpv(), secondsLeft);
    if (event->event_id == MPV_EVENT_NONE)
        return false;
    handleEvent(*event);
    return true;
}

void MpvEngine::waitSettled(std::chrono::milliseconds wait)
{
    const auto deadline = SteadyClock::now() + wait;
    while (!(m_load.ended && m_load.idle) && !m_instance.lost() && waitEvent(secondsUntil(deadline))) {}
    m_playback.loaded = false;
    if (mpv() && !(m_load.ended && m_load.idle) && !m_instance.lost()) {
        // mpv has not let go of the song in time: it is stuck on it. A fresh
        // instance plays the next one.
        m_fd.release();
        m_instance.abandon(m_key);
    }
}

void MpvEngine::selectAudio(bool on)
{
    if (!mpv() || m_audioOn == on)
        return;
    if (lib().set_property_string(mpv(), "aid", on ? "auto" : "no") >= 0)
        m_audioOn = on;
}

void MpvEngine::releaseAudioWhenStopped()
{
    // Only a song that has played stops with its audio on: it stands at its end.
    if (m_playback.loaded && m_playback.paused && !m_load.loading && m_audioOn) {
        m_playback.atEnd = true;
        selectAudio(false);
    }
}

void MpvEngine::dropSongWithoutOutput()
{
    // Only a playing song has an audio output to lose.
    if (!m_playback.loaded || m_playback.paused || !m_audioOn)
        return;
    char *output = lib().get_property_string(mpv(), "current-ao");
    const bool hasOutput = output && *output;
    lib().free(output);
    if (hasOutput)
        m_playback.hadOutput = true;
    else if (m_playback.hadOutput)
        m_playback.loaded = false; // the next load replaces it
}

void MpvEngine::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        const auto *start = static_cast<const mpv_event_start_file *>(event.data);
        if (m_load.loading && m_load.entryId < 0)
            m_load.entryId = start->playlist_entry_id;
        break;
    }
    case MPV_EVENT_HOOK:
        if (event.reply_userdata == LoadHookId)
            answerLoadHook(static_cast<const mpv_event_hook *>(event.data)->id);
        break;
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        if (property->format != MPV_FORMAT_FLAG || std::strcmp(property->name, "pause") != 0)
            break;
        const bool paused = *static_cast<const int *>(property->data) != 0;
        // After play() a "paused" report can only be one from before it, until
        // mpv has reported the song playing; mode() asks mpv meanwhile.
        if (!paused)
            m_playback.playAsked = false;
        if (!(paused && m_playback.playAsked))
            m_playback.paused = paused;
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        // Only our song gets past the hook, so a loaded file is ours.
        if (m_load.loading && m_load.hookPassed) {
            m_load.loading = false;
            m_playback.loaded = true;
        }
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        if (m_load.entryId < 0 || end->playlist_entry_id != m_load.entryId)
            break; // a file the hook refused
        m_playback.loaded = false;
        m_load.ended = true;
        m_load.idle = false;
        if (!m_load.hookPassed) {
            // Ended before it got past the hook: mpv never opened the stream,
            // so the descriptor is still ours.
            m_fd.reset();
        }
        if (m_load.loading) {
            m_load.loading = false;
            m_load.error = describeEnd(lib(), *end, m_load.refused);
        }
        break;
    }
    case MPV_EVENT_IDLE:
        m_load.idle = true;
        break;
    case MPV_EVENT_SHUTDOWN:
        m_instance.markLost();
        m_playback.loaded = false;
        if (m_load.loading) {
            m_load.loading = false;
            m_load.error = QStringLiteral("the media player has shut down");
        }
        break;
    default:
        break;
    }
}

void MpvEngine::answerLoadHook(std::uint64_t hookId)
{
    // Only the descriptor just handed over, once.
    char *name = lib().get_property_string(mpv(), "stream-open-filename");
    const bool ours = m_load.loading && !m_load.hookPassed && m_fd.valid() && name && m_url == name;
    lib().free(name);
    if (ours) {
        // mpv opens its stream on the descriptor next, and closes it.
        m_load.hookPassed = true;
        m_fd.release();
    } else {
        // Something else than the song we asked for, as a playlist entry would
        // be: stop before it is opened.
        m_load.refused = true;
        command({"stop"});
    }
    lib().hook_continue(mpv(), hookId);
}

bool MpvEngine::flag(const char *property, bool fallback)
{
    int value = 0;
    if (!mpv() || lib().get_property(mpv(), property, MPV_FORMAT_FLAG, &value) < 0)
        return fallback;
    return value != 0;
}

void MpvEngine::setFlag(const char *property, bool value)
{
    int v = value ? 1 : 0;
    if (mpv())
        lib().set_property(mpv(), property, MPV_FORMAT_FLAG, &v);
}

int MpvEngine::command(std::initializer_list<const char *> args)
{
    if (!mpv())
        return MPV_ERROR_UNINITIALIZED;
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    return lib().command(mpv(), argv.data());
}
