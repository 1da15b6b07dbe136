/*
 * Keeps a list of the programs connected to the sound server and whether each plays or records, on
 * a threaded main loop of its own. When a connection becomes ready it subscribes to changes and
 * lists sources, clients and streams; later events fetch or erase single entries in the same maps.
 * publish() then folds the maps into one entry per process and puts the result in snapshot_. The
 * maps belong to the loop's side, while snapshot_ and connected_ are guarded by mutex_ for callers
 * on other threads. A lost connection empties it all, and a timer tries again after a second.
 */
#include "PulseProcessWatch.h"

#include "PulseIdentity.h"
#include "PulseTeardown.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

namespace zelmor::audio {

namespace {

constexpr const char* portalAppId = "pipewire.access.portal.app_id";

// Keeps the order in which ids were first seen: a, b joined with b, c gives a, b, c.
void append(QStringList& to, const QStringList& ids) {
    for (const QString& id : ids)
        if (!to.contains(id)) to.append(id);
}

// The server hands the process id over as text. A missing value, one that is not a number, zero
// and negatives all give nullopt, and publish() then keeps that client apart from the others.
std::optional<long> pidOf(const pa_proplist* props) {
    const char* text = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text) return std::nullopt;
    bool ok = false;
    const long pid = QByteArray(text).toLong(&ok);
    return ok && pid > 0 ? std::optional<long>(pid) : std::nullopt;
}

}  // namespace

// If the loop or its thread cannot be made, loop_ stays null and the watch goes on with an empty
// snapshot. Once the thread runs, connect() needs the lock.
PulseProcessWatch::PulseProcessWatch(std::string server) : server_(std::move(server)) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, "zelmor.procs");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    connect();
    pa_threaded_mainloop_unlock(loop_);
}

PulseProcessWatch::~PulseProcessWatch() {
    pa_stream* none = nullptr;
    tearDown(loop_, context_, none, [this] {
        // Set first, so that scheduleRetry() arms no new timer during the teardown. The pending
        // timer is freed here while the loop whose api made it still exists.
        stopping_ = true;
        if (retry_) {
            pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
            retry_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        }
    });
}

// Made on the first call, on the default server, and shared by all callers until the program ends.
PulseProcessWatch& PulseProcessWatch::shared() {
    static PulseProcessWatch watch;
    return watch;
}

std::vector<AudioProcess> PulseProcessWatch::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

// True only once the first full listing is in. Until then, and after a loss, an empty snapshot
// means that nothing is known, not that no program uses sound.
bool PulseProcessWatch::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

// Loop thread, lock held, from here on.

void PulseProcessWatch::connect() {
    // An earlier context must be dropped before this, as retry() does, because the pointer is
    // overwritten.
    context_ = newOwnContext(loop_);
    if (!context_) {
        scheduleRetry();
        return;
    }
    pa_context_set_state_callback(context_, &PulseProcessWatch::contextState, this);
    // A watch never starts a sound server of its own: it waits for one.
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        scheduleRetry();
}

// The callbacks go first: disconnecting ends the context, and contextState would take that for a
// lost server and arm another retry.
void PulseProcessWatch::dropContext() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

// A failed connect can be reported both by its return value and through contextState; the check of
// retry_ keeps it to one timer. The timer fires once, 1000000 µs from now.
void PulseProcessWatch::scheduleRetry() {
    if (retry_ || stopping_) return;
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, 1000 * 1000);
    retry_ = pa_threaded_mainloop_get_api(loop_)->time_new(pa_threaded_mainloop_get_api(loop_), &when,
                                                            &PulseProcessWatch::retry, this);
}

void PulseProcessWatch::retry(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* self) {
    auto* me = static_cast<PulseProcessWatch*>(self);
    api->time_free(e);
    // Cleared before connect(), which could not arm the next timer otherwise if it fails as well.
    me->retry_ = nullptr;
    if (me->stopping_) return;
    me->dropContext();
    me->connect();
}

