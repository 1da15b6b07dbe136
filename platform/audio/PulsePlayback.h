#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace zelmor::audio {

// A playback stream of the sound server that pulls interleaved 32-bit float audio from a source
// on the loop's thread. It opens paused. The source runs under the loop's lock, so whatever it
// reads is safe to change inside locked().
class PulsePlayback {
public:
    // Fills up to `frames` frames and returns how many it wrote; 0 means the end, and so does an
    // exception.
    using Source = std::function<size_t(float* interleaved, size_t frames)>;

    PulsePlayback() = default;
    ~PulsePlayback();
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    // Throws AudioError.
    void open(int rate, int channels, const std::string& streamName, Source source);
    void close();
    bool isOpen() const { return loop_ != nullptr; }
    // The device the stream opened on and the server's description of it. Set by open().
    const std::string& deviceName() const { return device_; }
    const std::string& deviceDescription() const { return description_; }

    void setPaused(bool paused);
    // Drops the audio queued in the server and restarts the position count; `job` runs under the
    // lock in between (for example a seek of the source).
    void restart(const std::function<void()>& job);
    // Runs `job` under the loop's lock.
    void locked(const std::function<void()>& job);
    // Seconds of the source that have been heard since open() or the last restart().
    double playedSeconds() const;
    // The source reported its end and everything it gave has been heard.
    bool finished() const;

private:
    static void contextState(pa_context* c, void* self);
    static void streamState(pa_stream* s, void* self);
    static void streamWrite(pa_stream* s, size_t bytes, void* self);
    static void streamUnderflow(pa_stream* s, void* self);
    void fill(size_t bytes);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    Source source_;
    int rate_ = 0;
    int channels_ = 0;
    unsigned long long written_ = 0;  // frames handed to the server since the last restart
    bool ended_ = false;
    bool paused_ = true;    // the stream opens corked
    bool started_ = false;  // it has run since it was opened or restarted
    bool drained_ = false;  // the end was reached and the server ran out of what we gave it
    std::string device_;
    std::string description_;
};

}  // namespace zelmor::audio
