// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// A regular file whose reads wait for data that never comes, as a file on a
// stalled network file system does: the trace_pipe of a tracing instance of
// its own, which no one traces into. Needs root (tracefs is mounted in a
// private directory when it is not mounted already). Destroying it writes
// into the instance until every reader has let it go, then removes it.
class HangingFile
{
public:
    HangingFile();
    ~HangingFile();
    HangingFile(const HangingFile &) = delete;
    HangingFile &operator=(const HangingFile &) = delete;

    const QByteArray &path() const { return m_path; } // empty when it could not be made
    const char *error() const { return m_error.constData(); }

private:
    QTemporaryDir m_mountDir;
    QByteArray m_mounted;
    QByteArray m_instance;
    QByteArray m_path;
    QByteArray m_error;
};
