#include "TrackClock.h"

#include <algorithm>
#include <cmath>

namespace zelmor {

namespace {
// Holes up to this are jitter of the buffer times, not lost sound.
constexpr double holeSeconds = 0.05;
// Beyond six hours the clock itself is suspect: the buffer simply follows on.
constexpr double jumpSeconds = 21600;
constexpr double driftSeconds = 0.02;
// At most one frame in 256 is added or dropped: far above any real drift, yet too little to hear.
constexpr long long stepDivisor = 256;
}  // namespace

TrackClock::Step TrackClock::place(double time, double seconds, long long frames) {
    Step step;
    if (!origin_) {
        origin_ = time;
    } else if (nextExpected_) {
        const double gap = time - *nextExpected_;
        if (gap >= jumpSeconds) {
            origin_ = time - double(written_) / rate_;
        } else if (gap > holeSeconds) {
            step.padding = gap;
            written_ += framesFor(gap);
        } else if (gap >= -holeSeconds) {
            // Within continuous sound only: a buffer after a filled hole is in place already, and
            // one that starts well before the last one ended is written whole.
            const double behind = (time - *origin_) * rate_ - double(written_);
            if (std::abs(behind) > driftSeconds * rate_) {
                const long long most = std::max<long long>(1, frames / stepDivisor);
                const auto far = (long long)std::llround(std::abs(behind));
                step.adjust = behind > 0 ? std::min(most, far) : -std::min({most, far, frames});
            }
        }
    }
    written_ += frames + step.adjust;
    nextExpected_ = time + seconds;
    return step;
}

double TrackClock::padTo(double time) {
    if (!nextExpected_) return 0;
    const double gap = time - *nextExpected_;
    if (gap <= holeSeconds || gap >= jumpSeconds) return 0;
    written_ += framesFor(gap);
    nextExpected_ = time;
    return gap;
}

void TrackClock::resync(long long frames) {
    written_ = frames;
    if (origin_) nextExpected_ = *origin_ + double(frames) / rate_;
}

}  // namespace zelmor
