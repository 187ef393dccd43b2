// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/SongPlayer.h"
#include "media/Engines.h"
#include "media/PlayerTimeouts.h"
#include "media/RingLoudness.h"
#include "media/SongEngine.h"

#include <QByteArray>
#include <QString>

// The window's hidden song player, with a list of engines behind it (audio
// only; see SongEngine): the program's are SmallEngine, then MpvEngine, and
// the alarm tone (ToneEngine) for a ring whose song cannot sound
// (makeEngines()). Each song is offered to one engine after the other until
// one takes it: the engine is picked by what the file is, never by its name.
// The player holds what every engine shares: the song's path, its opening
// and the file checks, and tells the engines that hold no song to let go of
// what they keep.
//
// Songs in the formats libsndfile reads (WAV, FLAC, Ogg Vorbis, Ogg Opus,
// MP3, chained Ogg) play through the small engine, which decodes on a thread
// of its own and holds no connection to the sound server while the song
// waits. Any other song goes to libmpv, loaded only then, whatever its first
// bytes promise (SoundFile). A file that is plainly no song (empty, a
// program, a picture, a document, text, MPEG Layer I) is refused with a
// message that says so; one that neither engine plays, with what was found
// in it and libmpv's reason. libmpv's instance is let go as soon as the open
// song is not one it plays (refused, closed, or replaced).
//
// fileName() names the song; open() loads it paused and waits until it is
// ready or has failed; play() starts it (from the start when it stands at its
// end) and returns at once. A song that has played to its end stays open
// there, ModeStopped.
//
// The song path is only ever a local regular file: the player looks at what
// the name leads to (O_PATH) before it opens it, opens that very file for
// reading, and hands the engine the descriptor, so the file checked is the
// file played, and no FIFO or device is ever opened.
//
// A song whose path lookup, open or reads never return cannot jam the
// player: every step of the open runs off the window's thread, the open
// gives up after a bounded time (the load timeout, for all of it) and the
// stuck reader is left to finish on its own. At most one is left per file
// and StuckFiles::PerFileSystem per file system; an open of a file still
// stuck fails at once, a song on a file system in working order opens
// whatever is stuck elsewhere. Destroying the player waits for mpv only a
// bounded time.
//
// All calls come from one thread (the GUI thread). While open() waits, the
// application's events other than user input are handled (waitForOpen): the
// window paints and answers the window manager. A call back into the player
// meanwhile finds no song open (mode() 0, play() fails, close() does nothing)
// and a second open() fails.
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

    // Gets ready for the first open(): prepares the first engine (the small
    // engine needs nothing ahead, and libmpv is loaded only for a song that
    // needs it; with libmpv alone it starts loading libmpv and starting mpv
    // on a worker thread).
    void prepare() override;

    // Closes any open song (stopping it), then opens fileName() and waits
    // until it is loaded. Throws AppError when it cannot be opened; no song is
    // open afterwards and fileName() is unchanged.
    void open() override;

    // Starts the open song and returns at once, the song playing on. Rewinds
    // first when the song stands at its end; leaves a playing song playing.
    // Throws AppError("No MCI device open") when no song is open; when the
    // latest open() failed (and no close() came since), the alarm tone
    // sounds all the same. When the
    // song's engine cannot sound it (the small engine's, whose file no longer
    // holds sound: emptied or overwritten since it was opened; libmpv's, when
    // the song cannot be opened again after it failed), the alarm tone
    // (ToneEngine, the first engine that sounds without a song) sounds in its
    // place, and play() throws PlayRefused the first time it finds so, then
    // stays quiet about it until the song plays again. While the tone sounds,
    // the player is ModePlaying and play() leaves it sounding; close()
    // and the next open() stop it. With no tone among the engines, that ring
    // is silent.
    void play() override;

    // ModePlaying while the song (or the alarm tone in its place) sounds.
    PlayerMode mode() override;

    // Closes the open song, stopping it, and waits until mpv has let it go;
    // stops the alarm tone. Does nothing else when no song is open.
    void close() override;

    bool isOpen() const override { return m_open; }

    // What makes each ring loud enough (the program's OutputWatch), told
    // when a play() starts the song or the alarm tone sounding and when that
    // stops: close(), the next open(), or mode() finding it ended. None by
    // default; it must outlive the player.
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
