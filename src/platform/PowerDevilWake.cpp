// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PowerDevilWake.h"

#include "platform/DBusCall.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>

namespace {

QDBusMessage powerManagement(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.kde.Solid.PowerManagement"),
        QStringLiteral("/org/kde/Solid/PowerManagement"), QStringLiteral("org.kde.Solid.PowerManagement"), method);
}

} // namespace

PowerDevilWake::PowerDevilWake(const QDBusConnection &session, int callTimeoutMs, QObject *parent)
    : QObject(parent), m_session(session), m_timeoutMs(callTimeoutMs)
{
    if (m_session.isConnected())
        m_exported
            = m_session.registerObject(QString::fromLatin1(CallbackPath), this, QDBusConnection::ExportScriptableSlots);
}

void PowerDevilWake::useBus(const QDBusConnection &session)
{
    if (m_session.isConnected() || !session.isConnected())
        return;
    m_session = session;
    m_exported
        = m_session.registerObject(QString::fromLatin1(CallbackPath), this, QDBusConnection::ExportScriptableSlots);
    // Without a bus every ask failed at once: none is on its way.
    if (m_wanted) {
        m_state = State::Idle;
        ask(*m_wanted);
    }
}

PowerDevilWake::~PowerDevilWake()
{
    want(std::nullopt);
    // The answer still awaited clears what it set, then goes (with the
    // program at the latest).
    if (m_pending)
        m_pending->setParent(QCoreApplication::instance());
    if (m_exported)
        m_session.unregisterObject(QString::fromLatin1(CallbackPath));
}

void PowerDevilWake::want(std::optional<qint64> utcSeconds)
{
    // This also holds after a refusal: asking for the same moment again does not retry it.
    if (utcSeconds == m_wanted)
        return;
    m_wanted = utcSeconds;
    // A set wake-up is cleared by its cookie before another is asked for. While an answer is
    // awaited there is no cookie yet, so only the wanted moment changes and answered() settles the
    // rest.
    switch (m_state) {
    case State::Asking:
        return; // the answer sees what is wanted by then
    case State::Set:
        clear(m_cookie);
        break;
    case State::Idle:
    case State::Woke:
    case State::Failed:
        break;
    }
    m_state = State::Idle;
    if (m_wanted)
        ask(*m_wanted);
}

void PowerDevilWake::ask(qint64 utcSeconds)
{
    if (!m_session.isConnected()) {
        m_state = State::Failed;
        return;
    }
    m_state = State::Asking;
    QDBusMessage call = powerManagement(QStringLiteral("scheduleWakeup"));
    call << m_session.baseService() << QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(CallbackPath)))
         << QVariant::fromValue(qlonglong(utcSeconds)); // seconds since the epoch, signed (x)
    // The answer is awaited by an object of its own, which outlives us when
    // we are gone before it comes, so that the wake-up it set is cleared.
    auto *pending = new QObject(this);
    m_pending = pending;
    callLater(m_session, call, m_timeoutMs, pending,
        [this, pending, session = m_session, utcSeconds](const QDBusMessage &answer) {
            pending->deleteLater();
            if (pending->parent() == this) {
                m_pending = nullptr;
                answered(utcSeconds, answer);
            } else if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()) {
                clearWith(session, int(answer.arguments().constFirst().toUInt()));
            }
        });
}

void PowerDevilWake::answered(qint64 askedFor, const QDBusMessage &answer)
{
    const bool set = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty();
    if (set && m_wanted == askedFor) {
        m_cookie = int(answer.arguments().constFirst().toUInt());
        m_setBy = answer.service();
        m_state = State::Set;
        return;
    }
    if (set)
        clear(int(answer.arguments().constFirst().toUInt()));
    if (m_wanted == askedFor) {
        m_state = State::Failed;
        return;
    }
    // Another moment was asked for while this one was on its way.
    m_state = State::Idle;
    if (m_wanted)
        ask(*m_wanted);
}

void PowerDevilWake::clear(int cookie)
{
    clearWith(m_session, cookie);
}

void PowerDevilWake::clearWith(const QDBusConnection &session, int cookie)
{
    QDBusMessage call = powerManagement(QStringLiteral("clearWakeup"));
    call << cookie;
    session.send(call);
}

void PowerDevilWake::wakeupCallback(int cookie)
{
    if (calledFromDBus() && (m_setBy.isEmpty() || message().service() != m_setBy)) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the service that set the wake-up calls back."));
        return;
    }
    // It woke the computer: that wake-up is used up, nothing to clear.
    if (m_state == State::Set && cookie == m_cookie)
        m_state = State::Woke;
}
