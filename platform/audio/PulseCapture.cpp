#include "PulseCapture.h"

#include "AudioError.h"
#include "HostClock.h"
#include "PulseIdentity.h"
#include "PulseTeardown.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

namespace zelmor::audio {

namespace {

// The loops of the starts under way, so that stopAll can wake them. Each loop's lock is taken
// only while `startsLock` is held, never the other way round.
std::mutex startsLock;
std::set<pa_threaded_mainloop*> starting;
std::atomic<bool> allStopped{false};

bool enter(pa_threaded_mainloop* loop) {
    std::lock_guard lock(startsLock);
    if (allStopped) return false;
    starting.insert(loop);
    return true;
}

void leave(pa_threaded_mainloop* loop) {
    std::lock_guard lock(startsLock);
    starting.erase(loop);
}

// A read that comes this long after the one before it follows a stall of the reader: what it
// reads is a backlog.
constexpr double readGap = 0.5;
// Lost time below this is within the jitter of the server's figures; the writer's own tolerance
// for holes is larger still.
constexpr double smallestLoss = 0.02;

const std::string quitting = "Звуковой поток не открыт: программа закрывается";

void wake(pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// Waits on the loop (lock held) until `done` says so, the connection is lost, or the operation (if
// any) has ended: when the connection drops, libpulse cancels a request in flight without ever
// calling its callback.
template <typename Done>
void waitFor(pa_threaded_mainloop* loop, pa_context* context, Done done, pa_operation* op = nullptr) {
    if (op) pa_operation_set_state_callback(op, &wake, loop);
    while (!done() && !allStopped && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) &&
           (!op || pa_operation_get_state(op) == PA_OPERATION_RUNNING))
        pa_threaded_mainloop_wait(loop);
    if (op) pa_operation_set_state_callback(op, nullptr, nullptr);
}

struct SourceQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool found = false;
    bool monitor = false;
    pa_sample_spec spec{};
    std::string name;
    std::string description;
};

void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<SourceQuery*>(data);
    if (eol == 0 && info) {
        q->found = true;
        q->spec = info->sample_spec;
        q->name = info->name ? info->name : "";
        q->description = info->description ? info->description : "";
        q->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        return;
    }
    q->done = true;
    pa_threaded_mainloop_signal(q->loop, 0);
}

struct ServerQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    std::string source;
    std::string sink;
};

void serverInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<ServerQuery*>(data);
    if (info) {
        q->source = info->default_source_name ? info->default_source_name : "";
        q->sink = info->default_sink_name ? info->default_sink_name : "";
    }
    q->done = true;
    pa_threaded_mainloop_signal(q->loop, 0);
}

}  // namespace

PulseCapture::~PulseCapture() { stop(); }

void PulseCapture::stopAll() {
    std::lock_guard lock(startsLock);
    allStopped = true;
    for (pa_threaded_mainloop* loop : starting) {
        pa_threaded_mainloop_lock(loop);
        pa_threaded_mainloop_signal(loop, 0);
        pa_threaded_mainloop_unlock(loop);
    }
}

void PulseCapture::start(const CaptureOptions& options, Handler handler, EventHandler onEvent) {
    stop();
    reset(options, std::move(handler), std::move(onEvent));
    startLoop();
    pa_threaded_mainloop_lock(loop_);
    connectServer();
    const Source source = findSource();
    openStream();
    watchServer(source);
    started_ = true;
    pa_threaded_mainloop_unlock(loop_);
    leave(loop_);
}

void PulseCapture::reset(const CaptureOptions& options, Handler handler, EventHandler onEvent) {
    options_ = options;
    handler_ = std::move(handler);
    onEvent_ = std::move(onEvent);
    stopping_ = false;
    started_ = false;
    failedReported_ = false;
    consumed_ = 0;
    readAt_ = 0;
    wokeAt_ = 0;
    asking_ = false;
    hole_.reset();
    dropped_ = 0;
    lastData_ = 0;
    held_ = false;
    device_.clear();
    description_.clear();
}

void PulseCapture::fail(AudioStep step, int code, const std::string& what) {
    const std::string text = what + " (" + serverErrorText(code) + ")";
    if (loop_) pa_threaded_mainloop_unlock(loop_);
    stop();
    throw AudioError(step, code, text);
}

void PulseCapture::failIfQuitting() {
    if (allStopped) fail(AudioStep::device, PA_ERR_KILLED, quitting);
}

bool PulseCapture::connected() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

void PulseCapture::failIfLost() {
    if (!connected()) fail(AudioStep::device, pa_context_errno(context_), "Звуковой сервер недоступен");
}

