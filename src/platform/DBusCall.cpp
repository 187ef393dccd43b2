// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DBusCall.h"

#include <QDBusPendingCallWatcher>

void callLater(const QDBusConnection &connection, const QDBusMessage &call, int timeoutMs, QObject *context,
    std::function<void(const QDBusMessage &answer)> answered)
{
    // The watcher belongs to the context: gone with it, it calls nothing.
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, answered = std::move(answered)] {
        watcher->deleteLater();
        answered(watcher->reply());
    });
}
