// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UniqueFd.h"
#include "media/StuckFiles.h"

#include <QString>
#include <chrono>
#include <functional>

// The song's file as the player hands it to an engine: a descriptor reading
// the very regular file the player checked, with its device and inode; or,
// when it could not be opened, why not.
struct SongFile
{
    UniqueFd fd;
    StuckFiles::Key key;
    QString error;         // why there is no descriptor
    bool timedOut = false; // the file system did not answer in time
};

// Opens the song's file anew for an engine, each time it is called, giving up
// at `deadline`. Valid while the song is open.
using SongOpener = std::function<SongFile(std::chrono::steady_clock::time_point deadline)>;

// What an engine makes of a song it is offered.
struct EngineOpen
{
    // NotMine passes the song on to the next engine; every other answer ends
    // the search for the whole song, so no later engine is offered it.
    enum class Answer {
        Taken,    // the song is open in this engine
        NotMine,  // not a song this engine plays (`reason`: what was found, may be empty)
        Refused,  // not a song that can be played (`reason`: why)
        TimedOut, // the file did not answer in time (noted in StuckFiles)
        Broken,   // the engine cannot play anything now (`reason`: the whole message)
    };
    Answer answer = Answer::Refused;
    QString reason;
};

// One way to play songs (audio only), one of the player's ordered list
// (makeEngines()). What belongs to every song (its path, the file checks,
// which files are stuck) stays with the player: an engine sees the song only
// through the opener, a descriptor of the checked file, never its name, so
// it can claim a file by its bytes alone.
//
// Needs: every call from one thread (the window's). Promises: every answer is
// a result with its reason, nothing throws; a wait for the file is bounded
// (PlayerTimeouts), and a reader that does not come back is left to finish
// on its own, noted in StuckFiles until it does.
class SongEngine
{
public:
    // Stops and closes any song, waiting a bounded time for it.
    virtual ~SongEngine() = default;

    // A name for messages ("the media player").
    virtual QString name() const = 0;
    // Whether this engine sounds without a song (the alarm tone): it is
    // offered no song, takes any open without calling the opener, and is
    // played when the song's engine cannot sound.
    virtual bool soundsWithoutSong() const { return false; }
    // Starts, ahead of the first song, whatever this engine needs to open one
    // quickly. Called only for the first engine of the list.
    virtual void prepare() {}
    // Closes any song, then judges the song `opener` opens (calling it as
    // often as it needs the file), waiting at most the load timeout and
    // serving the window's events meanwhile (see waitForOpen).
    virtual EngineOpen open(const SongOpener &opener) = 0;
    // Starts the open song and returns at once; a song standing at its end
    // starts again from its start, a playing song plays on. An empty string
    // when it plays (or may still), else why it is silent.
    virtual QString play() = 0;
    // Whether the open song plays (until its last sound has been played).
    virtual bool playing() = 0;
    // Stops and closes the open song, waiting at most `wait` for it to let
    // go. Does nothing with no song open.
    virtual void stop(std::chrono::milliseconds wait) = 0;
    // Lets go of what the engine keeps between songs (a library, a running
    // instance), when it holds no song. An engine that is to stay ready
    // keeps what makes it so.
    virtual void letGo() {}

protected:
    SongEngine() = default;
    SongEngine(const SongEngine &) = delete;
    SongEngine &operator=(const SongEngine &) = delete;
};
