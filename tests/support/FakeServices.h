#pragma once

// Stand-ins for what the window is given from outside: a clock set by hand,
// an error report that only records, and a file dialog answered from a script.

#include "core/alarm/Clock.h"
#include "platform/ErrorReport.h"
#include "platform/FileChooser.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

// A local time on an ordinary day.
inline LocalTime at(int hour, int minute, int second = 0)
{
    return 20000 * MsecsPerDay + hour * MsecsPerHour + minute * MsecsPerMinute + second * 1000;
}

class HandClock : public Clock
{
public:
    LocalTime now() override { return time; }
    LocalTime time = at(6, 0);
};

// Records each report it shows. While `busy` it shows none, as when another
// report's box is up; `whileShown` runs inside a shown report, as the box's
// own event loop would run timer ticks.
class RecordingReporter : public ErrorReporter
{
public:
    bool report(const QString &failure) override
    {
        if (busy)
            return false;
        reports << failure;
        if (whileShown)
            whileShown();
        return true;
    }
    QStringList reports;
    bool busy = false;
    std::function<void()> whileShown;
};

// Answers the file dialog from a script: a path confirms it, nullopt (or an
// empty script) cancels.
class ScriptedChooser : public FileChooser
{
public:
    bool execute(QWidget *) override
    {
        startNames << FileName;
        if (answers.isEmpty())
            return false;
        const std::optional<QString> answer = answers.takeFirst();
        if (!answer)
            return false;
        FileName = *answer;
        return true;
    }
    QList<std::optional<QString>> answers;
    QStringList startNames;
};
