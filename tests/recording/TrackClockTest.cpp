#include "TrackClock.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace zelmor;

// Two devices never tick alike: a source 100 ppm fast delivers 0.36 s more sound per hour than the
// host clock says, one 100 ppm slow as much less. The buffer times jitter by a few milliseconds as
// latency-based times do.
TEST(TrackClock, KeepsAnHourFromDriftingSourcesWithin50Ms) {
    for (const double ppm : {100.0, -100.0}) {
        SCOPED_TRACE(ppm);
        TrackClock clock(48000);
        const long long frames = 4096;
        const double seconds = double(frames) / 48000;
        const double period = seconds / (1 + ppm * 1e-6);
        const double t0 = 1000;
        long long written = 0, added = 0, moved = 0;
        double worst = 0;
        for (long long k = 0; k * period < 3600; ++k) {
            const double time = t0 + k * period + 0.003 * std::sin(double(k) * 0.7);
            const TrackClock::Step step = clock.place(time, seconds, frames);
            ASSERT_EQ(step.silence, 0.0) << "buffer " << k;
            ASSERT_LE(std::llabs(step.adjust), 16) << "buffer " << k;
            // Where this buffer's first frame lands in the track against when it was heard.
            worst = std::max(worst, std::abs((time - t0) - double(written + step.adjust) / 48000));
            written += frames + step.adjust;
            added += step.adjust;
            moved += std::llabs(step.adjust);
        }
        EXPECT_LT(worst, 0.05);
        // The correction undoes the drift, in its direction, without going back and forth.
        const double drift = -ppm * 1e-6 * 3600 * 48000;
        EXPECT_NEAR(double(added), drift, 0.05 * 48000);
        EXPECT_LT(double(moved), 1.2 * std::abs(drift));
    }
}
