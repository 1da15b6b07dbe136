#pragma once

#include "AudioBuffer.h"
#include "PulseCapture.h"
#include "SerialQueue.h"

#include <atomic>
#include <functional>
#include <memory>

namespace zelmor {

// Captures what the computer plays (the default sink's monitor, two channels at 48 kHz) for the
// track `them`. Buffers arrive on the capture's own thread, "zelmor.system-audio". A capture that
// the sound server takes away (its stream killed, the server restarted) is opened again, as the
// microphone is; the writer pads the time between.
class SystemAudioTap {
public:
    using Handler = std::function<void(const audio::AudioBuffer&, double time)>;

    static constexpr const char* queueLabel = "zelmor.system-audio";
    // Seconds from the loss to the first attempt to reopen, and between further attempts: soon
    // while a restarting server is likely to come back, then seldom.
    static constexpr double settle = 0.3;
    static constexpr double quickRetry = 0.2;
    static constexpr double quickFor = 10.0;
    static constexpr double retry = 4.0;

    SystemAudioTap() = default;
    ~SystemAudioTap() { stop(); }

    // Throws ZelmorError; after a throw nothing it made is left.
    void start(Handler handler);
    // Returns only when no handler call runs and no reopening is left. Safe at any time, again,
    // and after a failed start.
    void stop();
    // Seconds the sound server dropped while the capture was not read (they are holes on the
    // clock). Any thread.
    double dropped() const { return dropped_.load(); }
    // Its stream runs now (it is not being reopened).
    bool running();

private:
    void open();    // on the watch queue; throws ZelmorError
    void reopen();  // on the watch queue

    Handler handler_;
    std::atomic<bool> wanted_{false};
    std::atomic<double> dropped_{0};
    std::unique_ptr<audio::PulseCapture> capture_;  // touched only on the watch queue
    double lostAt_ = 0;                             // the same
    bool failureLogged_ = false;                    // the same
    // Last, so that it is stopped first: no queued reopening outlives the fields above.
    SerialQueue watch_{"zelmor.tap"};
};

}  // namespace zelmor
