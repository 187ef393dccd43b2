// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/OutputWatch.h"

#include "media/RingChangesFile.h"

#include <pulse/pulseaudio.h>

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

pa_volume_t percentVolume(int percent)
{
    return pa_volume_t(std::uint64_t(PA_VOLUME_NORM) * std::uint64_t(percent) / 100);
}

static_assert(RingChanges::NormalVolume == PA_VOLUME_NORM && RingChanges::MaxVolume == PA_VOLUME_MAX
    && RingChanges::MaxChannels == PA_CHANNELS_MAX);

RingChanges::Volume volumeOf(const pa_cvolume &volume)
{
    return RingChanges::Volume(volume.values, volume.values + std::min<unsigned>(volume.channels, PA_CHANNELS_MAX));
}

pa_cvolume cvolumeOf(const RingChanges::Volume &volume)
{
    pa_cvolume out{};
    out.channels = std::uint8_t(std::min<std::size_t>(volume.size(), PA_CHANNELS_MAX));
    std::copy_n(volume.begin(), out.channels, out.values);
    return out;
}

bool sameVolume(const pa_cvolume &a, const pa_cvolume &b)
{
    return RingChanges::sameVolume(volumeOf(a), volumeOf(b));
}

// The local socket the server is reached on, as libpulse finds it from the
// environment: empty when it is no local socket (or not known from there).
std::string serverSocket()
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

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    return path.substr(path.find_last_of('/') + 1);
}

// module-always-sink's stand-in when there is no output at all.
constexpr const char *NoSinkStandIn = "auto_null";

// The waits after the server's socket appeared, in case it was not yet
// accepting: one after the other, then the next event.
constexpr std::chrono::milliseconds SoonRetries[]
    = {std::chrono::milliseconds(200), std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)};

} // namespace

QString OutputWatch::mutedText()
{
    return QStringLiteral("預設輸出已靜音：鬧鐘響時會取消靜音");
}

QString OutputWatch::quietText()
{
    return QStringLiteral("預設輸出音量太小：鬧鐘響時會調高音量");
}

QString OutputWatch::unpluggedText()
{
    return QStringLiteral("預設輸出的耳機或喇叭未接上：鬧鐘會聽不到");
}

QString OutputWatch::noOutputText()
{
    return QStringLiteral("沒有聲音輸出裝置：鬧鐘會聽不到");
}

QString OutputWatch::noServerText()
{
    return QStringLiteral("沒有聲音伺服器：鬧鐘會聽不到");
}

// Everything here runs on the watch's thread, or under its lock.
struct OutputWatch::Watch
{
    // The default output as the server last reported it.
    struct Sink
    {
        std::string name;
        std::uint32_t index = PA_INVALID_INDEX;
        bool muted = false;
        pa_cvolume volume{};
        bool unplugged = false;
    };
    // An output a ring made louder: what the user had, and what the ring set.
    struct Raised
    {
        std::string name;
        bool unmuted = false; // the ring unmuted it
        bool raised = false;  // the ring raised its volume
        pa_cvolume userVolume{};
        pa_cvolume ringVolume{};
    };
    struct Restore
    {
        Watch *watch;
        Raised raised;
        bool leftover = false; // changes of a ring that ended with the program or the connection
    };

    explicit Watch(OutputWatch &owner);
    ~Watch();

    // Connects, unless connected or connecting.
    void connect();
    // The connection failed or ended: no server until the next one answers.
    void lost();
    // Waits for the server's socket to appear (or, when it is no local
    // socket, for the slow retry).
    void awaitServer();
    void retryIn(std::chrono::milliseconds wait);
    // Connected: neither the socket's folder nor a timer wakes the watch.
    void stopAwaiting();
    void socketEvent();

    // Asks the server for its default output; again when it answers, if
    // something changed meanwhile.
    void refresh();
    void queryDone();
    void publish(const QString &unheard);
    QString unheardText() const;

