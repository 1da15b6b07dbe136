/*
 * Checks the level meter's decibel scale, smoothing, detection of the other side and RMS without
 * real audio or waiting. Each meter takes its time from a hand-moved clock, so a test feeds a
 * level, advances the clock and reads the result. The order matters: a level approaches what was
 * fed only as the clock moves between feed and read.
 */
#include "LevelMeter.h"
#include "RecordingSupport.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace zelmor;

namespace {
struct FakeClock {
    double now = 100;
    // The returned function holds a pointer to this clock, so the clock must outlive the meter and
    // stay where it is; later changes to `now` are seen at once.
    std::function<double()> fn() {
        return [this] { return now; };
    }
};
}  // namespace

TEST(LevelMeter, MapsRmsToLevelsOnADecibelScale) {
    struct Case {
        float rms;
        float level;
    };
    // The scale runs from -50 dBFS (0) to -14 dBFS (1), clamped at both ends: 0.1 is -20 dBFS, so
    // (50 - 20) / 36 = 30/36.
    const Case cases[] = {{0.1f, 30.0f / 36.0f}, {0.0f, 0.0f}, {0.00316f, 0.0f}, {0.2f, 1.0f}, {1.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rms);
        FakeClock clock;
        LevelMeter m(clock.fn());
        m.reset();
        m.feed(LevelMeter::Channel::me, c.rms);
        clock.now += 10;  // long enough to settle, short of nothing: fed just now
        m.feed(LevelMeter::Channel::me, c.rms);
        const auto [me, them] = m.read();
        EXPECT_NEAR(me, c.level, 1e-3);
        EXPECT_EQ(them, 0.0f);
    }
}

TEST(LevelMeter, SmoothsWithATimeConstantAndFallsSilentAfterFeedsStop) {
    FakeClock clock;
    LevelMeter m(clock.fn());
    m.reset();
    m.feed(LevelMeter::Channel::them, 1.0f);
    clock.now += 0.15;
    m.feed(LevelMeter::Channel::them, 1.0f);
    EXPECT_NEAR(m.read().second, 1.0 - std::exp(-1.0), 1e-3);  // about 63 % of the way
    // Now 0.45 s in, three time constants: 1 - exp(-3) is about 0.95. The last feed is 0.3 s old,
    // still under the 0.4 s limit.
    clock.now += 0.3;
    EXPECT_GT(m.read().second, 0.9f);
    clock.now += 0.5;  // fed nothing for more than 0.4 s
    const float falling = m.read().second;
    EXPECT_LT(falling, 0.1f);
    clock.now += 1;
    EXPECT_LT(m.read().second, falling);
}

TEST(LevelMeter, HearsTheOtherSideOnlyFromASoundAboveTheFloorThatIsNotOurOwn) {
    struct Case {
        const char* name;
        float rms;
        bool ours;
        bool heard;
    };
    const Case cases[] = {
        {"digital silence", 0.0f, false, false},
        {"a stray sample", 1.4e-5f, false, false},
        {"noise at -60 dBFS", 0.001f, false, false},
        {"just below the floor of -50 dBFS", 0.0031f, false, false},
        {"just above it", 0.0032f, false, true},
        {"a voice at -20 dBFS", 0.1f, false, true},
        {"our own sound at full level", 0.5f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        LevelMeter m(clock.fn());
        m.reset();
        m.feed(LevelMeter::Channel::me, 0.5f);  // the user's own voice never counts
        m.feed(LevelMeter::Channel::them, c.rms, c.ours);
        EXPECT_EQ(m.heardThem(), c.heard);
        // A reset must forget the other side, or a new recording would start with it already
        // heard.
        m.reset();
        EXPECT_FALSE(m.heardThem());
    }
    // Our own sound still moves the level that the island shows.
    FakeClock clock;
    LevelMeter m(clock.fn());
    m.reset();
    m.feed(LevelMeter::Channel::them, 0.5f, true);
    clock.now += 1;
    m.feed(LevelMeter::Channel::them, 0.5f, true);
    EXPECT_GT(m.read().second, 0.9f);
}

TEST(LevelMeter, RemembersWhenTheMicrophoneWasFed) {
    FakeClock clock;
    LevelMeter m(clock.fn());
    m.reset();
    // Nothing is fed yet: the reset itself sets the time, so a silent microphone's age counts from
    // there.
    EXPECT_DOUBLE_EQ(m.meFedAt(), 100);
    clock.now = 105;
    // Zero RMS still counts as fed, because the time marks arrival, not loudness.
    m.feed(LevelMeter::Channel::me, 0.0f);
    EXPECT_DOUBLE_EQ(m.meFedAt(), 105);
}

TEST(LevelMeter, RmsLooksAtTheFirstChannelOnly) {
    audio::AudioBuffer b(48000, 2, 1000);
    std::fill_n(b.channel(0), 1000, 0.5f);
    // Mixing in this louder channel would give about 0.79 instead of 0.5.
    std::fill_n(b.channel(1), 1000, 1.0f);
    EXPECT_NEAR(LevelMeter::rms(b), 0.5f, 1e-6);
    // An empty buffer must give 0, not the NaN of a division by zero frames.
    EXPECT_EQ(LevelMeter::rms(audio::AudioBuffer(48000, 1, 0)), 0.0f);
}
