// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A sound server of the test's own, of the kind the build's tests run on
// (kind(): PulseAudio, or PipeWire with its PulseAudio server), started by
// scripts/sound-server.sh: a null sink is its only (and so its default) sink,
// reached through a socket in a private directory. It can be killed and
// started again on the same socket, as a sound server that goes away and
// comes back. Nobody else's tests hear it or disturb it.
class SoundServer
{
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // "pulseaudio" or "pipewire": the build's choice (TOVARO_SOUND_SERVER).
    static QString kind();

    // Starts the server and waits until it plays into its null sink; false
    // (see error()) when it does not.
    bool start();
    // Kills the server at once, every process of it, as a crash would, and
    // waits until they are gone.
    void kill();
    bool isRunning() const;

    // Where clients find it: the value for PULSE_SERVER.
    QString address() const;
    // Makes this process's own clients (libmpv, parec) use it.
    void useInThisProcess() const;
    QString error() const { return m_error; }

private:
    QString file(const char *name) const;

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_error;
};
