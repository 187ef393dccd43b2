// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A desktop's notification server of the test's own (the service
// org.freedesktop.Notifications), on a connection to a test's bus
// (PrivateBus::connect). It shows nothing: it records each Notify and
// CloseNotification with its arguments, answers Notify with the notice's id
// (or, as asked, later or never), and sends the signals a desktop sends
// when the user presses an action or closes a notice.
class NotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice
    {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
        uint id; // the id it was given
    };
    // How Notify is answered: at once, once the test releases the answers
    // (releaseAnswers), or never.
    enum class Answers { AtOnce, Held, Never };

    explicit NotificationServer(QDBusConnection bus);
    ~NotificationServer() override;

    // Takes the service's name on the bus; false when that fails.
    bool start();

    Answers answers = Answers::AtOnce;
    // Sends the answers held so far.
    void releaseAnswers();

    // What the desktop sends: an action pressed, a notice closed (reason 2:
    // by the user).
    void pressAction(uint id, const QString &action);
    void closeByUser(uint id);

    QList<Notice> notified;
    QList<uint> closed; // the ids asked to close

    // The urgency hint of a notice (-1 when it has none, or not as a byte).
    static int urgencyOf(const Notice &notice);

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

private:
    QDBusConnection m_bus;
    uint m_lastId = 0;
    QList<QDBusMessage> m_held;
};
