// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A PulseAudio daemon of the test's own: a null sink is its only (and so its
// default) sink, reached through a socket in a private directory. It can be
// killed and started again on the same socket, as a sound server that goes
// away and comes back. Nobody else's tests hear it or disturb it.
class SoundServer
{
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Starts the daemon and waits until it answers; false (see error()) when it does not.
    bool start();
    // Kills the daemon at once, as a crash would, and waits until it is gone.
    void kill();
    bool isRunning() const;

    // Where clients find it: the value for PULSE_SERVER.
    QString address() const;
    // Makes this process's own clients (libmpv, parec) use it.
    void useInThisProcess() const;
    QString error() const { return m_error; }

private:
    bool answers() const;

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_error;
};
