#include "CaptureClock.h"

#include <algorithm>
#include <cmath>

namespace zelmor::audio {

double CaptureClock::stamp(double now, std::optional<double> measured, int frames) {
    // A buffer is delivered once its last frame is in, so its first frame is at the latest that
    // long ago; a new stream's first latency may put it far earlier than it was.
    const double latest = now - double(frames) / rate_;
    if (!anchor_) {
        anchor_ = measured ? std::max(*measured, latest) : latest;
        counted_ = 0;
        drift_ = 0;
    }
    double time = *anchor_ + double(counted_) / rate_;
    if (measured) {
        const double off = *measured - time;
        if (std::fabs(off) <= tolerance) {
            awaySince_.reset();
            const double seconds = double(frames) / rate_;
            drift_ += (off - drift_) * std::min(1.0, seconds / driftAveraging);
            const double step = std::clamp(drift_, -maxSlew * seconds, maxSlew * seconds);
            *anchor_ += step;
            drift_ -= step;
            time += step;
        } else if (!awaySince_ || awayLater_ != (off > 0)) {
            awaySince_ = now;
            awayLater_ = off > 0;
        } else if (now - *awaySince_ >= hold) {
            anchor_ = *measured;
            counted_ = 0;
            awaySince_.reset();
            drift_ = 0;
            time = *measured;
        }
    }
    counted_ += frames;
    return time;
}

}  // namespace zelmor::audio