    void startRing();
    void endRing();
    // A change or a restore answered: once all are, the file of the ring's
    // changes follows what the ring has changed still (when settleFile).
    void answered();
    void settle();
    // The changes the ring has made, written to the file before the output
    // is changed (the file removed once there are none).
    void keepChanges();
    // At the first connection: what a ring of a program that is gone left
    // in the file.
    void readLeftover();
    // Gives the outputs in `leftover` the user's mute and volume back, each
    // that still has all the ring's values.
    void giveBackLeftover();
    void askRestore(const Raised &ring, bool leftover);
    // Runs `step` from another thread, under the watch's lock.
    void locked(void (Watch::*step)())
    {
        if (!loop)
            return;
        pa_threaded_mainloop_lock(loop);
        (this->*step)();
        pa_threaded_mainloop_unlock(loop);
    }
    // Makes the default output loud enough for the ring, once.
    void raiseForRing();
    // Puts this program's streams on the default output.
    void followDefault();
    // Asks the server for the changes the watch follows: of the outputs and
    // the default, and during a ring of the streams (a stream of the ring
    // may start where the server last put one of this program's, PipeWire
    // remembering that, rather than on the default output).
    void subscribe();

    OutputWatch &owner;
    pa_threaded_mainloop *loop = nullptr;
    pa_mainloop_api *api = nullptr;
    pa_context *context = nullptr;
    bool ready = false;

    std::string socket; // where the server is awaited ("" when not a local socket)
    int inotify = -1;
    int watched = -1;    // the inotify watch, on the nearest folder of `socket` that exists
    std::string awaited; // the name in it that leads to the socket
    pa_io_event *socketEvents = nullptr;
    pa_time_event *retry = nullptr;
    pa_defer_event *drop = nullptr;                   // lost(), out of libpulse's calls
    std::size_t soonRetries = std::size(SoonRetries); // the next of SoonRetries to wait (past the end: none)

    bool querying = false;
    bool queryAgain = false;
    bool haveSink = false;
    Sink sink;    // while haveSink
    Sink reading; // the answer coming in
    bool posted = false;
    QString postedText;

    bool ringing = false;
    std::string ringSink; // the default output the ring last found
    std::vector<Raised> raised;
    std::vector<std::unique_ptr<Restore>> restores; // asked for, not yet answered
    int pending = 0;                                // changes and restores sent, not yet answered

    RingChangesFile changesFile;
    bool leftoverRead = false;
    bool fileOurs = false;        // the file holds this program's changes, or a gone one's
    bool settleFile = false;      // the file follows `raised` once nothing is pending
    std::vector<Raised> leftover; // to be given back at the next connection
};

OutputWatch::Watch::Watch(OutputWatch &owner) : owner(owner), socket(serverSocket())
{
    loop = pa_threaded_mainloop_new();
    if (!loop)
        return;
    pa_threaded_mainloop_set_name(loop, "tovaro-output");
    api = pa_threaded_mainloop_get_api(loop);
    inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify >= 0) {
        socketEvents = api->io_new(
            api, inotify, PA_IO_EVENT_INPUT,
            [](pa_mainloop_api *, pa_io_event *, int, pa_io_event_flags_t, void *self) {
                static_cast<Watch *>(self)->socketEvent();
            },
            this);
    }
    retry = api->time_new(
        api, nullptr,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self) {
            static_cast<Watch *>(self)->connect();
        },
        this);
    drop = api->defer_new(
        api,
        [](pa_mainloop_api *api, pa_defer_event *event, void *self) {
            api->defer_enable(event, 0);
            static_cast<Watch *>(self)->lost();
        },
        this);
    api->defer_enable(drop, 0);
    pa_threaded_mainloop_lock(loop);
    if (pa_threaded_mainloop_start(loop) == 0)
        connect();
    pa_threaded_mainloop_unlock(loop);
}

OutputWatch::Watch::~Watch()
{
    if (!loop)
        return;
    // The user's output back before the program goes, if the server answers soon.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        pa_threaded_mainloop_lock(loop);
        const bool waiting = pending > 0 && ready;
        pa_threaded_mainloop_unlock(loop);
        if (!waiting || std::chrono::steady_clock::now() >= giveUp)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pa_threaded_mainloop_stop(loop);
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    if (socketEvents)
        api->io_free(socketEvents);
    if (retry)
        api->time_free(retry);
    if (drop)
        api->defer_free(drop);
    if (inotify >= 0)
        ::close(inotify);
    pa_threaded_mainloop_free(loop);
}