void PulseProcessWatch::contextState(pa_context* c, void* self) {
    auto* me = static_cast<PulseProcessWatch*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
        pa_context_set_subscribe_callback(
            c, [](pa_context* ctx, pa_subscription_event_type_t t, uint32_t index, void* data) {
                serverEvent(ctx, int(t), index, data);
            },
            me);
        // Subscribed before the lists are asked for, so that a change made while they are on their
        // way is still reported. Sources are watched for keepSource(), which tells monitors from
        // real inputs.
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                 PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SOURCE);
        if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
        me->listAll();
        return;
    }
    if (state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED) return;
    // The server is away: nothing uses it as far as we can tell.
    me->clients_.clear();
    me->playing_.clear();
    me->recording_.clear();
    me->monitors_.clear();
    // The outstanding lists died with the connection. At 0, an end mark that still arrives is
    // ignored by listed().
    me->pendingLists_ = 0;
    {
        std::lock_guard lock(me->mutex_);
        me->snapshot_.clear();
        me->connected_ = false;
    }
    // The dead context is left in place here, inside its own callback; retry() drops it later from
    // the timer.
    me->scheduleRetry();
}

// The order is that of the keys, with the portal's id first. Empty values are skipped, and an
// application id equal to the binary's name appears once.
QStringList PulseProcessWatch::idsOf(const pa_proplist* props) {
    QStringList ids;
    if (!props) return ids;
    for (const char* key : {portalAppId, PA_PROP_APPLICATION_ID, PA_PROP_APPLICATION_PROCESS_BINARY})
        if (const char* value = pa_proplist_gets(props, key); value && *value) {
            const QString id = QString::fromUtf8(value);
            if (!ids.contains(id)) ids.append(id);
        }
    return ids;
}

// Serves both full lists and questions about one object. An end mark, errors included, counts
// towards the listing only when Listing is true; for a single object that has vanished meanwhile
// nothing is kept. During a listing publish() returns at once, so the entries show up together.
template <typename Info, void (PulseProcessWatch::*Keep)(const Info&), bool Listing>
void PulseProcessWatch::reply(pa_context*, const Info* info, int eol, void* self) {
    auto* me = static_cast<PulseProcessWatch*>(self);
    if (eol == 0 && info) {
        (me->*Keep)(*info);
        me->publish();
    } else if (Listing) {
        me->listed();
    }
}

void PulseProcessWatch::keepClient(const pa_client_info& info) {
    clients_[info.index] = Client{idsOf(info.proplist), pidOf(info.proplist)};
}

// A playback stream has no source, so 0 fills that field; publish() does not read it for these
// streams.
void PulseProcessWatch::keepPlaying(const pa_sink_input_info& info) {
    playing_[info.index] = Stream{info.client, 0, info.corked != 0, idsOf(info.proplist)};
}

void PulseProcessWatch::keepRecording(const pa_source_output_info& info) {
    recording_[info.index] = Stream{info.client, info.source, info.corked != 0, idsOf(info.proplist)};
}

void PulseProcessWatch::keepSource(const pa_source_info& info) {
    // The erase matters as much as the insert: the set must follow the latest answer for an index,
    // or a real input could go on counting as a monitor.
    if (info.monitor_of_sink != PA_INVALID_INDEX) monitors_.insert(info.index);
    else monitors_.erase(info.index);
}

void PulseProcessWatch::listAll() {
    clients_.clear();
    playing_.clear();
    recording_.clear();
    monitors_.clear();
    // Sources first: the replies come in this order, so a record stream's source is known by the
    // time the stream is.
    pendingLists_ = 4;
    // There must be as many requests here as pendingLists_ was set to, or the first snapshot comes
    // too early or not at all.
    pa_operation* ops[] = {
        pa_context_get_source_info_list(context_, &reply<pa_source_info, &PulseProcessWatch::keepSource, true>, this),
        pa_context_get_client_info_list(context_, &reply<pa_client_info, &PulseProcessWatch::keepClient, true>, this),
        pa_context_get_sink_input_info_list(context_, &reply<pa_sink_input_info, &PulseProcessWatch::keepPlaying, true>,
                                            this),
        pa_context_get_source_output_info_list(
            context_, &reply<pa_source_output_info, &PulseProcessWatch::keepRecording, true>, this),
    };
    // A request that could not be sent gets no reply, so it is counted as finished here; otherwise
    // the count would stay above 0 and block publish().
    for (pa_operation* op : ops) {
        if (op) pa_operation_unref(op);
        else listed();
    }
}

