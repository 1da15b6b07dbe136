/*
 * Plays a steady tone with a click on each whole second through PulseAudio, and measures how
 * recordings of it lie in time. A thread owns the connection, and its write callback computes each
 * sample from the host time at which it will be heard, so several sinks and later reconnections
 * share one grid counted from origin_. On the other side a decoded track becomes click times and
 * gaps, these are tied to the same grid, and two tracks are compared second by second. The mutex
 * guards what the thread shares with its callers: the loop pointer, the count of timed streams and
 * the start times.
 */
#include "ClickTrain.h"

#include "HostClock.h"
#include "MediaDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <pulse/pulseaudio.h>

namespace zelmor::test {

namespace {
constexpr int rate = 48000;

// Passed to the write callback by address, so the vector holding these is sized once per
// connection and must not grow while streams live.
struct Stream {
    ClickPlayer* player = nullptr;
    pa_stream* stream = nullptr;
    bool timed = false;
};
}  // namespace

ClickPlayer::ClickPlayer(std::vector<std::string> sinks, Buffer buffer, bool clicks)
    : sinks_(std::move(sinks)), buffer_(buffer), clicks_(clicks) {
    // Half a second past the next whole second: at 12.3 the grid starts at 13.5. The thread starts
    // after this is set, because it reads it for each sample.
    origin_ = std::ceil(audio::hostClockNow()) + 0.5;
    thread_ = std::thread([this] { run(); });
}

// The loop blocks while it waits for events, so it has to be woken to notice quit_. run() clears
// loop_ under the same mutex before freeing it, so the wakeup cannot reach a freed loop.
ClickPlayer::~ClickPlayer() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        if (loop_) pa_mainloop_wakeup(loop_);
    }
    thread_.join();
}

// True once every sink's stream knows its latency. A new connection sets the count back to 0.
bool ClickPlayer::playing() const {
    std::lock_guard lock(mutex_);
    return timed_ == int(sinks_.size());
}

std::vector<double> ClickPlayer::heardFrom() const {
    std::lock_guard lock(mutex_);
    return heardFrom_;
}

// A pure function of host time, so blocks join without a jump and all streams agree. The click
// replaces the tone at the start of each second from the origin on; before the origin there is
// only tone.
float ClickPlayer::sampleAt(double t) const {
    const double since = t - origin_;
    float s = toneLevel * float(std::sin(2 * M_PI * 440 * since));
    if (clicks_ && since >= 0 && since - std::floor(since) < clickSeconds) s = clickLevel;
    return s;
}

