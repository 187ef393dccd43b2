// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <functional>

class QObject;

// Sends a call and returns at once. `answered` runs on the caller's thread
// with the reply, or with an error message when the service is missing,
// refused or gave no answer within `timeoutMs`; never once `context` is gone.
void callLater(const QDBusConnection &connection, const QDBusMessage &call, int timeoutMs, QObject *context,
    std::function<void(const QDBusMessage &answer)> answered);
