#pragma once

#include <optional>

namespace zelmor::audio {

// Host-clock times for the buffers of one capture stream. A buffer's time is its anchor plus the
// frames counted since, so the buffers of a continuous stream follow each other exactly. The time
// that the stream's latency gives moves the anchor only when it has stayed more than 0.2 s away
// from the count for 2 s: a real hole (an overrun, a suspended device, a stretch the server lost)
// stays, while the smoothed latency of a new stream runs off by up to a second's worth of buffers
// until it settles. Inside the tolerance the anchor follows the latency-based time slowly, so a
// device whose clock runs apart from the host's (two clocks never tick alike) keeps host time and
// the track writer sees the drift it must correct.
class CaptureClock {
public:
    static constexpr double tolerance = 0.2;
    static constexpr double hold = 2.0;
    // How slowly the drift is followed: seconds of averaging, and at most this much per second.
    static constexpr double driftAveraging = 10.0;
    static constexpr double maxSlew = 0.002;

    explicit CaptureClock(int rate = 48000) : rate_(rate) {}

    // The time of the first frame of a buffer of `frames` frames read at `now`; `measured` is the
    // time the stream's latency gives it, none when the server has told no timing yet.
    double stamp(double now, std::optional<double> measured, int frames);
    // The stream lost this many frames: the next buffer begins that much later.
    void skip(long long frames) { counted_ += frames; }

private:
    int rate_;
    std::optional<double> anchor_;
    long long counted_ = 0;         // frames since the anchor
    std::optional<double> awaySince_;  // when the measured time left the tolerance
    bool awayLater_ = false;           // on which side
    double drift_ = 0;                 // the averaged offset inside the tolerance
};

}  // namespace zelmor::audio
