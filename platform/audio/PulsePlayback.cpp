/*
 * Plays a pull source through a stream of the sound server that runs on a threaded main loop of
 * its own. open() connects and sleeps until the state callbacks wake it; from then on the server's
 * write requests reach fill(), which asks the source for frames until the request is met or the
 * source ends. The counters and flags are shared by the callers and the loop's thread, and the
 * loop's lock guards them. The position heard is what was written less the server's latency, and
 * the end is reached at an underflow after the source's last frame.
 */
#include "PulsePlayback.h"

#include "AudioError.h"
#include "PulseIdentity.h"
#include "PulseTeardown.h"

#include <pulse/pulseaudio.h>

namespace zelmor::audio {

namespace {

struct SinkQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    std::string description;
};

// Called once for the sink and once more with a nonzero eol, which is negative on an error. Only
// that last call wakes open(). The text is copied because the server's struct is gone after the
// callback.
void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* q = static_cast<SinkQuery*>(data);
    if (eol == 0 && info) {
        if (info->description) q->description = info->description;
        return;
    }
    q->done = true;
    pa_threaded_mainloop_signal(q->loop, 0);
}

}  // namespace

PulsePlayback::~PulsePlayback() { close(); }

void PulsePlayback::open(int rate, int channels, const std::string& streamName, Source source) {
    close();
    // With close() done no loop runs, so these fields are set without a lock. The source must be
    // in place before the first write request.
    rate_ = rate;
    channels_ = channels;
    source_ = std::move(source);
    written_ = 0;
    started_ = false;
    paused_ = true;
    ended_ = false;
    drained_ = false;
    device_.clear();
    description_.clear();

    // Only for use with the lock held: it unlocks first, because the loop's thread cannot be
    // stopped by someone who holds its lock. The caller reads the error code before close() ends
    // the context it comes from.
    auto fail = [this](AudioStep step, int code, const char* what) {
        pa_threaded_mainloop_unlock(loop_);
        close();
        throw AudioError(step, code, std::string(what) + " (" + serverErrorText(code) + ")");
    };

    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw AudioError(AudioStep::device, PA_ERR_INTERNAL, "Звуковой поток не создан");
    pa_threaded_mainloop_set_name(loop_, "zelmor.player");
    context_ = newOwnContext(loop_);
    // The lock is not taken yet, so this path cleans up and throws by itself instead of through
    // fail.
    if (!context_ || pa_threaded_mainloop_start(loop_) < 0) {
        close();
        throw AudioError(AudioStep::device, PA_ERR_INTERNAL, "Звуковой сервер недоступен");
    }
    pa_context_set_state_callback(context_, &PulsePlayback::contextState, this);
    pa_threaded_mainloop_lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        fail(AudioStep::device, pa_context_errno(context_), "Звуковой сервер недоступен");
    // The wait gives up the lock while it sleeps, so the callbacks can run. A wake only says that
    // something changed, hence the state is read anew each time.
    for (;;) {
        const auto s = pa_context_get_state(context_);
        if (s == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(s)) fail(AudioStep::device, pa_context_errno(context_), "Звуковой сервер недоступен");
        pa_threaded_mainloop_wait(loop_);
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(rate), uint8_t(channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, streamName.c_str(), &spec, &map);
    if (!stream_) fail(AudioStep::makeStream, pa_context_errno(context_), "Звуковой поток не создан");
    pa_stream_set_state_callback(stream_, &PulsePlayback::streamState, this);
    pa_stream_set_write_callback(stream_, &PulsePlayback::streamWrite, this);
    pa_stream_set_underflow_callback(stream_, &PulsePlayback::streamUnderflow, this);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // The server is asked to keep 200 ms queued: at 48 kHz stereo that is 9600 frames of 8 bytes,
    // 76800 bytes. The fields set to -1 are left to the server.
    attr.tlength = uint32_t(pa_usec_to_bytes(200 * 1000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    // Corked, the stream can be filled in advance but is not heard before setPaused(false). The
    // timing flags let playedSeconds() get a latency without waiting for the server.
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                         PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
        fail(AudioStep::connect, pa_context_errno(context_), "Звуковой поток не подключился");
    for (;;) {
        const auto s = pa_stream_get_state(stream_);
        if (s == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(s)) fail(AudioStep::start, pa_context_errno(context_), "Звуковой поток не запустился");
        pa_threaded_mainloop_wait(loop_);
    }
    if (const char* on = pa_stream_get_device_name(stream_)) device_ = on;
    // Its description, for the log; a connection lost meanwhile only leaves it unknown.
    SinkQuery query{loop_};
    // A lost connection also ends this wait, since contextState signals the loop; waiting for done
    // alone could last for ever.
    if (pa_operation* op = pa_context_get_sink_info_by_name(context_, device_.c_str(), &sinkInfo, &query)) {
        while (!query.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }
    description_ = query.description;
    pa_threaded_mainloop_unlock(loop_);
}

void PulsePlayback::close() {
    tearDown(loop_, context_, stream_, [this] {
        if (stream_) pa_stream_set_write_callback(stream_, nullptr, nullptr);
    });
}

// Without a loop no other thread calls the source, so the job needs no lock.
void PulsePlayback::locked(const std::function<void()>& job) {
    if (!loop_) {
        job();
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    job();
    pa_threaded_mainloop_unlock(loop_);
}

// started_ is set on the first run and stays set through later pauses, so a pause keeps the
// position instead of showing 0.
void PulsePlayback::setPaused(bool paused) {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    paused_ = paused;
    if (!paused) started_ = true;
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        if (pa_operation* op = pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
        // A short tail below the start threshold would otherwise wait for more data.
        if (!paused && ended_)
            if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
}

void PulsePlayback::restart(const std::function<void()>& job) {
    if (!loop_) {
        job();
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY)
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    // The job runs after the flush and before the refill under one hold of the lock, so no write
    // request can slip in and queue audio from the old position.
    job();
    written_ = 0;
    // After a restart while paused the position stays 0 until playback runs, though fill() already
    // counts frames in written_.
    started_ = !paused_;
    ended_ = false;
    drained_ = false;
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        // The free room is filled at once rather than at the next request. A size of -1 is the
        // library's error value.
        const size_t room = pa_stream_writable_size(stream_);
        if (room != size_t(-1) && room > 0) fill(room);
    }
    pa_threaded_mainloop_unlock(loop_);
}

// At 48 kHz with 96000 frames written and a latency of 200000 µs, this gives 2.0 - 0.2 = 1.8 s. A
// negative latency counts as none, and the result is held between 0 and what was written.
double PulsePlayback::playedSeconds() const {
    if (!loop_) return 0;
    pa_threaded_mainloop_lock(loop_);
    const double given = double(written_) / double(rate_);
    double played = 0;
    pa_usec_t latency = 0;
    int negative = 0;
    if (stream_ && pa_stream_get_latency(stream_, &latency, &negative) == 0)
        played = given - (negative ? 0.0 : double(latency) / 1e6);
    if (drained_) played = given;
    // The latency estimate of a stream that has not run yet can be short of what was prefilled.
    if (!started_) played = 0;
    pa_threaded_mainloop_unlock(loop_);
    if (played < 0) played = 0;
    if (played > given) played = given;
    return played;
}

bool PulsePlayback::finished() const {
    if (!loop_) return true;
    pa_threaded_mainloop_lock(loop_);
    const bool done = drained_;
    pa_threaded_mainloop_unlock(loop_);
    return done;
}

// An underflow before the source's end only means that data came late, so it does not count as
// drained.
void PulsePlayback::streamUnderflow(pa_stream*, void* self) {
    auto* me = static_cast<PulsePlayback*>(self);
    if (me->ended_) me->drained_ = true;
}

void PulsePlayback::contextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulsePlayback*>(self)->loop_, 0);
}

void PulsePlayback::streamState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulsePlayback*>(self)->loop_, 0);
}

void PulsePlayback::streamWrite(pa_stream*, size_t bytes, void* self) { static_cast<PulsePlayback*>(self)->fill(bytes); }

// Runs with the loop's lock held, from the write callback or from restart(). The byte count is cut
// to whole frames: 9600 bytes of stereo float are 1200 frames.
void PulsePlayback::fill(size_t bytes) {
    if (ended_ || !source_ || !stream_) return;
    const size_t frameBytes = sizeof(float) * size_t(channels_);
    size_t frames = bytes / frameBytes;
    while (frames > 0) {
        void* data = nullptr;
        size_t room = frames * frameBytes;
        // The server may grant less room than asked for. The source is offered just what was
        // granted, and the loop asks again for the rest.
        if (pa_stream_begin_write(stream_, &data, &room) < 0 || !data) return;
        const size_t want = room / frameBytes;
        size_t got = 0;
        try {
            got = source_(static_cast<float*>(data), want);
        } catch (...) {
            // Nothing may unwind into the sound server's thread: a source that fails has ended.
            got = 0;
        }
        // The unused buffer is handed back. The trigger starts a tail too short to pass the start
        // threshold, without which the underflow that marks the end might not come.
        if (got == 0) {
            pa_stream_cancel_write(stream_);
            ended_ = true;
            if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
            return;
        }
        if (pa_stream_write(stream_, data, got * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        written_ += got;
        // The count is unsigned, so it is held at 0 rather than wrapping when more was written
        // than was left to write.
        frames = frames > got ? frames - got : 0;
    }
}

}  // namespace zelmor::audio
