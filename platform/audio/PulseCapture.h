#pragma once

#include "AudioBuffer.h"
#include "CaptureClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_source_info;
struct pa_sink_info;

namespace zelmor::audio {

enum class AudioStep;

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
    // Move to the new default sink's monitor when it changes; a move by the server to any other
    // source is undone, and nothing of that source is handed on meanwhile.
    bool followDefaultSink = false;
    // The most the server holds for the stream while it is not read; 0: as much as it allows
    // (4 MiB in PulseAudio, some 21 s of 48 kHz stereo in the 16-bit samples the stream asks for).
    int bufferBytes = 0;
    // For a microphone: it never records an output's monitor that nobody chose, such as the one
    // the server falls back to when the last real input is unplugged. Chosen are `chosenMonitors`,
    // the default source when the capture starts if `defaultIsChosen`, and a monitor the stream is
    // moved to while the device it was on is still there (the user made it the default, or moved
    // the stream). On any other monitor the capture hands on nothing, so that its track gets
    // silence on the clock, and reports Held, until it is on a real input or a chosen monitor
    // again (Released).
    bool avoidMonitors = false;
    bool defaultIsChosen = false;
    std::set<std::string> chosenMonitors;
};

enum class CaptureEvent {
    Moved,           // the server moved the stream to another device
    Suspended,       // the device was suspended
    Resumed,
    DefaultChanged,  // the default source or sink changed
    Failed,          // the stream or the connection to the server is gone
    Overflow,        // not read for longer than the server holds; dropped() tells how long
    Held,            // on a device the capture must not record: nothing is handed on
    Released,        // on the right device again
};

// A record stream of the sound server on its own threaded main loop. Buffers (32-bit float, one
// plane per channel) and events arrive on the loop's thread; the handler must not call start()
// or stop(). A buffer's time is the host clock at the capture of its first frame, counted in
// frames from the stream's start and anchored anew after a suspend (CaptureClock).
//
// The stream carries 16-bit samples, which the server's buffer holds twice as long as float
// ones. A reader that stood still for longer than that buffer (its process stopped, a debugger, a
// frozen cgroup) finds that the server dropped what it could not hold, without a mark in the
// stream: the server's write position, asked for after such a stall, shows how far behind the
// host clock what it kept is, and the buffers after the loss are placed that much later.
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
    // The server's description of the device the stream opened on ("" when it was moved before
    // it ran). Set by start().
    const std::string& openedDescription() const { return description_; }
    // Seconds of sound the server dropped while the stream was not read (placed on the clock as a
    // hole). Any thread.
    double dropped() const { return dropped_.load(); }
    // Host time at which the stream last had sound to read, 0 before the first. Any thread.
    double lastRead() const { return lastData_.load(); }
    // On a monitor nobody chose (avoidMonitors): nothing is handed on.
    bool held() const;
    // The monitors the capture counts as chosen, for the next capture of the same recording.
    std::set<std::string> chosenMonitors() const;

private:
    // The steps of start(). From connectServer on they run under the loop's lock, and a failure
    // (fail) releases it, ends what was made and throws.
    struct Source {
        std::string name;
        std::string description;
    };
    void reset(const CaptureOptions& options, Handler handler, EventHandler onEvent);
    void startLoop();
    void connectServer();
    Source findSource();
    void openStream();
    void watchServer(const Source& source);
    [[noreturn]] void fail(AudioStep step, int code, const std::string& what);
    void failIfQuitting();
    void failIfLost();
    bool connected() const;
    bool streaming() const;

    static void contextState(pa_context* c, void* self);
    static void streamState(pa_stream* s, void* self);
    static void streamRead(pa_stream* s, size_t bytes, void* self);
    static void streamMoved(pa_stream* s, void* self);
    static void streamSuspended(pa_stream* s, void* self);
    static void serverEvent(pa_context* c, unsigned type, unsigned index, void* self);
    static void timingReply(pa_stream* s, int success, void* self);
    void emit(CaptureEvent event, const std::string& detail);
    void followDefault();
    void noticeStall(double now);
    void deliver(const int16_t* in, int frames);
    // What a stream was moved to, asked of the server: the new device, then, for a monitor that
    // is not chosen yet, whether the device it came from is still there.
    struct Judgement {
        PulseCapture* capture = nullptr;
        unsigned seq = 0;
        std::string from, to;
        bool askedFrom = false;
        bool found = false;
        bool monitor = false;
    };
    void judgeMove(const std::string& from, const std::string& to);
    static void judged(pa_context* c, const pa_source_info* info, int eol, void* judgement);
    void judgeOutput(const std::string& to);
    static void judgedOutput(pa_context* c, const pa_sink_info* info, int eol, void* judgement);
    void settle(const Judgement* judgement, bool hold);
    void decide(bool hold);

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
    // On the loop's thread: the stream read so far, in frames (holes included), and what the last
    // stall of the reader left to find out.
    long long consumed_ = 0;
    double readAt_ = 0;      // host time of the last read
    double stallAfter_ = 0;  // seconds without a read after which the server may have dropped sound
    double wokeAt_ = 0;      // the first read after such a stall
    bool asking_ = false;    // the server's write position is asked for
    struct Hole {
        long long at;  // in consumed_ frames
        long long frames;
    };
    std::optional<Hole> hole_;
    std::atomic<double> dropped_{0};
    std::atomic<double> lastData_{0};
    // The device the stream is on, whether it is held (avoidMonitors: on a monitor nobody chose;
    // followDefaultSink: elsewhere than on the default sink's monitor), and the buffers that wait
    // while the server is asked what the stream was moved to.
    std::string device_;
    std::string description_;  // of the device at the start
    bool held_ = false;
    std::list<std::unique_ptr<Judgement>> judgements_;  // not answered yet
    unsigned judgementSeq_ = 0;                         // of the latest move
    std::vector<std::pair<AudioBuffer, double>> waiting_;
};

}  // namespace zelmor::audio
