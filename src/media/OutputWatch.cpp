// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/OutputWatch.h"

#include "core/alarm/OutputRules.h"
#include "media/RingChangesFile.h"

#include <pulse/pulseaudio.h>

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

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

void answered(pa_context *, int, void *self);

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

QString OutputWatch::text(OutputRules::Unheard unheard)
{
    switch (unheard) {
    case OutputRules::Unheard::NoServer:
        return noServerText();
    case OutputRules::Unheard::NoOutput:
        return noOutputText();
    case OutputRules::Unheard::Unplugged:
        return unpluggedText();
    case OutputRules::Unheard::Muted:
        return mutedText();
    case OutputRules::Unheard::Quiet:
        return quietText();
    case OutputRules::Unheard::No:
        break;
    }
    return {};
}

// Everything here runs on the connection's thread, or under its lock.
struct OutputWatch::Watch : PulseConnection::Listener
{
    // The default output as the server last reported it.
    struct Sink
    {
        OutputRules::DefaultOutput output;
        std::uint32_t index = PA_INVALID_INDEX;
    };
    // A give-back asked for, until the output's state is known.
    struct Restore
    {
        Watch *watch;
        RingChanges::Output ring;
        bool leftover = false; // changes of a ring that ended with the program or the connection
    };

    Watch(OutputWatch &owner, PulseConnection::Timeouts timeouts) : owner(owner), connection(*this, timeouts) {}
    ~Watch() override;

    void connected(pa_context *context) override;
    void lost() override;

    // Asks the server for its default output; again when it answers, if
    // something changed meanwhile.
    void refresh();
    void queryDone();
    void publish(const QString &unheard);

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
    void askRestore(const RingChanges::Output &ring, bool leftover);
    // Runs `step` from another thread, under the connection's lock.
    void locked(void (Watch::*step)())
    {
        if (!connection.lock())
            return;
        (this->*step)();
        connection.unlock();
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
    PulseConnection connection;
    pa_context *context = nullptr; // while connected

    bool querying = false;
    bool queryAgain = false;
    std::optional<Sink> sink;
    Sink reading; // the answer coming in
    bool posted = false;
    QString postedText;

    bool ringing = false;
    std::string ringSink; // the default output the ring last found
    std::vector<RingChanges::Output> raised;
    std::vector<std::unique_ptr<Restore>> restores; // asked for, not yet answered
    int pending = 0;                                // changes and restores sent, not yet answered

    RingChangesFile changesFile;
    bool leftoverRead = false;
    bool fileOurs = false;                     // the file holds this program's changes, or a gone one's
    bool settleFile = false;                   // the file follows `raised` once nothing is pending
    std::vector<RingChanges::Output> leftover; // to be given back at the next connection
};

namespace {

void answered(pa_context *, int, void *self)
{
    static_cast<OutputWatch::Watch *>(self)->answered();
}

} // namespace

OutputWatch::Watch::~Watch()
{
    // The user's output back before the program goes, if the server answers soon.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (connection.lock()) {
        const bool waiting = pending > 0 && context;
        connection.unlock();
        if (!waiting || std::chrono::steady_clock::now() >= giveUp)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    connection.stop();
}

void OutputWatch::Watch::connected(pa_context *c)
{
    context = c;
    pa_context_set_subscribe_callback(
        c,
        [](pa_context *, pa_subscription_event_type_t event, std::uint32_t, void *self) {
            Watch &watch = *static_cast<Watch *>(self);
            const int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
                watch.refresh();
            else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT
                && (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW && watch.ringing
                && watch.sink)
                watch.followDefault();
        },
        this);
    subscribe();
    refresh();
    if (!leftoverRead) {
        leftoverRead = true;
        readLeftover();
    }
    giveBackLeftover();
}

void OutputWatch::Watch::lost()
{
    // What was asked of the old connection is not answered.
    context = nullptr;
    querying = false;
    queryAgain = false;
    pending = 0;
    sink.reset();
    // A server that comes back may have kept the ring's values (PulseAudio
    // restores a sink's last volume): they are given back then.
    for (const auto &restore : restores)
        leftover.push_back(restore->ring);
    leftover.insert(leftover.end(), raised.begin(), raised.end());
    settleFile = false;
    raised.clear();
    restores.clear();
    ringSink.clear();
    publish(noServerText());
}

void OutputWatch::Watch::refresh()
{
    if (!context)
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
                watch.sink.reset();
                watch.queryDone();
                return;
            }
            pa_operation_unref(pa_context_get_sink_info_by_name(
                c, info->default_sink_name,
                [](pa_context *, const pa_sink_info *sink, int last, void *self) {
                    Watch &watch = *static_cast<Watch *>(self);
                    if (last < 0) { // no such output (any more)
                        watch.sink.reset();
                        watch.queryDone();
                    } else if (last > 0) {
                        if (watch.reading.output.name.empty())
                            watch.sink.reset();
                        else
                            watch.sink = watch.reading;
                        watch.queryDone();
                    } else if (sink) {
                        OutputRules::DefaultOutput &read = watch.reading.output;
                        read.name = sink->name ? sink->name : "";
                        read.muted = sink->mute != 0;
                        read.volume = volumeOf(sink->volume);
                        read.unplugged = sink->active_port && sink->active_port->available == PA_PORT_AVAILABLE_NO;
                        watch.reading.index = sink->index;
                    }
                },
                self));
        },
        this));
}