// Each pass of the outer loop is one connection. When it fails or is lost, everything is torn down
// and built anew until quit_ is set.
void ClickPlayer::run() {
    while (!quit_) {
        pa_mainloop* loop = pa_mainloop_new();
        pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "zelmor-test-clicks");
        std::vector<Stream> streams(sinks_.size());
        {
            std::lock_guard lock(mutex_);
            loop_ = loop;
            timed_ = 0;
        }
        bool made = false;
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            while (!quit_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
                if (!made && pa_context_get_state(context) == PA_CONTEXT_READY) {
                    made = true;
                    for (size_t i = 0; i < sinks_.size(); ++i) {
                        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 1};
                        Stream& st = streams[i];
                        st.player = this;
                        st.stream = pa_stream_new(context, "clicks", &spec, nullptr);
                        pa_stream_set_write_callback(
                            st.stream,
                            [](pa_stream* s, size_t bytes, void* data) {
                                auto* self = static_cast<Stream*>(data);
                                void* out = nullptr;
                                // The server may change bytes here, so the frame count is taken
                                // only afterwards.
                                if (pa_stream_begin_write(s, &out, &bytes) < 0 || !out) return;
                                const size_t frames = bytes / sizeof(float);
                                auto* samples = static_cast<float*>(out);
                                pa_usec_t latency = 0;
                                int negative = 0;
                                // Latency is unknown until the first timing data arrives. Silence
                                // is written until then, to keep the stream running without sound
                                // at a wrong time.
                                const bool known = pa_stream_get_latency(s, &latency, &negative) == 0;
                                // With the clock at 100.0 and a latency of 30000 microseconds the
                                // first frame is heard at 100.03, and frame 480 at 100.04.
                                const double heardAt =
                                    audio::hostClockNow() + (negative ? -double(latency) : double(latency)) / 1e6;
                                for (size_t f = 0; f < frames; ++f)
                                    samples[f] = known ? self->player->sampleAt(heardAt + double(f) / rate) : 0.0f;
                                pa_stream_write(s, out, frames * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
                                if (known && !self->timed) {
                                    self->timed = true;
                                    std::lock_guard lock(self->player->mutex_);
                                    // Only the first stream timed in a connection adds an entry,
                                    // so heardFrom_ has at most one per connection.
                                    if (self->player->timed_++ == 0) self->player->heardFrom_.push_back(heardAt);
                                }
                            },
                            &st);
                        // A short buffer: what is queued when a device is suspended is heard late.
                        pa_buffer_attr attr;
                        attr.maxlength = attr.prebuf = attr.fragsize = uint32_t(-1);
                        // 30 ms are 1440 frames or 5760 bytes, and a third of that is asked for at
                        // a time. Fields set to uint32_t(-1) are left to the server.
                        attr.tlength = uint32_t(pa_usec_to_bytes(30000, &spec));
                        attr.minreq = attr.tlength / 3;
                        const bool asks = buffer_ == Buffer::shortOne;
                        const auto flags = pa_stream_flags_t((asks ? PA_STREAM_ADJUST_LATENCY : 0) |
                                                             PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
                        pa_stream_connect_playback(st.stream, sinks_[i].empty() ? nullptr : sinks_[i].c_str(),
                                                   asks ? &attr : nullptr, flags, nullptr, nullptr);
                    }
                }
                if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
            }
        }
        {
            // Must come before pa_mainloop_free, or the destructor could wake a loop that is gone.
            std::lock_guard lock(mutex_);
            loop_ = nullptr;
        }
        for (Stream& st : streams)
            if (st.stream) {
                // The callback's data points into streams, which ends with this pass, so it is
                // detached first.
                pa_stream_set_write_callback(st.stream, nullptr, nullptr);
                pa_stream_disconnect(st.stream);
                pa_stream_unref(st.stream);
            }
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_mainloop_free(loop);
        if (!quit_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TrackClicks readClicks(const QString& m4a, double offset) {
    TrackClicks out;
    audio::MediaDecoder d(m4a, rate, 0);
    const size_t channels = size_t(d.channels());
    std::vector<float> chunk(size_t(4096) * channels);
    // lastClick starts a full second back so that a click in frame 0 still counts.
    long long at = 0, lastClick = -rate, silentFrom = -1;
    bool sounded = false;
    auto seconds = [&](long long frame) { return offset + double(frame) / rate; };
    while (size_t got = d.read(chunk.data(), 4096)) {
        for (size_t i = 0; i < got; ++i, ++at) {
            const float s = std::fabs(chunk[i * channels]);
            // Half the click level marks a click, and the next 24000 frames are ignored so that
            // one click is not counted many times.
            if (s > ClickPlayer::clickLevel / 2 && at - lastClick > rate / 2) {
                out.clicks.push_back(seconds(at));
                lastClick = at;
            }
            // The tone never stays below this for a millisecond; filled silence is all zeros. A
            // shorter run is the player's own, when a busy machine lets its stream run dry.
            if (s < 1e-3f) {
                if (silentFrom < 0) silentFrom = at;
            } else {
                // More than 1440 frames, 30 ms. Silence before the first sound or running to the
                // end of the track is not reported.
                if (sounded && silentFrom >= 0 && at - silentFrom > rate * 3 / 100)
                    out.silences.emplace_back(seconds(silentFrom), seconds(at));
                silentFrom = -1;
                sounded = true;
            }
        }
    }
    out.end = seconds(at);
    return out;
}

// Finds the host time of the track's zero, the tie, from the early clicks, then numbers each click
// by its second. startedBefore must be right to within half a second, or rounding picks a
// neighbour. With origin 13.5, startedBefore 20.0 and a click at 1.6, host is 21.6, the nearest
// grid point 21.5 and the tie 19.9.
OnGrid onGrid(const TrackClicks& t, const ClickPlayer& player, double startedBefore, double tiedUntil) {
    std::vector<double> ties;
    for (double at : t.clicks)
        if (at > 0.5 && at < tiedUntil) {
            const double host = startedBefore + at;
            ties.push_back(player.origin() + std::round(host - player.origin()) - at);
        }
    OnGrid g;
    if (ties.empty()) return g;
    // The median keeps a few stray clicks from moving the tie. For an even count it is the upper
    // of the middle two.
    std::nth_element(ties.begin(), ties.begin() + long(ties.size() / 2), ties.end());
    const double tie = g.tie = ties[ties.size() / 2];
    for (double at : t.clicks) {
        if (at <= 0.5) continue;  // the first one may have been cut
        const double since = at + tie - player.origin();
        const long k = std::lround(since);
        g.at[k] = at;
        g.error[k] = since - double(k);
    }
    return g;
}

// Returns the largest difference by size with its sign kept, positive when me is later. Seconds
// missing from either track are skipped, and with none in common the result is 0.
double apart(const OnGrid& me, const OnGrid& them, double from, double to) {
    double w = 0;
    for (const auto& [k, at] : me.at)
        if (auto it = them.at.find(k);
            it != them.at.end() && at >= from && at < to && std::fabs(at - it->second) > std::fabs(w))
            w = at - it->second;
    return w;
}

}  // namespace zelmor::test