void OutputWatch::Watch::connect()
{
    if (context)
        return;
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tovaro");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.tovaro.Tovaro");
    context = pa_context_new_with_proplist(api, "Tovaro", properties);
    pa_proplist_free(properties);
    if (!context) {
        awaitServer();
        return;
    }
    pa_context_set_state_callback(
        context,
        [](pa_context *c, void *self) {
            Watch &watch = *static_cast<Watch *>(self);
            switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
                watch.ready = true;
                watch.stopAwaiting();
                pa_context_set_subscribe_callback(
                    c,
                    [](pa_context *, pa_subscription_event_type_t event, std::uint32_t, void *self) {
                        Watch &watch = *static_cast<Watch *>(self);
                        const int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
                        if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
                            watch.refresh();
                        else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT
                            && (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW && watch.ringing
                            && watch.haveSink)
                            watch.followDefault();
                    },
                    self);
                watch.subscribe();
                watch.refresh();
                if (!watch.leftoverRead) {
                    watch.leftoverRead = true;
                    watch.readLeftover();
                }
                watch.giveBackLeftover();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                watch.ready = false;
                watch.api->defer_enable(watch.drop, 1);
                break;
            default:
                break;
            }
        },
        this);
    // Never starts a server: the desktop's, or none.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        api->defer_enable(drop, 1);
}

void OutputWatch::Watch::lost()
{
    if (!context)
        return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
    // What was asked of the old connection is not answered.
    ready = false;
    querying = false;
    queryAgain = false;
    pending = 0;
    haveSink = false;
    // A server that comes back may have kept the ring's values (PulseAudio
    // restores a sink's last volume): they are given back then.
    for (const auto &restore : restores)
        leftover.push_back(restore->raised);
    leftover.insert(leftover.end(), raised.begin(), raised.end());
    settleFile = false;
    raised.clear();
    restores.clear();
    ringSink.clear();
    publish(noServerText());
    awaitServer();
}

