// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/PlayerTimeouts.h"
#include "media/SongEngine.h"
#include "media/StuckFiles.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <memory>

struct mpv_handle;
struct mpv_event;
class MpvLibrary;

// The player's second engine: libmpv, loaded at the first song that needs it,
// for every song the small engine does not read. Audio only.
//
// open() has the song opened anew for each load (by the opener it is given)
// and hands mpv that descriptor, never a name: mpv is set up (MpvSetup's
// options) so that neither a playlist file nor a media container can make it
// open anything else, and the on_load hook checks every file mpv is about to
// load against the descriptor handed over.
//
// A song whose reads never return cannot jam it: the load gives up after a
// bounded time, that mpv instance is let go without waiting for it (noted in
// StuckFiles until it is done) and, with keepStarted, a fresh one is started.
// Destroying the engine waits for mpv only a bounded time.
//
// What it costs while it waits: the paused song holds no audio output (its
// audio track is selected only from play() until the song stops), and while
// the song is stopped playing() answers from the pause state mpv reports on
// its own, without calling into mpv.
//
// It never answers NotMine: it is the last engine a song is offered to.
class MpvEngine : public SongEngine
{
public:
    // keepStarted: mpv is kept started between songs (letGo() keeps it), and
    // a fresh one is started at once after one is let go stuck.
    MpvEngine(PlayerTimeouts timeouts, bool keepStarted);
    ~MpvEngine() override;

    QString name() const override { return QStringLiteral("the media player"); }
    // Starts loading libmpv and starting mpv on a worker thread, so that an
    // open() need not wait for them. Does nothing when that has begun.
    void prepare() override;
    // Loads the song, paused. Broken when mpv cannot be started.
    EngineOpen open(const SongOpener &opener) override;
    // Silent (with why) when a song mpv let go of, having failed while it
    // played, cannot be loaded again; otherwise it answers that the song
    // plays (a device that refuses is not reported).
    QString play() override;
    bool playing() override;
    // Stops and unloads the song.
    void stop(std::chrono::milliseconds wait) override;
    // Lets mpv's instance and the library go, without waiting for mpv to shut
    // down (unless kept started).
    void letGo() override;

private:
    // What starting mpv gave: a ready handle (and the library it came from),
    // or why there is none.
    struct Started
    {
        std::shared_ptr<const MpvLibrary> library;
        mpv_handle *mpv = nullptr;
        QString error;
    };
    // Loads libmpv (unless given) and creates and sets up an mpv handle. Runs
    // on prepare()'s worker thread or in ensureHandle().
    static Started start(std::shared_ptr<const MpvLibrary> library);
    // Makes sure there is a started mpv: an empty string, or why there is none.
    QString ensureHandle();
    // Hands the mpv handle to a thread of its own that shuts it down, and
    // forgets it. Returns that shutdown's completion, to wait on if wanted.
    // `stuck`: it is stuck on the song's file (noted in StuckFiles until done).
    std::shared_future<void> retireHandle(bool stuck = false);
    // Selects the song's audio track (opening an audio output) or none.
    void selectAudio(bool on);
    // Once the song has stopped after playing, gives its audio output back.
    void releaseAudioWhenStopped();
    // Loads the song paused and waits for the outcome: Taken when the song is
    // loaded, else the failure (in mpv's own words where it has them). A
    // failed load leaves mpv idle.
    EngineOpen load();
    // Handles the events that are queued, without waiting; returns at once
    // when mpv has queued none since the last call.
    void drainEvents();
    // Waits for one event until the deadline and handles it; false on timeout.
    bool waitEvent(double secondsLeft);
    // Waits, at most `wait`, until mpv has ended the current file and gone idle.
    void waitSettled(std::chrono::milliseconds wait);
    // Lets the song go when mpv has lost the audio output it had for it (the
    // sound server went away): mpv then neither plays it nor ends it, and
    // would report it playing for good. play() loads it again.
    void dropSongWithoutOutput();
    void handleEvent(const mpv_event &event);
    // Answers mpv's on_load hook: only our own song may be loaded, once per load.
    void answerLoadHook(std::uint64_t hookId);
    bool flag(const char *property, bool fallback);
    void setFlag(const char *property, bool value);
    // Runs an mpv command; returns mpv's error code (MPV_ERROR_UNINITIALIZED
    // when there is no mpv).
    int command(std::initializer_list<const char *> args);

    const PlayerTimeouts m_timeouts;
    const bool m_keepStarted;
    std::shared_ptr<const MpvLibrary> m_lib;
    std::future<Started> m_starting; // prepare()'s worker, until ensureHandle() takes its result
    mpv_handle *m_mpv = nullptr;
    // Set by mpv's threads when an event is queued, so that a tick with none
    // does not wait on mpv's queue at all.
    std::atomic<bool> m_eventsQueued{false};
    bool m_lost = false;   // mpv has shut down; a new handle is needed
    bool m_audioOn = true; // the song's audio track is selected in this mpv

    // The song handed to mpv: its load, and its unload. Kept up to date by
    // handleEvent(); a load starts from a fresh one.
    struct Load
    {
        bool loading = false;      // waiting for the song to be loaded or to fail
        bool hookPassed = false;   // our song has passed the on_load hook
        bool refused = false;      // the hook has refused a file
        bool ended = false;        // mpv has ended our song's entry
        bool idle = false;         // mpv has gone idle since then
        std::int64_t entryId = -1; // mpv's playlist entry of our song, once started
        QString error;             // why the load failed
    };
    // The song mpv holds, as far as the player knows. A load, and a new mpv
    // handle, start from a fresh one.
    struct Playback
    {
        bool loaded = false;    // mpv holds the song
        bool paused = true;     // "pause" as mpv last reported it (or as play() set it)
        bool playAsked = false; // play() unpaused the song; mpv has not yet reported it playing
        bool atEnd = false;     // the song has played to its end and stands there
        bool hadOutput = false; // mpv has had an audio output for it
    };

    bool m_open = false;    // a song is loaded, as far as the player is concerned
    bool m_serving = false; // open() serves the window's events while it waits
    SongOpener m_opener;    // opens the song for each load
    StuckFiles::Key m_key;  // the device and inode of the file last opened
    QByteArray m_url;       // the descriptor URL mpv was given for it
    UniqueFd m_fd;          // that descriptor, until mpv has taken it over
    Load m_load;
    Playback m_playback;
};
