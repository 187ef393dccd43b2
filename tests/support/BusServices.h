// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Desktop services played by a test on a PrivateBus: each takes its name on
// a connection of its own and records every call with its signature.

// Returns once every call sent so far on `connection` to each service of
// `names` has reached it (and been answered, where it answers): a Ping sent
// after them comes back only then. Serves events meanwhile; each wait is
// bounded. A name nobody holds answers at once.
void reachAll(const QDBusConnection &connection, const QStringList &names);

struct Call
{
    QString path;
    QString interface;
    QString member;
    QVariantList args; // containers read into lists and maps
    QString signature; // as sent: the service's method must take exactly this
};

// A D-Bus value as plain lists (arrays, structures), maps and basic values.
QVariant plainValue(const QVariant &value);

// A service that records every call to its path and below, and answers,
// refuses, answers later or never, as the test says.
class FakeService : public QDBusVirtualObject
{
public:
    enum class Answer { Reply, Refuse, Never, Later };

    FakeService(const PrivateBus &bus, const QString &name, const QString &path);
    ~FakeService() override;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    QList<Call> callsOf(const QString &member) const;
    QStringList members() const;
    QDBusConnection connection() const { return m_connection; }
    // Sends the answers held back (Answer::Later), in order.
    void answerHeld();

    Answer answer = Answer::Reply;
    std::function<QVariantList(const QDBusMessage &)> reply;
    QList<Call> calls;
    std::atomic_int answered = 0; // the calls answered or refused so far

private:
    QDBusConnection m_connection;
    QList<QDBusMessage> m_held;
};

// An inhibitor's descriptor as logind hands it over: the write end of a
// pipe; the read end hangs up once every copy of it is closed.
class InhibitorPipe
{
public:
    InhibitorPipe();
    ~InhibitorPipe();
    InhibitorPipe(const InhibitorPipe &) = delete;
    InhibitorPipe &operator=(const InhibitorPipe &) = delete;
    QDBusUnixFileDescriptor giveWriteEnd();
    bool held() const;

private:
    void closeWriteEnd();
    int m_fds[2] = {-1, -1};
};

// The user's service manager (org.freedesktop.systemd1 on the session
// bus), as far as a transient timer goes: it reports its Version, takes
// Subscribe, StartTransientUnit, StopUnit, ResetFailedUnit and GetUnit with
// the signatures of systemd's published interface and the properties'
// types a transient timer and service take (any other answers "no such
// method" or "invalid arguments", as systemd does), keeps each unit's state,
// and sends JobRemoved at each job's end. Below version 254 it has no
// capability to wake the system, and a WakeSystem timer fails
// ("resources").
class FakeUserManager : public QDBusVirtualObject
{
public:
    enum class Answer { Reply, Never };

    struct Unit
    {
        QString activeState;
        QString subState;
        QString result;
        QVariantMap properties;       // as given, plain
        QMap<QString, QString> types; // each property's signature
    };

    FakeUserManager(const PrivateBus &bus, int version);
    ~FakeUserManager() override;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    QList<Call> callsOf(const QString &member) const;
    QStringList members() const;
    // Sends the answers held back (`holding`), with the signals that
    // followed them, in order.
    void answerHeld();

    Answer answer = Answer::Reply;
    // The methods whose answers (and the signals after them) are held back
    // until answerHeld(); the calls themselves are carried out when they come.
    QSet<QString> holding;
    // Whether jobs end with JobRemoved (a manager that loses its signals
    // does not).
    bool endsJobs = true;
    int version;
    QList<Call> calls;
    QMap<QString, Unit> units;    // the timers loaded
    QMap<QString, Unit> services; // the services they start
    bool subscribed = false;

private:
    void send(const QDBusConnection &connection, const QDBusMessage &message, bool held);
    void unload(const QString &timer);
    QDBusMessage jobRemoved(const QString &unit, const QString &result);
    QDBusMessage startTransient(const QDBusMessage &message, QList<QDBusMessage> &followers);

    QDBusConnection m_connection;
    QList<QDBusMessage> m_held;
    uint m_jobs = 0;
};

// logind on the system bus with a laptop's lid: Inhibit(ssss) hands over a
// real descriptor per inhibitor and keeps what it holds off; a block on the
// lid switch may be refused, as polkit does for some users.
class FakeLogind : public QDBusVirtualObject
{
public:
    struct Inhibitor
    {
        QString what;
        QString who;
        QString why;
        QString mode;
        std::shared_ptr<InhibitorPipe> pipe;
    };

    explicit FakeLogind(const PrivateBus &bus);
    ~FakeLogind() override;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    // Whether a held block inhibitor keeps this off ("sleep",
    // "handle-lid-switch", "idle").
    bool blocked(const QString &what) const;
    // The inhibitors asked for in this mode, held or let go.
    QList<Inhibitor> inhibitorsIn(const QString &mode) const;
    void sendPrepareForSleep(bool start);
    QList<Call> callsOf(const QString &member) const;

    bool refusesBlock = false;
    bool answers = true;
    QList<Call> calls;
    QList<Inhibitor> inhibitors;

private:
    QDBusConnection m_connection;
};
