#include "CallPlayer.h"
#include "RecordingSupport.h"
#include "TestSupport.h"

#include <QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelmor;

namespace {
QString callWith(QTemporaryDir& dir, double meSeconds, double themSeconds, double themOffset) {
    if (meSeconds > 0) test::makeTrack(dir.path(), QStringLiteral("me"), 1, meSeconds);
    if (themSeconds > 0) test::makeTrack(dir.path(), QStringLiteral("them"), 2, themSeconds);
    test::writeFile(dir.filePath(QStringLiteral("meta.json")),
                    QByteArray("{\"them_offset_sec\" : ") + QByteArray::number(themOffset) + "}");
    return dir.path();
}
}  // namespace

TEST(CallPlayer, LoadsPausedAtZeroPlaysPausesAndSeeksWithinTheMix) {
    REQUIRE_SOUND_SERVER();
    QTemporaryDir dir;
    const QString call = callWith(dir, 1.0, 1.0, 1.0);
    CallPlayer player;
    QSignalSpy durations(&player, &CallPlayer::durationChanged);
    QCoro::waitFor(player.load(call));
    EXPECT_TRUE(player.loaded());
    EXPECT_NEAR(player.duration(), 2.0, 0.03);
    EXPECT_EQ(durations.count(), 1);
    EXPECT_EQ(player.time(), 0.0);
    EXPECT_FALSE(player.playing());

    struct Case {
        double ask, expect;
    };
    for (const Case c : {Case{-5, 0}, Case{100, player.duration()}, Case{0.75, 0.75}}) {
        player.seek(c.ask);
        EXPECT_DOUBLE_EQ(player.time(), c.expect);  // at once, before the sound follows
    }

    player.toggle();
    EXPECT_TRUE(player.playing());
    EXPECT_TRUE(test::waitFor([&] { return player.time() > 1.0; }));
    player.toggle();
    EXPECT_FALSE(player.playing());
    // A paused clock that runs on shows only as time passes: the sound already sent settles over
    // a few of the player's looks at its stream (every 0.1 s), and the clock must then stand for
    // as long again.
    QTest::qWait(300);
    const double paused = player.time();
    QTest::qWait(300);
    EXPECT_NEAR(player.time(), paused, 0.02);

    // Playing runs to the end and stops there; another toggle starts again from 0.
    player.toggle();
    EXPECT_TRUE(test::waitFor([&] { return !player.playing(); }));
    EXPECT_GE(player.time(), player.duration() - 0.05);
    player.toggle();
    EXPECT_TRUE(player.playing());
    EXPECT_LT(player.time(), 0.5);
    player.stop();
    EXPECT_FALSE(player.loaded());
    EXPECT_EQ(player.duration(), 0.0);
    EXPECT_EQ(player.time(), 0.0);
    EXPECT_FALSE(player.playing());
}

TEST(CallPlayer, ASecondLoadReplacesThePlayingCallAndAnEmptyCallLoadsNothing) {
    REQUIRE_SOUND_SERVER();
    QTemporaryDir first, second, empty;
    CallPlayer player;
    QCoro::waitFor(player.load(callWith(first, 2.0, 0, 0)));
    player.toggle();
    EXPECT_TRUE(test::waitFor([&] { return player.time() > 0.2; }));
    QCoro::waitFor(player.load(callWith(second, 0, 1.0, 0.5)));
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(player.time(), 0.0);
    EXPECT_NEAR(player.duration(), 1.5, 0.03);

    QCoro::waitFor(player.load(empty.path()));
    EXPECT_FALSE(player.loaded());
    EXPECT_EQ(player.duration(), 0.0);
    player.toggle();
    EXPECT_FALSE(player.playing());
}

// A call whose tracks are damaged plays what can be decoded; nothing it does ends the program.
TEST(CallPlayer, PlaysAndSeeksInDamagedCalls) {
    REQUIRE_SOUND_SERVER();
    QTemporaryDir good;
    const QString call = callWith(good, 1.0, 1.0, 0.5);
    CallPlayer player;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        std::mt19937 random(round);
        QTemporaryDir dir;
        test::copyDamaged(call, dir.path(), random);
        QFile::copy(call + QStringLiteral("/meta.json"), dir.filePath(QStringLiteral("meta.json")));
        QCoro::waitFor(player.load(dir.path()));
        if (!player.loaded()) continue;
        player.toggle();
        const double from = std::uniform_real_distribution<double>(0, std::min(player.duration(), 1.2))(random);
        player.seek(from);
        // The sound server's thread reads on from there.
        EXPECT_TRUE(test::waitFor([&] { return player.time() > from + 0.1 || !player.playing(); }));
        EXPECT_LE(player.time(), player.duration());
        player.stop();
    }
}