bool PulseCapture::streaming() const { return pa_stream_get_state(stream_) == PA_STREAM_READY; }

// The loop, its context and its thread; the loop is counted among the starts that stopAll wakes.
void PulseCapture::startLoop() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw AudioError(AudioStep::device, PA_ERR_INTERNAL, "Звуковой поток не создан");
    if (!options_.threadName.empty()) pa_threaded_mainloop_set_name(loop_, options_.threadName.substr(0, 15).c_str());
    context_ = newOwnContext(loop_);
    if (!context_) {
        stop();
        throw AudioError(AudioStep::device, PA_ERR_INTERNAL, "Звуковой сервер недоступен");
    }
    pa_context_set_state_callback(context_, &PulseCapture::contextState, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        stop();
        throw AudioError(AudioStep::device, PA_ERR_INTERNAL, "Звуковой поток не запустился");
    }
    if (!enter(loop_)) {
        stop();
        throw AudioError(AudioStep::device, PA_ERR_KILLED, quitting);
    }
}

void PulseCapture::connectServer() {
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) failIfLost();
    waitFor(loop_, context_, [this] { return connected(); });
    failIfQuitting();
    failIfLost();
}

// The device and its format; sets the stream's rate and channels, and whether it starts held.
PulseCapture::Source PulseCapture::findSource() {
    const std::string device = options_.device.empty() ? std::string("@DEFAULT_SOURCE@") : options_.device;
    SourceQuery query;
    query.loop = loop_;
    if (pa_operation* op = pa_context_get_source_info_by_name(context_, device.c_str(), &sourceInfo, &query)) {
        waitFor(loop_, context_, [&] { return query.done; }, op);
        pa_operation_unref(op);
    }
    failIfQuitting();
    failIfLost();
    if (!query.found) fail(AudioStep::format, PA_ERR_NOENTITY, "Звуковое устройство не найдено");
    if (options_.avoidMonitors && query.monitor) {
        if (options_.defaultIsChosen || options_.chosenMonitors.count(query.name)) options_.chosenMonitors.insert(query.name);
        else held_ = true;
    }
    rate_ = options_.rate > 0 ? options_.rate : int(query.spec.rate);
    channels_ = options_.channels > 0 ? options_.channels : int(query.spec.channels);
    if (rate_ <= 0 || channels_ <= 0 || channels_ > int(PA_CHANNELS_MAX))
        fail(AudioStep::format, PA_ERR_NOTSUPPORTED, "У звукового устройства нет формата");
    clock_ = CaptureClock(rate_);
    return Source{query.name, query.description};
}

void PulseCapture::openStream() {
    pa_sample_spec spec{PA_SAMPLE_S16NE, uint32_t(rate_), uint8_t(channels_)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    const std::string name = options_.streamName.empty() ? std::string("Zelmor") : options_.streamName;
    stream_ = pa_stream_new(context_, name.c_str(), &spec, &map);
    if (!stream_) fail(AudioStep::makeStream, pa_context_errno(context_), "Звуковой поток не создан");
    pa_stream_set_state_callback(stream_, &PulseCapture::streamState, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::streamRead, this);
    pa_stream_set_moved_callback(stream_, &PulseCapture::streamMoved, this);
    pa_stream_set_suspended_callback(stream_, &PulseCapture::streamSuspended, this);

    pa_buffer_attr attr;
    attr.maxlength = options_.bufferBytes > 0 ? uint32_t(options_.bufferBytes) : uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(options_.fragmentFrames) * uint32_t(pa_frame_size(&spec));
    const auto flags = PA_STREAM_ADJUST_LATENCY;
    // The default source is asked for by no name, so that the server moves the stream along when
    // the default changes.
    if (pa_stream_connect_record(stream_, options_.device.empty() ? nullptr : options_.device.c_str(), &attr, flags) < 0)
        fail(AudioStep::connect, pa_context_errno(context_), "Звуковой поток не подключился");
    waitFor(loop_, context_, [this] { return streaming() || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); });
    failIfQuitting();
    failIfLost();
    if (!streaming()) fail(AudioStep::start, pa_context_errno(context_), "Звуковой поток не запустился");
    // Half the server's buffer: a shorter stall cannot have filled it.
    if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_))
        stallAfter_ = std::max(readGap, double(got->maxlength) / double(pa_bytes_per_second(&spec)) / 2);
}

