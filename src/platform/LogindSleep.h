// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <functional>

// Hears the computer going to sleep and coming back, from logind on the
// system bus: a delay inhibitor of sleep makes logind tell us before it
// sleeps (PrepareForSleep(true)) and wait for us a few seconds at most. We
// let go of it at once after `sleeping` has run, so a sleep is never held
// up longer than that, and take a new one when the computer is back.
class LogindSleep : public QObject
{
    Q_OBJECT

public:
    LogindSleep(const QDBusConnection &system, const QString &why, int callTimeoutMs, QObject *parent = nullptr);

    // The system bus, from now on (one that joined late).
    void useBus(const QDBusConnection &system);

    // Runs before the computer sleeps, while the inhibitor still holds it.
    std::function<void()> sleeping;
    // Runs when it is back.
    std::function<void()> woke;

    bool inhibiting() const { return m_inhibitor.isValid(); }

private slots:
    void prepareForSleep(bool start);

private:
    void inhibit();

    QDBusConnection m_system;
    QString m_why;
    int m_timeoutMs;
    bool m_asking = false;
    QDBusUnixFileDescriptor m_inhibitor;
};
