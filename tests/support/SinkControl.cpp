// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SinkControl.h"

#include <QProcess>
#include <QRegularExpression>

QByteArray pactl(const QStringList &arguments)
{
    QProcess run;
    run.start(QStringLiteral("pactl"), arguments);
    if (!run.waitForFinished(5000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        qWarning("pactl %s: %s", qPrintable(arguments.join(' ')), run.readAllStandardError().constData());
        return {};
    }
    QByteArray out = run.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

bool setSink(const QString &sink, bool muted, const QString &volume)
{
    return !pactl(QStringList{QStringLiteral("set-sink-volume"), sink} + volume.split(' ')).isNull()
        && !pactl({QStringLiteral("set-sink-mute"), sink, muted ? QStringLiteral("1") : QStringLiteral("0")}).isNull();
}

bool sinkMuted(const QString &sink)
{
    return pactl({QStringLiteral("get-sink-mute"), sink}).contains("yes");
}

QList<int> sinkVolume(const QString &sink)
{
    const QString out = QString::fromUtf8(pactl({QStringLiteral("get-sink-volume"), sink}).split('\n').value(0));
    QList<int> percents;
    static const QRegularExpression percent(QStringLiteral("(\\d+)%"));
    for (auto match = percent.globalMatch(out); match.hasNext();)
        percents << match.next().captured(1).toInt();
    return percents;
}
