#include "LevelMeter.h"
#include "RecordingSupport.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace zelmor;

namespace {
struct FakeClock {
    double now = 100;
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
    clock.now += 0.3;
    EXPECT_GT(m.read().second, 0.9f);
    clock.now += 0.5;  // fed nothing for more than 0.4 s
    const float falling = m.read().second;
    EXPECT_LT(falling, 0.1f);
    clock.now += 1;
    EXPECT_LT(m.read().second, falling);
}

TEST(LevelMeter, HearsTheOtherSideOnlyFromASoundAndRemembersFeeds) {
    FakeClock clock;
    LevelMeter m(clock.fn());
    m.reset();
    EXPECT_DOUBLE_EQ(m.meFedAt(), 100);
    m.feed(LevelMeter::Channel::them, LevelMeter::rms(audio::AudioBuffer(48000, 2, 4800)));
    m.feed(LevelMeter::Channel::me, 0.5f);
    EXPECT_FALSE(m.heardThem());
    audio::AudioBuffer one(48000, 2, 4800);
    one.channel(0)[17] = 0.001f;
    m.feed(LevelMeter::Channel::them, LevelMeter::rms(one));
    EXPECT_TRUE(m.heardThem());
    clock.now = 105;
    m.feed(LevelMeter::Channel::me, 0.0f);
    EXPECT_DOUBLE_EQ(m.meFedAt(), 105);
    m.reset();
    EXPECT_FALSE(m.heardThem());
}

TEST(LevelMeter, RmsLooksAtTheFirstChannelOnly) {
    audio::AudioBuffer b(48000, 2, 1000);
    std::fill_n(b.channel(0), 1000, 0.5f);
    std::fill_n(b.channel(1), 1000, 1.0f);
    EXPECT_NEAR(LevelMeter::rms(b), 0.5f, 1e-6);
    EXPECT_EQ(LevelMeter::rms(audio::AudioBuffer(48000, 1, 0)), 0.0f);
}
