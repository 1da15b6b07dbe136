#pragma once

#include <optional>

namespace zelmor {

// Where the buffers of one source land in its track, so that the track keeps the host clock's
// time: a hole between buffers is padded with zero frames, and when the source's own clock runs apart from
// the host clock (two devices never tick alike), a few frames are added or dropped inside
// continuous sound once the frames written and the time since the first buffer differ by more
// than about 20 ms. Not thread-safe: the writer's lock guards it.
class TrackClock {
public:
    explicit TrackClock(int rate) : rate_(rate) {}

    struct Step {
        double padding = 0;    // seconds of a hole to pad before the buffer; 0 for none
        long long adjust = 0;  // frames to add (> 0) or drop (< 0) at the buffer's start
    };

    // Places a buffer that begins at `time` (host clock), lasts `seconds` in its source and holds
    // `frames` at the track's rate, and counts it as written with its step.
    Step place(double time, double seconds, long long frames);
    // The track holds `frames` since its first buffer (read back after a failed write): the next
    // buffer fills the time after them.
    void resync(long long frames);
    // The track is to reach `time` (host clock) with nothing more from its source: the seconds of
    // a hole to pad after the last buffer, counted as written; 0 when it ends there already.
    double padTo(double time);

    // Padding frames for `seconds` of a hole, as the writer writes them.
    long long framesFor(double seconds) const { return (long long)(seconds * rate_); }

private:
    int rate_;
    std::optional<double> origin_;        // host time of frame 0 of the track
    std::optional<double> nextExpected_;  // where the next buffer should begin
    long long written_ = 0;
};

}  // namespace zelmor