void PulseProcessWatch::listed() {
    // The count goes 4, 3, 2, 1, 0, and only the last step passes on to publish the whole listing.
    if (pendingLists_ == 0 || --pendingLists_ > 0) return;
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
    }
    publish();
}

void PulseProcessWatch::serverEvent(pa_context* c, int type, uint32_t index, void* self) {
    auto* me = static_cast<PulseProcessWatch*>(self);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // A removed object can no longer be asked about, so its entry is erased by index alone. New
    // and changed objects are both fetched afresh, and the reply overwrites the entry.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        switch (facility) {
        case PA_SUBSCRIPTION_EVENT_CLIENT: me->clients_.erase(index); break;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT: me->playing_.erase(index); break;
        case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: me->recording_.erase(index); break;
        case PA_SUBSCRIPTION_EVENT_SOURCE: me->monitors_.erase(index); break;
        default: return;
        }
        me->publish();
        return;
    }
    pa_operation* op = nullptr;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_CLIENT:
        op = pa_context_get_client_info(c, index, &reply<pa_client_info, &PulseProcessWatch::keepClient, false>, me);
        break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        op = pa_context_get_sink_input_info(c, index, &reply<pa_sink_input_info, &PulseProcessWatch::keepPlaying, false>,
                                            me);
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
        op = pa_context_get_source_output_info(
            c, index, &reply<pa_source_output_info, &PulseProcessWatch::keepRecording, false>, me);
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        op = pa_context_get_source_info_by_index(c, index, &reply<pa_source_info, &PulseProcessWatch::keepSource, false>,
                                                 me);
        break;
    default: break;
    }
    if (op) pa_operation_unref(op);
}

// One entry per process: clients of one process id are one entry; a stream without a client
// (one a server module made) belongs to no program.
void PulseProcessWatch::publish() {
    // A half-finished listing would show streams whose clients are not known yet, so the old
    // snapshot stays until the lists are complete.
    if (pendingLists_ > 0) return;
    const long ownPid = long(::getpid());
    std::vector<AudioProcess> out;
    std::map<long, size_t> byKey;          // process id, or minus one minus the client index
    std::map<uint32_t, size_t> byClient;  // client index to entry
    out.reserve(clients_.size());
    for (const auto& [index, client] : clients_) {
        // Real process ids are above 0, so the two kinds of key cannot meet: client 0 without an
        // id gets -1, client 7 gets -8.
        const long key = client.pid ? *client.pid : -1 - long(index);
        // out.size() is the place the new entry will take. If the key is known, nothing is
        // inserted and at leads to the existing entry, so two clients of one process share it.
        auto [at, added] = byKey.try_emplace(key, out.size());
        if (added) {
            out.emplace_back();
            out.back().pid = client.pid.value_or(0);
            out.back().own = client.pid == ownPid;
        }
        append(out[at->second].ids, client.ids);
        byClient[index] = at->second;
    }
    for (const auto& [index, stream] : playing_) {
        const auto at = byClient.find(stream.client);
        if (at == byClient.end()) continue;
        AudioProcess& p = out[at->second];
        append(p.ids, stream.ids);
        // One running stream is enough, and a corked stream leaves the flag as it was.
        p.output = p.output || !stream.corked;
    }
    for (const auto& [index, stream] : recording_) {
        const auto at = byClient.find(stream.client);
        if (at == byClient.end()) continue;
        AudioProcess& p = out[at->second];
        append(p.ids, stream.ids);
        // Recording a monitor takes what the computer plays, not a microphone, so it does not
        // count as input.
        p.input = p.input || (!stream.corked && !monitors_.count(stream.source));
    }
    // The list is built before the lock is taken, so readers wait only for the move.
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(out);
}

}  // namespace zelmor::audio
