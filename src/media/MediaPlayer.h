// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/SongPlayer.h"
#include "media/Engines.h"
#include "media/PlayerTimeouts.h"
#include "media/RingLoudness.h"
#include "media/SongEngine.h"

#include <QByteArray>
#include <QString>

// The window's song player: the song's path, its opening and the file
// checks, in front of an ordered list of engines (SongEngine; the program's
// list is makeEngines()). Each song is offered to one engine after the other
// until one takes it.
//
// Promises: only a regular file is ever opened, the one that was checked,
// and the engine gets its descriptor, never its name; every wait is bounded
// (PlayerTimeouts, StuckFiles for a reader that never returns); open()
// serves the window's events other than user input while it waits, and a
// call back into the player meanwhile finds no song open. Needs: every call
// from the window's thread.
class MediaPlayer : public SongPlayer
{
public:
    explicit MediaPlayer(PlayerTimeouts timeouts = PlayerTimeouts(), PlayerEngines engines = PlayerEngines::ByFile);
    // With the engines given, in the order a song is offered to them.
    MediaPlayer(PlayerTimeouts timeouts, EngineList engines);
    ~MediaPlayer() override;

    MediaPlayer(const MediaPlayer &) = delete;
    MediaPlayer &operator=(const MediaPlayer &) = delete;

    // fileName() (SongPlayer's) is the song path, as the file system's bytes
    // (not necessarily UTF-8); open() opens what it names. A relative path is
    // taken from the working directory.

    // Gets ready for the first open(): prepares the first engine.
    void prepare() override;

    // Closes any open song (stopping it), then opens fileName() and waits
    // until it is loaded. Throws AppError when it cannot be opened; no song is
    // open afterwards and fileName() is unchanged.
    void open() override;

    // Starts the open song and returns at once (from its start when it
    // stands at its end; a playing song plays on). Throws AppError("No MCI
    // device open") when no song is open, but after a failed open() the
    // alarm tone sounds all the same. When the song's engine cannot sound it,
    // the first engine that sounds without a song does in its place, and
    // play() throws PlayRefused the first time it finds so; the player counts
    // as playing while it sounds. With no such engine, that ring is silent.
    void play() override;

    // ModePlaying while the song (or the alarm tone in its place) sounds.
    PlayerMode mode() override;

    // Stops and closes the open song (the alarm tone in its place too),
    // waiting a bounded time for its engine to let it go.
    void close() override;

    bool isOpen() const override { return m_open; }

    // Told when a play() starts a ring sounding and when that stops (close(),
    // the next open(), or mode() finding it ended). None by default; it must
    // outlive the player.
    void setLoudness(RingLoudness *loudness) { m_loudness = loudness; }

private:
    // Fails the open: no song is open, and the message names the path.
    [[noreturn]] void refuse(const QString &why);
    // Closes the open song (see close()), keeping what the engines keep.
    void closeSong();
    // Tells every engine but the open song's to let go of what it keeps.
    void letIdleEnginesGo();
    // The engines' opener: opens m_path (openSongFile()) on a thread of its
    // own, waiting until `deadline`; refuses a path or a file that is still
    // stuck, or one on a file system where too many are (StuckFiles).
    SongFile openSong(std::chrono::steady_clock::time_point deadline) const;
    // Opens `path` for reading: a regular file, looked at (O_PATH) before it
    // is opened, so that neither a FIFO nor a device is ever opened. May
    // block on a stalled file system.
    static SongFile openSongFile(const QByteArray &path);
    // Whether the alarm tone sounds in the song's place.
    bool toneSounds() const;
    // Starts the alarm tone, if there is one, from its start.
    void startTone();
    // Stops the alarm tone, if it sounds.
    void stopTone();
    // m_path for messages.
    QString shownPath() const;
    // Tells the loudness that a ring sounds, or that it no longer does.
    void ringSounds(bool sounds);

    const PlayerTimeouts m_timeouts;
    const EngineList m_engines;
    SongEngine *m_engine = nullptr; // the open song's engine
    SongEngine *m_tone = nullptr;   // the engine that sounds without a song, when it was started
    bool m_toneOn = false;          // m_tone was started in the song's place (and may sound)
    bool m_silenceReported = false; // play() has told that the open song no longer plays
    bool m_open = false;            // a song is open, as far as the program is concerned
    bool m_openFailed = false;      // the latest open() failed, and no close() came since
    bool m_opening = false;         // open() is waiting
    bool m_ringing = false;         // the loudness was told that a ring sounds
    RingLoudness *m_loudness = nullptr;
    QByteArray m_path; // the absolute local path of the open (or opening) song
};
