// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

// Keeps a laptop woken for its alarm awake with its lid closed: logind's
// block inhibitor of the lid switch's action and of the idle action
// ("idle:handle-lid-switch"). A sleep the user asks for (Suspend in a menu)
// is not held by it. Where logind refuses it (polkit) or does not answer,
// the hold is given up until it is let go and asked for again.
class LidInhibit : public QObject
{
    Q_OBJECT

public:
    LidInhibit(const QDBusConnection &system, const QString &why, int callTimeoutMs, QObject *parent = nullptr);
    // The system bus, once it answers (DesktopBuses); asks at once if held.
    void useBus(const QDBusConnection &system);

    // Holds the lid's action off or lets go. Cheap when nothing changes.
    void hold(bool on);
    bool held() const { return m_inhibitor.isValid(); }

private:
    void ask();

    QDBusConnection m_system;
    QString m_why;
    int m_timeoutMs;
    bool m_wanted = false;
    bool m_asking = false;
    QDBusUnixFileDescriptor m_inhibitor;
};
