// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/MpvInstance.h"
#include "media/PlayerTimeouts.h"
#include "media/SongEngine.h"
#include "media/StuckFiles.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <initializer_list>

struct mpv_handle;
struct mpv_event;
class MpvLibrary;

// The engine that plays a song through libmpv (audio only), on the instance
// MpvInstance keeps. It never answers NotMine: it takes any song mpv loads.
//
// Promises: mpv is handed the song's descriptor, never its name, and loads
// nothing else (MpvSetup's options, and the on_load hook checks every file
// against that descriptor); every wait is bounded by PlayerTimeouts, and an
// instance stuck on the file is abandoned; while the song waits paused it
// holds no audio output, and playing() on a stopped song calls nothing in
// mpv. Needs: the window's thread for every call.
class MpvEngine : public SongEngine
{
public:
    // keepStarted: mpv is kept started between songs (letGo() keeps it), and
    // a fresh one is started at once after one is abandoned at a load.
    MpvEngine(PlayerTimeouts timeouts, bool keepStarted);
    ~MpvEngine() override;

    QString name() const override { return QStringLiteral("the media player"); }
    void prepare() override;
    // Broken when mpv cannot be started.
    EngineOpen open(const SongOpener &opener) override;
    // Silent (with why) when a song mpv let go of, having failed while it
    // played, cannot be loaded again; a device that refuses is not reported.
    QString play() override;
    bool playing() override;
    void stop(std::chrono::milliseconds wait) override;
    void letGo() override;

private:
    // The events, the hook and the property this engine follows, set on a
    // new instance before it loads anything.
    static void setUp(const MpvLibrary &lib, mpv_handle *mpv);
    // Makes sure there is a started mpv: an empty string, or why there is none.
    QString ensureHandle();
    mpv_handle *mpv() const { return m_instance.handle(); }
    const MpvLibrary &lib() const { return m_instance.library(); }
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
    MpvInstance m_instance;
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
    // instance, start from a fresh one.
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