void OutputWatch::Watch::awaitServer()
{
    if (socket.empty() || inotify < 0) {
        retryIn(std::chrono::seconds(RetrySeconds));
        return;
    }
    if (watched >= 0)
        ::inotify_rm_watch(inotify, watched);
    watched = -1; // (its removal's event is read and passed over)
    // The nearest folder on the socket's path that exists, watched for the
    // next name on the way to it.
    std::string folder = folderOf(socket);
    awaited = nameOf(socket);
    for (;;) {
        watched = ::inotify_add_watch(inotify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        if (watched >= 0 || errno != ENOENT || folder == "/")
            break;
        awaited = nameOf(folder);
        folder = folderOf(folder);
    }
    if (watched < 0) {
        retryIn(std::chrono::seconds(RetrySeconds));
        return;
    }
    // A socket that appeared but was not accepting yet, or that appeared
    // while the watch was being set: tried again soon, a few times.
    if (soonRetries < std::size(SoonRetries))
        retryIn(SoonRetries[soonRetries++]);
}

void OutputWatch::Watch::stopAwaiting()
{
    soonRetries = std::size(SoonRetries);
    if (retry)
        api->time_restart(retry, nullptr);
    if (watched >= 0)
        ::inotify_rm_watch(inotify, watched);
    watched = -1;
}

void OutputWatch::Watch::retryIn(std::chrono::milliseconds wait)
{
    if (!retry)
        return;
    struct timeval when
    {};
    pa_gettimeofday(&when); // the main loop counts it from now, whatever the clock does later
    pa_timeval_add(&when, pa_usec_t(wait.count()) * PA_USEC_PER_MSEC);
    api->time_restart(retry, &when);
}

void OutputWatch::Watch::socketEvent()
{
    alignas(inotify_event) char buffer[4096];
    bool appeared = false;
    for (;;) {
        const ssize_t got = ::read(inotify, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->wd == watched && event->len > 0 && awaited == event->name)
                appeared = true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (!appeared || context)
        return;
    soonRetries = 0;
    connect();
}

void OutputWatch::Watch::refresh()
{
    if (!ready)
        return;
    if (querying) {
        queryAgain = true;
        return;
    }
    querying = true;
    pa_operation_unref(pa_context_get_server_info(
        context,
        [](pa_context *c, const pa_server_info *info, void *self) {
            Watch &watch = *static_cast<Watch *>(self);
            watch.reading = {};
            if (!info || !info->default_sink_name || !*info->default_sink_name) {
                watch.haveSink = false;
                watch.queryDone();
                return;
            }
            pa_operation_unref(pa_context_get_sink_info_by_name(
                c, info->default_sink_name,
                [](pa_context *, const pa_sink_info *sink, int last, void *self) {
                    Watch &watch = *static_cast<Watch *>(self);
                    if (last < 0) { // no such output (any more)
                        watch.haveSink = false;
                        watch.queryDone();
                    } else if (last > 0) {
                        watch.haveSink = !watch.reading.name.empty();
                        watch.sink = watch.reading;
                        watch.queryDone();
                    } else if (sink) {
                        Sink &read = watch.reading;
                        read.name = sink->name ? sink->name : "";
                        read.index = sink->index;
                        read.muted = sink->mute != 0;
                        read.volume = sink->volume;
                        read.unplugged = sink->active_port && sink->active_port->available == PA_PORT_AVAILABLE_NO;
                    }
                },
                self));
        },
        this));
}

void OutputWatch::Watch::queryDone()
{
    querying = false;
    publish(unheardText());
    if (ringing && haveSink) {
        if (sink.name != ringSink) {
            ringSink = sink.name;
            followDefault();
        }
        raiseForRing();
    }
    if (queryAgain) {
        queryAgain = false;
        refresh();
    }
}

QString OutputWatch::Watch::unheardText() const
{
    if (!ready)
        return noServerText();
    if (!haveSink || sink.name == NoSinkStandIn)
        return noOutputText();
    if (sink.unplugged)
        return unpluggedText();
    if (sink.muted)
        return mutedText();
    if (pa_cvolume_max(&sink.volume) < percentVolume(QuietPercent))
        return quietText();
    return {};
}

void OutputWatch::Watch::publish(const QString &unheard)
{
    if (posted && unheard == postedText)
        return;
    posted = true;
    postedText = unheard;
    OutputWatch *to = &owner;
    QMetaObject::invokeMethod(
        &owner.m_receiver, [to, unheard] { to->deliver(unheard); }, Qt::QueuedConnection);
}

void OutputWatch::Watch::subscribe()
{
    if (!ready)
        return;
    const auto mask = PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER
        | (ringing ? PA_SUBSCRIPTION_MASK_SINK_INPUT : PA_SUBSCRIPTION_MASK_NULL);
    pa_operation_unref(pa_context_subscribe(context, pa_subscription_mask_t(mask), nullptr, nullptr));
}

void OutputWatch::Watch::startRing()
{
    if (ringing)
        return;
    ringing = true;
    subscribe();
    if (haveSink) {
        ringSink = sink.name;
        followDefault();
        raiseForRing();
    }
}

void OutputWatch::Watch::raiseForRing()
{
    if (!ready || !haveSink || pending > 0)
        return; // a restore on its way: the ring looks again when it is answered
    if (!sink.muted && pa_cvolume_max(&sink.volume) >= percentVolume(QuietPercent))
        return;
    for (const Raised &done : raised) {
        if (done.name == sink.name)
            return; // once a ring: what the user sets during it stays
    }
    Raised ring;
    ring.name = sink.name;
    ring.userVolume = sink.volume;
    ring.ringVolume = sink.volume;
    if (pa_cvolume_max(&sink.volume) < percentVolume(RingPercent))
        pa_cvolume_scale(&ring.ringVolume, percentVolume(RingPercent));
    ring.raised = !pa_cvolume_equal(&ring.ringVolume, &ring.userVolume);
    ring.unmuted = sink.muted;
    // What the user had is kept before anything is changed.
    raised.push_back(ring);
    keepChanges();
    const auto answered = [](pa_context *, int, void *self) { static_cast<Watch *>(self)->answered(); };
    if (ring.unmuted) {
        ++pending;
        pa_operation_unref(pa_context_set_sink_mute_by_name(context, ring.name.c_str(), 0, answered, this));
    }
    if (ring.raised) {
        ++pending;
        pa_operation_unref(
            pa_context_set_sink_volume_by_name(context, ring.name.c_str(), &ring.ringVolume, answered, this));
    }
}

void OutputWatch::Watch::endRing()
{
    ringing = false;
    ringSink.clear();
    subscribe();
    if (!ready) {
        raised.clear();
        return;
    }
    for (const Raised &ring : raised)
        askRestore(ring, false);
    raised.clear();
    settleFile = true;
    settle();
}

void OutputWatch::Watch::askRestore(const Raised &ring, bool leftover)
{
    restores.push_back(std::make_unique<Restore>(Restore{this, ring, leftover}));
    ++pending;
    pa_operation_unref(pa_context_get_sink_info_by_name(
        context, ring.name.c_str(),
        [](pa_context *c, const pa_sink_info *now, int last, void *data) {
            auto *restore = static_cast<Restore *>(data);
            Watch &watch = *restore->watch;
            const Raised &ring = restore->raised;
            if (last == 0 && now) {
                const auto answered = [](pa_context *, int, void *self) { static_cast<Watch *>(self)->answered(); };
                // Each as the user had it, unless the user changed it since;
                // after the program's end, only if the user changed nothing.
                RingChanges::GiveBack back;
                if (restore->leftover) {
                    back = RingChanges::giveBack(
                        {ring.name, ring.unmuted, volumeOf(ring.userVolume), volumeOf(ring.ringVolume)},
                        {now->mute != 0, volumeOf(now->volume)});
                } else {
                    back.volume = ring.raised && sameVolume(now->volume, ring.ringVolume);
                    back.mute = ring.unmuted && !now->mute;
                }
                if (back.volume) {
                    ++watch.pending;
                    pa_operation_unref(
                        pa_context_set_sink_volume_by_index(c, now->index, &ring.userVolume, answered, &watch));
                }
                if (back.mute) {
                    ++watch.pending;
                    pa_operation_unref(pa_context_set_sink_mute_by_index(c, now->index, 1, answered, &watch));
                }
                return;
            }
            std::erase_if(watch.restores, [restore](const auto &asked) { return asked.get() == restore; });
            watch.answered();
            // A ring that started meanwhile looks at the output as it is now.
            if (watch.ringing)
                watch.refresh();
        },
        restores.back().get()));
}

void OutputWatch::Watch::answered()
{
    --pending;
    settle();
}

void OutputWatch::Watch::settle()
{
    if (pending > 0 || !settleFile)
        return;
    settleFile = false;
    keepChanges();
}

void OutputWatch::Watch::keepChanges()
{
    if (raised.empty()) {
        if (fileOurs)
            changesFile.remove();
        fileOurs = false;
        return;
    }
    RingChanges::Changes changes;
    changes.pid = long(::getpid());
    for (const Raised &ring : raised)
        changes.outputs.push_back({ring.name, ring.unmuted, volumeOf(ring.userVolume), volumeOf(ring.ringVolume)});
    // Whether or not it could be kept, the ring is made loud (and a file
    // written before is removed at the ring's end all the same).
    changesFile.write(changes);
    fileOurs = true;
}

void OutputWatch::Watch::readLeftover()
{
    const RingChangesFile::Found found = changesFile.read();
    if (!found.present || (found.changes && RingChangesFile::stillRinging(found.changes->pid)))
        return;
    // The file is removed once its outputs are given back; a file the
    // program did not write (spoiled, planted) at once.
    fileOurs = true;
    if (found.changes) {
        for (const RingChanges::Output &output : found.changes->outputs) {
            Raised ring;
            ring.name = output.name;
            ring.unmuted = output.userMuted;
            ring.userVolume = cvolumeOf(output.userVolume);
            ring.ringVolume = cvolumeOf(output.ringVolume);
            ring.raised = !RingChanges::sameVolume(output.userVolume, output.ringVolume);
            leftover.push_back(ring);
        }
    }
    if (leftover.empty() && raised.empty() && !ringing)
        keepChanges();
}

void OutputWatch::Watch::giveBackLeftover()
{
    if (!ready || leftover.empty())
        return;
    for (const Raised &ring : leftover)
        askRestore(ring, true);
    leftover.clear();
    settleFile = true;
}

void OutputWatch::Watch::followDefault()
{
    // Servers that move the streams with the default output (PulseAudio 14
    // and later) have done so by now: only a stream left behind is moved,
    // so that no server is told to keep a stream where it is.
    if (!ready)
        return;
    pa_operation_unref(pa_context_get_sink_input_info_list(
        context,
        [](pa_context *c, const pa_sink_input_info *input, int last, void *self) {
            Watch &watch = *static_cast<Watch *>(self);
            if (last != 0 || !input || !watch.ringing || !watch.haveSink || input->sink == watch.sink.index)
                return;
            const char *process = pa_proplist_gets(input->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            if (process && std::strtoll(process, nullptr, 10) == ::getpid())
                pa_operation_unref(
                    pa_context_move_sink_input_by_index(c, input->index, watch.sink.index, nullptr, nullptr));
        },
        this));
}

OutputWatch::OutputWatch() : m_watch(std::make_unique<Watch>(*this))
{}

OutputWatch::~OutputWatch() = default;

void OutputWatch::deliver(const QString &unheard)
{
    if (unheard == m_unheard)
        return;
    m_unheard = unheard;
    if (changed)
        changed();
}

void OutputWatch::ringStarted()
{
    m_watch->locked(&Watch::startRing);
}

void OutputWatch::ringEnded()
{
    m_watch->locked(&Watch::endRing);
}
