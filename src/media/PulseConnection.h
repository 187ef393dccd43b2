// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>

struct pa_context;
struct pa_defer_event;
struct pa_io_event;
struct pa_mainloop_api;
struct pa_threaded_mainloop;
struct pa_time_event;

// A connection to the sound server on a thread of its own
// ("tovaro-output"), kept up for as long as the object lives: libpulse's
// asynchronous calls, which PulseAudio and PipeWire's pulse server answer
// alike. It never starts a server.
//
// Without a server it waits for the server's socket to appear (inotify on
// its folder) and connects then; a server that is no local socket, or one
// that took a connection and did not answer it within Timeouts::answer, is
// tried again every Timeouts::retry.
//
// The Listener is called on the connection's thread, with its lock held:
// connected() once the server has answered, lost() when that connection
// has failed or ended (or was never answered). Every other call is made
// either from the Listener or under lock().
class PulseConnection
{
public:
    struct Timeouts
    {
        // How long a server that took the connection has to answer it.
        std::chrono::milliseconds answer{4000};
        // The wait before a server that is no local socket, or did not
        // answer, is tried again.
        std::chrono::milliseconds retry{30000};
    };

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void connected(pa_context *context) = 0;
        virtual void lost() = 0;
    };

    PulseConnection(Listener &listener, Timeouts timeouts);
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Starts the thread and the first connection; false when libpulse has
    // no main loop to give (then nothing is ever called).
    bool start();
    // Ends the thread: the Listener is not called from here on.
    void stop();

    // The connection the server has answered, or null.
    pa_context *context() const { return m_ready ? m_context : nullptr; }

    // Holds the connection's thread while the caller works with it; false
    // (and nothing held) when it has no thread.
    bool lock();
    void unlock();

    // The local socket the server is reached on, as libpulse finds it in
    // the environment: empty when it is no local socket or is not known.
    static std::string serverSocket();

private:
    void connect();
    void drop();
    void awaitServer();
    void retryIn(std::chrono::milliseconds wait);
    void stopAwaiting();
    void socketEvent();
    void unanswered();

    Listener &m_listener;
    const Timeouts m_timeouts;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_mainloop_api *m_api = nullptr;
    bool m_running = false;
    pa_context *m_context = nullptr;
    bool m_ready = false;
    bool m_answerMissed = false; // the last connection was taken and never answered

    std::string m_socket; // where the server is awaited ("" when not a local socket)
    int m_inotify = -1;
    int m_watched = -1;    // the inotify watch, on the nearest folder of m_socket that exists
    std::string m_awaited; // the name in it that leads to the socket
    pa_io_event *m_socketEvents = nullptr;
    pa_time_event *m_retry = nullptr;
    pa_time_event *m_answerDue = nullptr;
    pa_defer_event *m_drop = nullptr; // drop(), out of libpulse's calls
    std::size_t m_soonRetries = 0;    // the next of the soon retries to wait (past the end: none)
};
