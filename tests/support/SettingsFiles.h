// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PathParts.h"
#include "core/settings/AlarmChoices.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class IniFile;
class QTemporaryDir;

// What the tests of the settings file share.

// The section the window keeps its choices in, and its key names, as the
// table of keys has them.
inline const QString kSection = AlarmChoices::Section;
inline const QString kHour = AlarmChoices::keyName(AlarmChoices::Hours);
inline const QString kMinute = AlarmChoices::keyName(AlarmChoices::Minutes);
inline const QString kInterval = AlarmChoices::keyName(AlarmChoices::Intervals);
inline const QString kSong = AlarmChoices::keyName(AlarmChoices::Song);

// The section's line, "[<section>]" and a line feed.
QByteArray sectionLine();
// One key's line, "<key>=<value>" and a line feed.
QByteArray keyLine(const QString &key, const QByteArray &value);

// What the window saves with these choices: the hour's and the minute's
// positions, the interval in minutes and the song; every other key of the
// table as a save with no choice of it writes it.
ChoicesToSave savedChoices(int hour, int minute, int interval, const QByteArray &song);

// The lines a save of `choices` adds to a section that holds none of the
// table's keys but those named in `present`: one per key, in the table's
// order, up to (not including) the key `stopsAt` when the save ends there.
QByteArray savedLines(const ChoicesToSave &choices, const QStringList &present = {}, const QString &stopsAt = {});

// A file of tests/data/ini.
QString iniFixture(const QString &name);

// The settings path the way the program forms it: directory, then
// "/VeVazer.ini", so that a doubled separator stands before the file name.
QString formedPath(const QTemporaryDir &dir);

// A close's writes as the INI file's tests make them: the three numbers (7,
// 30, 15), then the song as it was read.
void closeSequence(IniFile &ini, const QByteArray &song);

// The failure text of a write, or an empty string when it went through.
QString writeFailure(const std::function<void()> &write);

// "Unable to write to <path>", and ": <why>" when why is given.
QString unableToWrite(const QString &path, const QString &why = QString());
// What the program says at start of a settings file at `path` (as formed)
// that it does not use, and why.
QString notUsed(const QString &path, const QString &why);
