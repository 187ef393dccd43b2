// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/SoundOutput.h"
#include "media/PulseConnection.h"
#include "media/RingLoudness.h"

#include <QObject>
#include <QString>
#include <memory>

namespace OutputRules {
enum class Unheard;
}

// The sound server's default output, watched over a PulseConnection:
// whether a ring would be heard (SoundOutput, by OutputRules::unheard), and
// a ring made loud enough while it sounds (RingLoudness, by
// OutputRules::raiseForRing and giveBackAtEnd), what it changed kept in the
// RingChangesFile. Nothing is asked on a timer: the server's reports of a
// change of a sink or of the default wake it.
//
// unheard() and `changed` belong to the thread that made the watch (the
// window's): the text is handed over queued, and `changed` is called only
// when it differs from the last one. ringStarted() and ringEnded() return
// at once. Destroying the watch waits at most a second for the server to
// answer what it was asked (the user's output given back).
class OutputWatch : public SoundOutput, public RingLoudness
{
public:
    // The user's texts.
    static QString mutedText();
    static QString quietText();
    static QString unpluggedText();
    static QString noOutputText();
    static QString noServerText();
    static QString text(OutputRules::Unheard unheard);

    // Starts the watch and returns at once. unheard() is empty until the
    // server's first answer (or its absence) comes through `changed`.
    explicit OutputWatch(PulseConnection::Timeouts timeouts = {});
    ~OutputWatch() override;
    OutputWatch(const OutputWatch &) = delete;
    OutputWatch &operator=(const OutputWatch &) = delete;

    QString unheard() const override { return m_unheard; }
    void ringStarted() override;
    void ringEnded() override;

    struct Watch; // the watch thread's side

private:
    // Called queued on the owner's thread.
    void deliver(const QString &unheard);

    QObject m_receiver; // lives on the owner's thread: what is handed over goes through it
    QString m_unheard;
    std::unique_ptr<Watch> m_watch;
};
