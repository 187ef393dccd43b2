// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopBuses.h"

#include "core/UniqueFd.h"
#include "platform/BusProbe.h"

#include <QFileInfo>
#include <QList>
#include <QPair>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Names no bus, and says so at once: libdbus knows no such transport.
constexpr char NoBusAddress[] = "tovaro-hidden-unanswered:";

QString connectionName(const char *which)
{
    static std::atomic<int> made{0};
    return QStringLiteral("tovaro-%1-%2").arg(QLatin1String(which)).arg(++made);
}

} // namespace

// What the asking thread and the owner share: the thread holds it to the end,
// and hands the connection over only while the owner has not stopped.
struct DesktopBuses::Bus
{
    std::mutex mutex;
    std::condition_variable settled;
    bool asking = true;   // the bus has neither answered nor been found absent yet
    bool stopped = false; // the owner hands nothing more
    std::optional<QDBusConnection> connection;
    QList<QPair<QObject *, Joined>> waiting;
    UniqueFd stopRead;
    UniqueFd stopWrite;

    // With the mutex held.
    void handTo(QObject *context, const Joined &joined)
    {
        QMetaObject::invokeMethod(
            context, [joined, bus = *connection] { joined(bus); }, Qt::QueuedConnection);
    }

    void listen(QObject *context, Joined joined)
    {
        const std::lock_guard lock(mutex);
        if (stopped)
            return;
        if (connection)
            handTo(context, joined);
        else
            waiting.append({context, std::move(joined)});
    }
};

DesktopBuses::Addresses DesktopBuses::fromEnvironment()
{
    Addresses found;
    found.session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (found.session.isEmpty()) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && QFileInfo::exists(QFile::decodeName(runtime + "/bus")))
            found.session = "unix:path=" + (runtime + "/bus").toPercentEncoding("/*", "~");
    }
    found.system = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (found.system.isEmpty())
        found.system = "unix:path=/run/dbus/system_bus_socket";
    return found;
}

DesktopBuses::DesktopBuses(const Addresses &addresses, bool keepQtOff)
{
    const auto start = [](const QByteArray &address, const char *which) {
        auto bus = std::make_shared<Bus>();
        int fds[2];
        if (address.isEmpty() || ::pipe2(fds, O_CLOEXEC) != 0) {
            bus->asking = false;
            return bus;
        }
        bus->stopRead.reset(fds[0]);
        bus->stopWrite.reset(fds[1]);
        try {
            std::thread([bus, address, name = connectionName(which)] { join(bus, address, name); }).detach();
        } catch (const std::system_error &) {
            bus->asking = false; // no thread to spare: no bus, as with none
        }
        return bus;
    };
    m_session = start(addresses.session, "session");
    m_system = start(addresses.system, "system");
    if (!keepQtOff)
        return;
    std::unique_lock lock(m_session->mutex);
    if (!m_session->settled.wait_for(
            lock, std::chrono::milliseconds(QtSessionWaitMs), [this] { return !m_session->asking; }))
        qputenv("DBUS_SESSION_BUS_ADDRESS", NoBusAddress);
}

DesktopBuses::~DesktopBuses()
{
    stop();
}

void DesktopBuses::stop()
{
    for (const std::shared_ptr<Bus> &bus : {m_session, m_system}) {
        const std::lock_guard lock(bus->mutex);
        bus->stopped = true;
        bus->waiting.clear();
        if (bus->stopWrite.get() >= 0)
            (void)!::write(bus->stopWrite.get(), "", 1);
    }
}

void DesktopBuses::onSession(QObject *context, Joined joined)
{
    m_session->listen(context, std::move(joined));
}

void DesktopBuses::onSystem(QObject *context, Joined joined)
{
    m_system->listen(context, std::move(joined));
}

// On the bus's own thread: asks, and connects once it answered.
void DesktopBuses::join(const std::shared_ptr<Bus> &bus, const QByteArray &address, const QString &name)
{
    const BusReply reply = askBus(address, bus->stopRead.get());
    {
        const std::lock_guard lock(bus->mutex);
        bus->asking = false;
        bus->settled.notify_all();
        if (reply != BusReply::Answers || bus->stopped)
            return;
    }
    // It answered: libdbus's connect and hello are a moment's work now.
    const QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(address), name);
    const std::lock_guard lock(bus->mutex);
    if (!connection.isConnected() || bus->stopped)
        return;
    bus->connection = connection;
    for (const auto &[context, joined] : std::as_const(bus->waiting))
        bus->handTo(context, joined);
    bus->waiting.clear();
}