// Device changes: the defaults, remembered so that a change can be told from a repeat.
void PulseCapture::watchServer(const Source& source) {
    ServerQuery server;
    server.loop = loop_;
    if (pa_operation* op = pa_context_get_server_info(context_, &serverInfo, &server)) {
        waitFor(loop_, context_, [&] { return server.done; }, op);
        pa_operation_unref(op);
    }
    failIfQuitting();
    // A failure before this point is never reported as an event: it ends the start instead.
    failIfLost();
    if (!streaming()) fail(AudioStep::start, pa_context_errno(context_), "Звуковой поток не запустился");
    defaultSource_ = server.source;
    defaultSink_ = server.sink;
    if (const char* on = pa_stream_get_device_name(stream_)) device_ = on;
    if (source.name == device_) description_ = source.description;
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* self) {
            serverEvent(c, unsigned(t), idx, self);
        },
        this);
    if (pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseCapture::stop() {
    if (loop_) leave(loop_);
    tearDown(loop_, context_, stream_, [this] {
        stopping_ = true;
        if (stream_) pa_stream_set_read_callback(stream_, nullptr, nullptr);
    });
    // No answer comes any more: the connection is gone.
    judgements_.clear();
    waiting_.clear();
}

bool PulseCapture::running() const {
    if (!loop_) return false;
    pa_threaded_mainloop_lock(loop_);
    const bool ok = context_ && stream_ && pa_context_get_state(context_) == PA_CONTEXT_READY &&
                    pa_stream_get_state(stream_) == PA_STREAM_READY;
    pa_threaded_mainloop_unlock(loop_);
    return ok;
}

std::string PulseCapture::deviceName() const {
    if (!loop_) return {};
    pa_threaded_mainloop_lock(loop_);
    std::string name;
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY)
        if (const char* n = pa_stream_get_device_name(stream_)) name = n;
    pa_threaded_mainloop_unlock(loop_);
    return name;
}

bool PulseCapture::held() const {
    if (!loop_) return false;
    pa_threaded_mainloop_lock(loop_);
    const bool held = held_;
    pa_threaded_mainloop_unlock(loop_);
    return held;
}

std::set<std::string> PulseCapture::chosenMonitors() const {
    if (!loop_) return options_.chosenMonitors;
    pa_threaded_mainloop_lock(loop_);
    std::set<std::string> names = options_.chosenMonitors;
    pa_threaded_mainloop_unlock(loop_);
    return names;
}

void PulseCapture::emit(CaptureEvent event, const std::string& detail) {
    // Failures while starting are thrown by start() itself.
    if (stopping_ || !started_) return;
    if (event == CaptureEvent::Failed) {
        if (failedReported_) return;
        failedReported_ = true;
    }
    if (onEvent_) onEvent_(event, detail);
}

void PulseCapture::contextState(pa_context* c, void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    const auto s = pa_context_get_state(c);
    if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED)
        me->emit(CaptureEvent::Failed, "звуковой сервер пропал: " + serverErrorText(pa_context_errno(c)));
    pa_threaded_mainloop_signal(me->loop_, 0);
}

void PulseCapture::streamState(pa_stream* s, void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    const auto st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)
        me->emit(CaptureEvent::Failed, "звуковой поток закрыт: " + serverErrorText(pa_context_errno(me->context_)));
    pa_threaded_mainloop_signal(me->loop_, 0);
}

void PulseCapture::streamMoved(pa_stream* s, void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    me->clock_.moved();
    const char* name = pa_stream_get_device_name(s);
    const std::string to = name ? name : "";
    me->emit(CaptureEvent::Moved, to);
    if (!me->stopping_) {
        if (me->options_.avoidMonitors) me->judgeMove(me->device_, to);
        else if (me->options_.followDefaultSink) me->judgeOutput(to);
    }
    me->device_ = to;
}

// A capture of the default sink's monitor that the server moved elsewhere (when the default
// source changes, the server takes along the streams on the old one, wherever they asked to be,
// and a microphone plugged in again became the other side's track) holds its buffers and goes
// back to the monitor.
void PulseCapture::judgeOutput(const std::string& to) {
    auto j = std::make_unique<Judgement>();
    j->capture = this;
    j->seq = ++judgementSeq_;
    j->to = to;
    if (pa_operation* op = pa_context_get_sink_info_by_name(context_, "@DEFAULT_SINK@", &PulseCapture::judgedOutput, j.get())) {
        pa_operation_unref(op);
        judgements_.push_back(std::move(j));
    } else {
        decide(true);
    }
}

