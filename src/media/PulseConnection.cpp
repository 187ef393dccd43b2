// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    return path.substr(path.find_last_of('/') + 1);
}

// The waits after the server's socket appeared, in case it was not yet
// accepting: one after the other, then the next event.
constexpr std::chrono::milliseconds SoonRetries[]
    = {std::chrono::milliseconds(200), std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)};

struct timeval inFromNow(std::chrono::milliseconds wait)
{
    struct timeval when
    {};
    pa_gettimeofday(&when); // the main loop counts it from now, whatever the clock does later
    pa_timeval_add(&when, pa_usec_t(wait.count()) * PA_USEC_PER_MSEC);
    return when;
}

} // namespace

std::string PulseConnection::serverSocket()
{
    const char *listed = std::getenv("PULSE_SERVER");
    if (listed && *listed) {
        std::istringstream servers(listed);
        std::string server;
        while (servers >> server) {
            if (server.front() == '{') { // {machine id}address: a server of this machine only
                const std::size_t end = server.find('}');
                if (end == std::string::npos)
                    continue;
                server.erase(0, end + 1);
            }
            if (server.rfind("unix:", 0) == 0)
                server.erase(0, 5);
            if (!server.empty() && server.front() == '/')
                return server;
        }
        return {};
    }
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return std::string(runtime) + "/pulse/native";
    return {};
}

PulseConnection::PulseConnection(Listener &listener, Timeouts timeouts)
    : m_listener(listener), m_timeouts(timeouts), m_socket(serverSocket()), m_soonRetries(std::size(SoonRetries))
{}

PulseConnection::~PulseConnection()
{
    stop();
    if (!m_loop)
        return;
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_socketEvents)
        m_api->io_free(m_socketEvents);
    if (m_retry)
        m_api->time_free(m_retry);
    if (m_answerDue)
        m_api->time_free(m_answerDue);
    if (m_drop)
        m_api->defer_free(m_drop);
    if (m_inotify >= 0)
        ::close(m_inotify);
    pa_threaded_mainloop_free(m_loop);
}

bool PulseConnection::start()
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    pa_threaded_mainloop_set_name(m_loop, "tovaro-output");
    m_api = pa_threaded_mainloop_get_api(m_loop);
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0) {
        m_socketEvents = m_api->io_new(
            m_api, m_inotify, PA_IO_EVENT_INPUT,
            [](pa_mainloop_api *, pa_io_event *, int, pa_io_event_flags_t, void *self) {
                static_cast<PulseConnection *>(self)->socketEvent();
            },
            this);
    }
    m_retry = m_api->time_new(
        m_api, nullptr,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self) {
            static_cast<PulseConnection *>(self)->connect();
        },
        this);
    m_answerDue = m_api->time_new(
        m_api, nullptr,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self) {
            static_cast<PulseConnection *>(self)->unanswered();
        },
        this);
    m_drop = m_api->defer_new(
        m_api,
        [](pa_mainloop_api *api, pa_defer_event *event, void *self) {
            api->defer_enable(event, 0);
            static_cast<PulseConnection *>(self)->drop();
        },
        this);
    m_api->defer_enable(m_drop, 0);
    pa_threaded_mainloop_lock(m_loop);
    m_running = pa_threaded_mainloop_start(m_loop) == 0;
    if (m_running)
        connect();
    pa_threaded_mainloop_unlock(m_loop);
    return m_running;
}

void PulseConnection::stop()
{
    if (m_running)
        pa_threaded_mainloop_stop(m_loop);
    m_running = false;
}

bool PulseConnection::lock()
{
    if (!m_running)
        return false;
    pa_threaded_mainloop_lock(m_loop);
    return true;
}

void PulseConnection::unlock()
{
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseConnection::connect()
{
    if (m_context)
        return;
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tovaro");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.tovaro.Tovaro");
    m_context = pa_context_new_with_proplist(m_api, "Tovaro", properties);
    pa_proplist_free(properties);
    if (!m_context) {
        awaitServer();
        return;
    }
    pa_context_set_state_callback(
        m_context,
        [](pa_context *c, void *self) {
            auto &connection = *static_cast<PulseConnection *>(self);
            switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
                connection.m_ready = true;
                connection.m_answerMissed = false;
                connection.m_api->time_restart(connection.m_answerDue, nullptr);
                connection.stopAwaiting();
                connection.m_listener.connected(c);
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                connection.m_ready = false;
                connection.m_api->defer_enable(connection.m_drop, 1);
                break;
            default:
                break;
            }
        },
        this);
    // libpulse waits 30 s for a server that took the connection and does
    // not answer it: the connection is given up sooner.
    const struct timeval due = inFromNow(m_timeouts.answer);
    m_api->time_restart(m_answerDue, &due);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        m_api->defer_enable(m_drop, 1);
}

void PulseConnection::unanswered()
{
    if (!m_context || m_ready)
        return;
    m_answerMissed = true;
    drop();
}

void PulseConnection::drop()
{
    if (!m_context)
        return;
    m_api->time_restart(m_answerDue, nullptr);
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    m_ready = false;
    m_listener.lost();
    awaitServer();
}

void PulseConnection::awaitServer()
{
    if (m_socket.empty() || m_inotify < 0) {
        retryIn(m_timeouts.retry);
        return;
    }
    if (m_watched >= 0)
        ::inotify_rm_watch(m_inotify, m_watched);
    m_watched = -1; // (its removal's event is read and passed over)
    // The nearest folder on the socket's path that exists, watched for the
    // next name on the way to it.
    std::string folder = folderOf(m_socket);
    m_awaited = nameOf(m_socket);
    for (;;) {
        m_watched = ::inotify_add_watch(m_inotify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        if (m_watched >= 0 || errno != ENOENT || folder == "/")
            break;
        m_awaited = nameOf(folder);
        folder = folderOf(folder);
    }
    if (m_watched < 0) {
        retryIn(m_timeouts.retry);
        return;
    }
    // A socket that appeared but was not accepting yet, or that appeared
    // while the watch was being set: tried again soon, a few times. One
    // that is there and does not answer: now and then.
    if (m_soonRetries < std::size(SoonRetries))
        retryIn(SoonRetries[m_soonRetries++]);
    else if (m_answerMissed)
        retryIn(m_timeouts.retry);
}

void PulseConnection::stopAwaiting()
{
    m_soonRetries = std::size(SoonRetries);
    if (m_retry)
        m_api->time_restart(m_retry, nullptr);
    if (m_watched >= 0)
        ::inotify_rm_watch(m_inotify, m_watched);
    m_watched = -1;
}

void PulseConnection::retryIn(std::chrono::milliseconds wait)
{
    if (!m_retry)
        return;
    const struct timeval when = inFromNow(wait);
    m_api->time_restart(m_retry, &when);
}

void PulseConnection::socketEvent()
{
    alignas(inotify_event) char buffer[4096];
    bool appeared = false;
    for (;;) {
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->wd == m_watched && event->len > 0 && m_awaited == event->name)
                appeared = true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (!appeared || m_context)
        return;
    m_soonRetries = 0;
    connect();
}
