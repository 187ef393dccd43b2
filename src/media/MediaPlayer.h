#pragma once

#include "core/alarm/SongPlayer.h"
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
class SmallEngine;

// How long the player waits for mpv before it gives up on it. None of them is
// reached with a local file in working order; they only keep the window from
// hanging on a file whose reads never return (a stalled network file system).
struct PlayerTimeouts
{
    // open() gives mpv this long to load a song.
    std::chrono::milliseconds load{10000};
    // close() and a failed open give mpv this long to let go of a song.
    std::chrono::milliseconds settle{5000};
    // The player's destruction gives mpv this long to shut down.
    std::chrono::milliseconds exit{3000};
};

// Which engines the player may use.
enum class PlayerEngines {
    // The small engine (libsndfile and the sound server) for every song it
    // reads, libmpv for the rest.
    ByFile,
    // libmpv for every song.
    FallbackOnly,
};

// The window's hidden song player, with two engines behind it (audio only).
//
// Songs in the formats libsndfile reads (WAV, FLAC, Ogg Vorbis, Ogg Opus,
// MP3) play through a small engine that decodes on a thread of its own and
// holds no connection to the sound server while the song waits. Which engine
// takes a song is told by what the file is, never by its name: a song that
// libsndfile does not read (AAC/M4A, WMA, ...) goes to libmpv, which is loaded
// only then. A file that is plainly no song (empty, a program, a picture, a
// document, text) is refused with a message that says so.
//
// FileName names the song; open() loads it paused and waits until it is ready
// or has failed; play() starts it (from the start when it stands at its end)
// and returns at once; mode() tells 0 (no song open), 1 (stopped) or 2
// (playing). A song that has played to its end stays open there and reports 1.
//
// The song path is only ever a local regular file. The player opens it itself
// (without waiting on a FIFO or a device), checks that what it opened is a
// regular file, and hands mpv that descriptor, so the file checked is the file
// played. mpv is set up (MpvSetup's options) so that neither a playlist file
// nor a media container can make it open anything else (no playlists, no
// nested opens, no network protocols), and the player's on_load hook checks
// every file mpv is about to load against the descriptor handed over.
//
// A song whose reads never return cannot jam the player: the load gives up
// after a bounded time, that mpv instance is let go without waiting for it and
// a fresh one is started, so the next song opens. Destroying the player waits
// for mpv only a bounded time.
//
// All calls come from one thread (the GUI thread). open() and close() wait for
// mpv on that thread without running an event loop.
//
// What it costs while it waits, with a song for libmpv: libmpv is loaded and
// mpv started (at the first such open()); the paused song holds no
// audio output (its audio track is selected only from play() until the song
// stops), and while the song is stopped mode() answers from the pause state
// mpv reports on its own, without calling into mpv.
class MediaPlayer : public SongPlayer
{
public:
    explicit MediaPlayer(PlayerTimeouts timeouts = PlayerTimeouts(), PlayerEngines engines = PlayerEngines::ByFile);
    ~MediaPlayer() override;

    MediaPlayer(const MediaPlayer &) = delete;
    MediaPlayer &operator=(const MediaPlayer &) = delete;

    // FileName (SongPlayer's) is the song path, as the file system's bytes
    // (not necessarily UTF-8); open() opens what it names. A relative path is
    // taken from the working directory.

    // Gets ready for the first open(). The small engine needs nothing ahead,
    // and libmpv is loaded only for a song that needs it: with both engines
    // this does nothing; with libmpv alone it starts loading libmpv and
    // starting mpv on a worker thread.
    void prepare() override;

    // Closes any open song (stopping it), then opens FileName and waits until
    // it is loaded. Throws AppError when it cannot be opened; no song is open
    // afterwards and FileName is unchanged.
    void open() override;

    // Starts the open song and returns at once, the song playing on. Rewinds
    // first when the song stands at its end; leaves a playing song playing.
    // Throws AppError("No MCI device open") when no song is open. A song the
    // small engine plays whose file no longer holds sound (emptied or
    // overwritten since it was opened) stays silent; play() throws AppError
    // the first time it finds so, then stays quiet about it until the song
    // plays again.
    void play() override;

    // 0 with no song open, 1 when open and not playing, 2 while playing.
    int mode() override;

    // Closes the open song, stopping it, and waits until mpv has let it go.
    // Does nothing when no song is open.
    void close() override;

    bool isOpen() const override { return m_open; }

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
    // Starts loading libmpv and starting mpv on a worker thread, so that an
    // open() need not wait for them. Does nothing when that has begun.
    void startFallback();
    // Offers the song to the small engine: true when it took it; throws
    // AppError when the song is no song that can be played.
    bool openSmall(QString &found);
    void ensureHandle();
    // Hands the mpv handle to a thread of its own that shuts it down, and
    // forgets it. Returns that shutdown's completion, to wait on if wanted.
    // `stuck`: it is stuck on the song's file (noted in StuckFiles until done).
    std::shared_future<void> retireHandle(bool stuck = false);
    // Closes the open song (see close()), keeping libmpv.
    void closeSong();
    // With the engines chosen by file, lets libmpv's instance go unless the
    // open song is one it plays.
    void letFallbackGo();
    // Opens m_path for mpv: a regular file, opened without blocking on a FIFO
    // or a device. Returns the descriptor, or -1 with the reason in `error`.
    // Notes the file's device and inode in m_key; refuses a file that is
    // still stuck (StuckFiles).
    int openSongFile(QString &error);
    // m_path for messages.
    QString shownPath() const;
    // Selects the song's audio track (opening an audio output) or none.
    void selectAudio(bool on);
    // Once the song has stopped after playing, gives its audio output back.
    void releaseAudioWhenStopped();
    // Loads m_path paused and waits for the outcome: an empty string when the
    // song is loaded, else a description of the failure (mpv's own where it
    // has one). A failed load leaves mpv idle.
    QString load();
    // Handles the events that are queued, without waiting; returns at once
    // when mpv has queued none since the last call.
    void drainEvents();
    // Waits for one event until the deadline and handles it; false on timeout.
    bool waitEvent(double secondsLeft);
    // Waits, bounded, until mpv has ended the current file and gone idle.
    void waitSettled();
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
    const PlayerEngines m_engines;
    std::unique_ptr<SmallEngine> m_small; // the open song's engine, when it is the small one
    bool m_silenceReported = false;       // play() has told that the open song no longer plays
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

    bool m_open = false;    // a song is open, as far as the program is concerned
    bool m_opening = false; // open() is waiting
    StuckFiles::Key m_key;  // the device and inode of the file last opened
    QByteArray m_path;      // the absolute local path of the open (or opening) song
    QByteArray m_url;       // the descriptor URL mpv was given for it
    int m_fd = -1;          // that descriptor, until mpv has taken it over
    Load m_load;
    Playback m_playback;
};