void PulseCapture::judgedOutput(pa_context* c, const pa_sink_info* info, int eol, void* data) {
    auto* j = static_cast<Judgement*>(data);
    if (eol == 0 && info) {
        j->found = info->monitor_source_name != nullptr;
        if (j->found) j->from = info->monitor_source_name;
        return;
    }
    PulseCapture* me = j->capture;
    const bool right = j->found && j->from == j->to;
    if (!right && j->found && me->stream_ && j->seq == me->judgementSeq_ && !me->stopping_)
        if (pa_operation* move = pa_context_move_source_output_by_name(c, pa_stream_get_index(me->stream_), j->from.c_str(), nullptr, nullptr))
            pa_operation_unref(move);
    me->settle(j, !right);
}

// Until the server has said what the stream is on now, its buffers wait: a monitor's sound must
// not reach the track, and a real input's must not be lost.
void PulseCapture::judgeMove(const std::string& from, const std::string& to) {
    auto j = std::make_unique<Judgement>();
    j->capture = this;
    j->seq = ++judgementSeq_;
    j->from = from;
    j->to = to;
    if (pa_operation* op = pa_context_get_source_info_by_name(context_, to.c_str(), &PulseCapture::judged, j.get())) {
        pa_operation_unref(op);
        judgements_.push_back(std::move(j));
    } else {
        decide(true);
    }
}

void PulseCapture::judged(pa_context* c, const pa_source_info* info, int eol, void* data) {
    auto* j = static_cast<Judgement*>(data);
    if (eol == 0 && info) {
        j->found = true;
        j->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        return;
    }
    PulseCapture* me = j->capture;
    if (!j->askedFrom) {
        if (!j->found) return me->settle(j, true);
        if (!j->monitor || me->options_.chosenMonitors.count(j->to)) return me->settle(j, false);
        // A monitor nobody chose yet: the user's choice if the device the stream was on is still
        // there, else the server's fallback for a device that went.
        j->askedFrom = true;
        j->found = false;
        if (!j->from.empty())
            if (pa_operation* op = pa_context_get_source_info_by_name(c, j->from.c_str(), &PulseCapture::judged, j)) {
                pa_operation_unref(op);
                return;
            }
        return me->settle(j, true);
    }
    if (j->found && j->seq == me->judgementSeq_) me->options_.chosenMonitors.insert(j->to);
    me->settle(j, !j->found);
}

// Only the latest move's judgement decides; the buffers go on once none is left to answer.
void PulseCapture::settle(const Judgement* j, bool hold) {
    if (j->seq == judgementSeq_ && !stopping_) decide(hold);
    judgements_.remove_if([&](const auto& p) { return p.get() == j; });
    if (!judgements_.empty() || held_ || stopping_) return;
    std::vector<std::pair<AudioBuffer, double>> waited;
    waited.swap(waiting_);
    for (const auto& [buffer, time] : waited)
        if (handler_) handler_(buffer, time);
}

void PulseCapture::decide(bool hold) {
    if (hold) {
        waiting_.clear();
        if (!held_) {
            held_ = true;
            emit(CaptureEvent::Held, device_);
        }
    } else if (held_) {
        // What came while held is dropped; the sound after it begins a new count.
        held_ = false;
        waiting_.clear();
        clock_.restart();
        emit(CaptureEvent::Released, device_);
    }
}

void PulseCapture::streamSuspended(pa_stream* s, void* self) {
    // No frames come while the device sleeps: the buffers after it begin a new count.
    static_cast<PulseCapture*>(self)->clock_.restart();
    static_cast<PulseCapture*>(self)->emit(pa_stream_is_suspended(s) ? CaptureEvent::Suspended : CaptureEvent::Resumed, "");
}

void PulseCapture::serverEvent(pa_context* c, unsigned type, unsigned, void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    pa_operation* op = pa_context_get_server_info(
        c,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* cap = static_cast<PulseCapture*>(data);
            if (!info || cap->stopping_) return;
            const std::string source = info->default_source_name ? info->default_source_name : "";
            const std::string sink = info->default_sink_name ? info->default_sink_name : "";
            const bool sinkChanged = sink != cap->defaultSink_;
            if (source == cap->defaultSource_ && !sinkChanged) return;
            cap->defaultSource_ = source;
            cap->defaultSink_ = sink;
            cap->emit(CaptureEvent::DefaultChanged, sinkChanged ? sink : source);
            if (sinkChanged && cap->options_.followDefaultSink) cap->followDefault();
        },
        me);
    if (op) pa_operation_unref(op);
}

