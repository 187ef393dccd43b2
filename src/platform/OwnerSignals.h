// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

// The signals of one service on a bus, heard only from the connection that
// owns the service's well-known name now. Any process on the bus can send a
// signal with the service's path, interface and name; none of those count.
//
// The owner is asked of the bus once, without waiting (its answer due within
// callTimeoutMs), and followed through the bus's NameOwnerChanged. Each
// signal is connected with the owner's unique name, so that the match rule
// the bus gets names the sender as well as the path, interface and member:
// the bus daemon drops everyone else's signals before they reach the
// program, a flood among them. Until the owner is known, and while the name
// has no owner, none of the service's signals are heard.
class OwnerSignals : public QObject
{
    Q_OBJECT

public:
    OwnerSignals(const QDBusConnection &bus, const QString &service, int callTimeoutMs, QObject *parent = nullptr);

    // Hears the service's signal `name` of `interface` at `path` in `slot`
    // (SLOT(...)) of `receiver`, from the owner only: from the one there
    // now, and from each that takes the name after it.
    void connect(
        const QString &path, const QString &interface, const QString &name, QObject *receiver, const char *slot);

    // The owner's unique name; empty while the name has none or the bus has
    // not told yet.
    QString owner() const { return m_owner; }
    // The bus told who owns the name (or did not answer in time).
    bool known() const { return m_known; }

signals:
    // The owner is known for the first time, or another one took the name
    // (empty: it has none now). The signals are connected to it already.
    void ownerChanged(const QString &owner);

private:
    struct Wanted
    {
        QString path;
        QString interface;
        QString name;
        QPointer<QObject> receiver;
        QByteArray slot;
    };

    void follow(const QString &owner);
    void wire(const Wanted &wanted, bool on);

    QDBusConnection m_bus;
    QString m_service;
    QList<Wanted> m_wanted;
    QString m_owner;
    bool m_known = false;
};
