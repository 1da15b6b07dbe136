#pragma once

#include "AudioBuffer.h"

#include <functional>
#include <mutex>
#include <utility>

namespace zelmor {

// Two smoothed levels (0...1) for the user interface, fed from the audio threads and read on the
// main thread, plus the facts the application model watches while recording.
class LevelMeter {
public:
    enum class Channel { me, them };

    struct State {
        float target = 0;
        float value = 0;
        double fedAt = 0;
        double readAt = 0;
    };

    // `clock` gives host-clock seconds; tests pass their own.
    explicit LevelMeter(std::function<double()> clock = {});

    void reset();
    // `ours`: the buffer was captured while one of our own sounds played; the other side is not
    // heard in it, though its level still shows.
    void feed(Channel channel, float rms, bool ours = false);
    // Advances the smoothing of both channels; returns (user, other side).
    std::pair<float, float> read();

    double meFedAt() const;
    bool heardThem() const;

    // Root mean square of the first channel.
    static float rms(const audio::AudioBuffer& buffer);

private:
    std::function<double()> clock_;
    mutable std::mutex mutex_;
    State me_;
    State them_;
    bool heardThem_ = false;
};

}  // namespace zelmor
