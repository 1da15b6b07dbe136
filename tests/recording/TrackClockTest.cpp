#include "CaptureClock.h"
#include "TrackClock.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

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
            ASSERT_EQ(step.padding, 0.0) << "buffer " << k;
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

// The whole path of a capture's buffers for an hour: stamped by the capture's clock from when
// they were read (up to tens of milliseconds late, how far wandering), then placed in the track.
// A drifting device keeps its track on the host clock; an exact one is left alone.
TEST(TrackClock, KeepsAnHourOfCapturedSoundOnTheHostClock) {
    struct Case {
        double ppm;
        double within;
    };
    for (const Case c : {Case{0, 0.005}, Case{100, 0.03}, Case{-100, 0.03}, Case{300, 0.03}, Case{-300, 0.03}}) {
        SCOPED_TRACE(c.ppm);
        audio::CaptureClock capture(48000);
        TrackClock track(48000);
        const int frames = 4096;
        const double period = double(frames) / 48000 / (1 + c.ppm * 1e-6);  // host seconds per buffer
        std::mt19937 random(11);
        std::uniform_real_distribution<double> late(0, 1);
        const double t0 = 1000;
        long long written = 0, moved = 0;
        double worst = 0;
        for (long long k = 0; k * period < 3600; ++k) {
            const double truth = t0 + double(k) * period;
            const double spread = 0.02 + 0.02 * (1 + std::sin(double(k) * period / 40));
            const auto stamp = capture.stamp(truth + period + 0.001 + spread * late(random), frames);
            const TrackClock::Step step = track.place(stamp.time, double(frames) / 48000, frames);
            ASSERT_EQ(step.padding, 0.0) << "buffer " << k;
            worst = std::max(worst, std::abs((truth - t0) - double(written + step.adjust) / 48000));
            written += frames + step.adjust;
            moved += std::llabs(step.adjust);
        }
        std::printf("[ figures  ] %+.0f ppm: the track at most %.1f ms off host time in an hour, %lld frames added or dropped\n",
                    c.ppm, worst * 1000, moved);
        EXPECT_LT(worst, c.within);
        if (c.ppm == 0) {
            EXPECT_EQ(moved, 0);
        }
    }
}
