#pragma once

#include "AudioBuffer.h"
#include "CaptureClock.h"

#include <functional>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace zelmor::audio {

// The special device name of the default sink's monitor: what the computer plays.
inline constexpr const char* defaultMonitor = "@DEFAULT_MONITOR@";

struct CaptureOptions {
    std::string device;        // empty: the default source
    int rate = 0;              // 0: the device's own rate
    int channels = 0;          // 0: the device's own channel count
    std::string threadName;    // name of the thread that delivers buffers
    std::string streamName;    // shown by the sound server's tools
    // Frames the server gathers before it hands them on (and so the stream's latency): 20 ms at
    // 48 kHz, so that a call's first words are written at once.
    int fragmentFrames = 960;
    bool followDefaultSink = false;  // move to the new default sink's monitor when it changes
};

enum class CaptureEvent {
    Moved,           // the server moved the stream to another device
    Suspended,       // the device was suspended
    Resumed,
    DefaultChanged,  // the default source or sink changed
    Failed,          // the stream or the connection to the server is gone
};

// A record stream of the sound server on its own threaded main loop. Buffers (32-bit float, one
// plane per channel) and events arrive on the loop's thread; the handler must not call start()
// or stop(). A buffer's time is the host clock at the capture of its first frame, counted in
// frames from the stream's start and anchored anew after a suspend (CaptureClock).
class PulseCapture {
public:
    using Handler = std::function<void(const AudioBuffer&, double time)>;
    using EventHandler = std::function<void(CaptureEvent, const std::string& detail)>;

    PulseCapture() = default;
    ~PulseCapture();
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // Throws AudioError; everything made so far is released before it leaves.
    void start(const CaptureOptions& options, Handler handler, EventHandler onEvent = {});
    // Returns only when no handler call runs any more. Safe at any time and more than once.
    void stop();
    // For the quit: from now on no capture starts, and a start that waits for the server gives
    // up at once with an AudioError. Any thread.
    static void stopAll();

    // The connection and the stream are both ready.
    bool running() const;
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    // The device the stream records from now.
    std::string deviceName() const;

private:
    static void contextState(pa_context* c, void* self);
    static void streamState(pa_stream* s, void* self);
    static void streamRead(pa_stream* s, size_t bytes, void* self);
    static void streamMoved(pa_stream* s, void* self);
    static void streamSuspended(pa_stream* s, void* self);
    static void serverEvent(pa_context* c, unsigned type, unsigned index, void* self);
    void emit(CaptureEvent event, const std::string& detail);
    void followDefault();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    Handler handler_;
    EventHandler onEvent_;
    CaptureOptions options_;
    int rate_ = 0;
    int channels_ = 0;
    bool stopping_ = false;
    bool started_ = false;
    bool failedReported_ = false;
    std::string defaultSource_;
    std::string defaultSink_;
    AudioBuffer buffer_;
    CaptureClock clock_;
};

}  // namespace zelmor::audio