// Keeps a capture of the default sink's monitor on the sink that is the default now, as a tap of
// everything the computer plays would.
void PulseCapture::followDefault() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY || defaultSink_.empty()) return;
    pa_operation* op = pa_context_get_sink_info_by_name(
        context_, defaultSink_.c_str(),
        [](pa_context* c, const pa_sink_info* info, int eol, void* data) {
            auto* cap = static_cast<PulseCapture*>(data);
            if (eol != 0 || !info || !info->monitor_source_name || cap->stopping_ || !cap->stream_) return;
            const char* now = pa_stream_get_device_name(cap->stream_);
            if (now && std::string(now) == info->monitor_source_name) return;
            if (pa_operation* move = pa_context_move_source_output_by_name(
                    c, pa_stream_get_index(cap->stream_), info->monitor_source_name, nullptr, nullptr))
                pa_operation_unref(move);
        },
        this);
    if (op) pa_operation_unref(op);
}

void PulseCapture::streamRead(pa_stream* s, size_t, void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    const size_t frameBytes = sizeof(int16_t) * size_t(me->channels_);
    while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        // Measured from one piece to the next: a handler that stood still held up the reading too.
        const double now = hostClockNow();
        me->noticeStall(now);
        me->readAt_ = now;
        const int frames = int(bytes / frameBytes);
        if (!data) {  // a hole in the stream: nothing to hand on, the writer fills it by the clock
            me->clock_.skip(frames);
            me->consumed_ += frames;
        } else if (me->held_) {  // nothing of a monitor nobody chose reaches the track
            me->consumed_ += frames;
        } else {
            me->deliver(static_cast<const int16_t*>(data), frames);
        }
        pa_stream_drop(s);
    }
}

// After a stall longer than half the server's buffer, the server is asked how much it holds.
void PulseCapture::noticeStall(double now) {
    if (readAt_ <= 0 || now - readAt_ <= readGap) return;
    clock_.behind();
    if (now - readAt_ <= stallAfter_ || asking_) return;
    wokeAt_ = now;
    asking_ = true;
    if (pa_operation* op = pa_stream_update_timing_info(stream_, &PulseCapture::timingReply, this))
        pa_operation_unref(op);
    else asking_ = false;
}

// The server's write position counts only what it kept: the last frame it holds was captured
// about now, so the count's time for that frame is early by what it dropped. The frames it kept
// after the loss came in from the moment the stream was read again; the hole lies before them.
void PulseCapture::timingReply(pa_stream* s, int success, void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    me->asking_ = false;
    if (!success || me->stopping_) return;
    const pa_timing_info* info = pa_stream_get_timing_info(s);
    if (!info || info->write_index_corrupt || info->write_index < 0) return;
    const double answeredAt = hostClockNow() - double(info->transport_usec) / 1e6;
    const long long kept = info->write_index / (long long)(sizeof(int16_t) * size_t(me->channels_));
    const std::optional<double> counted = me->clock_.timeOf(kept - me->consumed_);
    if (!counted) return;
    const double lost = answeredAt - double(info->source_usec) / 1e6 - *counted;
    if (lost < smallestLoss) return;
    const long long since = std::llround(std::max(0.0, answeredAt - me->wokeAt_) * me->rate_);
    const long long frames = std::llround(lost * me->rate_);
    if (me->hole_) me->hole_->frames += frames;
    else me->hole_ = Hole{std::max(me->consumed_, kept - since), frames};
    me->dropped_ = me->dropped_.load() + lost;
    me->emit(CaptureEvent::Overflow, "");
}

void PulseCapture::deliver(const int16_t* in, int frames) {
    lastData_ = hostClockNow();
    while (frames > 0) {
        if (hole_ && consumed_ >= hole_->at) {
            clock_.skip(hole_->frames);
            hole_.reset();
        }
        const int n = hole_ && consumed_ + frames > hole_->at ? int(hole_->at - consumed_) : frames;
        const CaptureClock::Stamp stamp = clock_.stamp(hostClockNow(), n);
        const int kept = n - stamp.drop;
        if (kept > 0 && handler_ && !stopping_) {
            AudioBuffer& b = buffer_;
            b.sampleRate = rate_;
            b.channels = channels_;
            b.frames = kept;
            b.samples.resize(size_t(kept) * size_t(channels_));
            const int16_t* from = in + size_t(stamp.drop) * size_t(channels_);
            for (int i = 0; i < kept; ++i)
                for (int c = 0; c < channels_; ++c)
                    b.samples[size_t(c) * size_t(kept) + size_t(i)] =
                        float(from[size_t(i) * size_t(channels_) + size_t(c)]) / 32768.0f;
            if (judgements_.empty()) handler_(b, stamp.time);
            else waiting_.emplace_back(b, stamp.time);
        }
        consumed_ += n;
        in += size_t(n) * size_t(channels_);
        frames -= n;
    }
}

}  // namespace zelmor::audio