void OutputWatch::Watch::queryDone()
{
    querying = false;
    publish(text(OutputRules::unheard(
        context != nullptr, sink ? std::optional<OutputRules::DefaultOutput>(sink->output) : std::nullopt)));
    if (ringing && sink) {
        if (sink->output.name != ringSink) {
            ringSink = sink->output.name;
            followDefault();
        }
        raiseForRing();
    }
    if (queryAgain) {
        queryAgain = false;
        refresh();
    }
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
    if (!context)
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
    if (sink) {
        ringSink = sink->output.name;
        followDefault();
        raiseForRing();
    }
}

void OutputWatch::Watch::raiseForRing()
{
    if (!context || !sink || pending > 0)
        return; // a restore on its way: the ring looks again when it is answered
    const std::optional<RingChanges::Output> ring = OutputRules::raiseForRing(sink->output, raised);
    if (!ring)
        return;
    // What the user had is kept before anything is changed.
    raised.push_back(*ring);
    keepChanges();
    if (ring->userMuted) {
        ++pending;
        pa_operation_unref(pa_context_set_sink_mute_by_name(context, ring->name.c_str(), 0, ::answered, this));
    }
    if (OutputRules::ringSetVolume(*ring)) {
        ++pending;
        const pa_cvolume volume = cvolumeOf(ring->ringVolume);
        pa_operation_unref(pa_context_set_sink_volume_by_name(context, ring->name.c_str(), &volume, ::answered, this));
    }
}

void OutputWatch::Watch::endRing()
{
    ringing = false;
    ringSink.clear();
    subscribe();
    if (!context) {
        raised.clear();
        return;
    }
    for (const RingChanges::Output &ring : raised)
        askRestore(ring, false);
    raised.clear();
    settleFile = true;
    settle();
}

void OutputWatch::Watch::askRestore(const RingChanges::Output &ring, bool leftover)
{
    restores.push_back(std::make_unique<Restore>(Restore{this, ring, leftover}));
    ++pending;
    pa_operation_unref(pa_context_get_sink_info_by_name(
        context, ring.name.c_str(),
        [](pa_context *c, const pa_sink_info *now, int last, void *data) {
            auto *restore = static_cast<Restore *>(data);
            Watch &watch = *restore->watch;
            const RingChanges::Output &ring = restore->ring;
            if (last == 0 && now) {
                const RingChanges::OutputNow state{now->mute != 0, volumeOf(now->volume)};
                const RingChanges::GiveBack back
                    = restore->leftover ? RingChanges::giveBack(ring, state) : OutputRules::giveBackAtEnd(ring, state);
                if (back.volume) {
                    ++watch.pending;
                    const pa_cvolume volume = cvolumeOf(ring.userVolume);
                    pa_operation_unref(pa_context_set_sink_volume_by_index(c, now->index, &volume, ::answered, &watch));
                }
                if (back.mute) {
                    ++watch.pending;
                    pa_operation_unref(pa_context_set_sink_mute_by_index(c, now->index, 1, ::answered, &watch));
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
    changes.outputs = raised;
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
    if (found.changes)
        leftover.insert(leftover.end(), found.changes->outputs.begin(), found.changes->outputs.end());
    if (leftover.empty() && raised.empty() && !ringing)
        keepChanges();
}

void OutputWatch::Watch::giveBackLeftover()
{
    if (!context || leftover.empty())
        return;
    for (const RingChanges::Output &ring : leftover)
        askRestore(ring, true);
    leftover.clear();
    settleFile = true;
}

void OutputWatch::Watch::followDefault()
{
    // Servers that move the streams with the default output (PulseAudio 14
    // and later) have done so by now: only a stream left behind is moved,
    // so that no server is told to keep a stream where it is.
    if (!context)
        return;
    pa_operation_unref(pa_context_get_sink_input_info_list(
        context,
        [](pa_context *c, const pa_sink_input_info *input, int last, void *self) {
            Watch &watch = *static_cast<Watch *>(self);
            if (last != 0 || !input || !watch.ringing || !watch.sink || input->sink == watch.sink->index)
                return;
            const char *process = pa_proplist_gets(input->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            if (process && std::strtoll(process, nullptr, 10) == ::getpid())
                pa_operation_unref(
                    pa_context_move_sink_input_by_index(c, input->index, watch.sink->index, nullptr, nullptr));
        },
        this));
}

OutputWatch::OutputWatch(PulseConnection::Timeouts timeouts) : m_watch(std::make_unique<Watch>(*this, timeouts))
{
    m_watch->connection.start();
}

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
