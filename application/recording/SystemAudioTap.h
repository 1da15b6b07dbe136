#pragma once

#include "AudioBuffer.h"
#include "PulseCapture.h"

#include <functional>

namespace zelmor {

// Captures what the computer plays (the default sink's monitor, two channels at 48 kHz) for the
// track `them`. Buffers arrive on the capture's own thread, "zelmor.system-audio".
class SystemAudioTap {
public:
    using Handler = std::function<void(const audio::AudioBuffer&, double time)>;

    static constexpr const char* queueLabel = "zelmor.system-audio";

    SystemAudioTap() = default;
    ~SystemAudioTap() { stop(); }

    // Throws ZelmorError; after a throw nothing it made is left.
    void start(Handler handler);
    // Returns only when no handler call runs. Safe at any time, again, and after a failed start.
    void stop();

private:
    audio::PulseCapture capture_;
};

}  // namespace zelmor
