// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The sound server's outputs as the user sets them and reads them back,
// with pactl on the server PULSE_SERVER names (SoundServer::useInThisProcess).

// pactl's output, or a null array when it failed (said with qWarning).
QByteArray pactl(const QStringList &arguments);

// Sets the sink's mute and its volume: one for all channels, or one each
// ("5% 60%").
bool setSink(const QString &sink, bool muted, const QString &volume);
inline bool setDefaultSink(bool muted, const QString &volume)
{
    return setSink(QStringLiteral("@DEFAULT_SINK@"), muted, volume);
}

bool sinkMuted(const QString &sink = QStringLiteral("@DEFAULT_SINK@"));
// The volume of each of the sink's channels, in percent.
QList<int> sinkVolume(const QString &sink = QStringLiteral("@DEFAULT_SINK@"));
