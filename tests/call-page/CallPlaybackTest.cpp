/*
 * Checks a call page's playback against the real sound server: the page and its player tell what
 * they believe, while ourStream() asks pactl whether this process has a stream there and whether
 * it is corked. Each test builds a page on the folder that SetUp() fills, shows it and waits for
 * the player, which is not ready yet when show() returns. Changes on the server are awaited with
 * waitUntil(), since they follow the player's own state with a delay.
 */
#include "CallPageSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// Whether the sound server has a playback stream of this process, and whether it is corked.
struct Stream {
    bool exists = false;
    bool corked = false;
};
// Runs pactl anew at each call, so it can be polled. The first block that carries this process's
// id decides; with none, both flags stay false.
Stream ourStream() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The C locale keeps pactl's words untranslated, as the patterns below expect them.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const ProcessResult r = runProcess(QStringLiteral("pactl"), {"list", "sink-inputs"}, env);
    const QString pid = QString::number(QCoreApplication::applicationPid());
    for (const QString& block : QString::fromUtf8(r.out).split(QStringLiteral("Sink Input #"))) {
        // The closing quote is part of the match, so process 123 does not take the stream of
        // process 1234.
        if (!block.contains(QStringLiteral("application.process.id = \"") + pid + QLatin1Char('"'))) continue;
        static const QRegularExpression corked(QStringLiteral("Corked: (yes|no)"));
        return Stream{true, corked.match(block).captured(1) == QStringLiteral("yes")};
    }
    return {};
}

class CallPlayback : public CallPageTest {
protected:
    void SetUp() override {
        CallPageTest::SetUp();
        // The turns leave gaps: at 0 none is active, while 2.6 and 2.8 both fall into the third
        // one, index 2.
        folder = makeCall("2026-03-01_10-00-00", {{0.5, 1, me, "a"}, {1.5, 2, one, "b"}, {2.5, 3, me, "c"}});
        makeTracks(folder, 4);
    }
    QString folder;
};

}  // namespace

TEST_F(CallPlayback, PlayingStreamsAndPauseCorks) {
    REQUIRE_SOUND_SERVER();
    auto p = page(folder);
    QSignalSpy scrolls(p.get(), &CallPage::scrollToActive);
    p->show();
    ASSERT_TRUE(settled(*p));
    ASSERT_TRUE(waitUntil([&] { return p->playerReady(); }));
    // The tracks are made with a length of 4; the bound leaves a little for rounding in the file.
    ASSERT_GT(p->player()->duration(), 3.9);
    EXPECT_FALSE(p->activeTurn());  // paused at 0: nothing is outlined

    p->player()->toggle();
    ASSERT_TRUE(waitUntil([&] { return ourStream().exists && !ourStream().corked; }));
    const double t0 = p->player()->time();
    EXPECT_TRUE(waitUntil([&] { return p->player()->time() > t0 + 0.3; }));
    // The active turn follows playback and the list is asked to centre each new one.
    ASSERT_TRUE(waitUntil([&] { return p->activeTurn() == 1; }));
    EXPECT_TRUE(p->turnList()->index(1).data(TurnList::ActiveRole).toBool());
    EXPECT_FALSE(p->turnList()->index(0).data(TurnList::ActiveRole).toBool());
    p->player()->toggle();
    // A missing stream reads as not corked, so this also shows that a pause keeps the stream. It
    // goes when the page is hidden, at the end of the test.
    EXPECT_TRUE(waitUntil([&] { return ourStream().corked; }));
    ASSERT_GE(scrolls.count(), 2);
    EXPECT_EQ(scrolls[0][0].toInt(), 0);
    EXPECT_EQ(scrolls[1][0].toInt(), 1);

    // A seek while paused moves the outline without starting playback.
    scrolls.clear();
    p->seekTurn(2);
    EXPECT_EQ(p->activeTurn(), 2);
    EXPECT_EQ(scrolls.count(), 1);
    EXPECT_FALSE(p->player()->playing());
    // One within the same turn centres it again, once: the list may have been scrolled away.
    scrolls.clear();
    p->seek(2.8);
    ASSERT_EQ(scrolls.count(), 1);
    EXPECT_EQ(scrolls[0][0].toInt(), 2);

    p->hide();
    EXPECT_TRUE(waitUntil([&] { return !ourStream().exists; }));
}

TEST_F(CallPlayback, ASeekAskedBeforeTheLoadIsKept) {
    REQUIRE_SOUND_SERVER();
    auto p = page(folder);
    p->show();
    // If the player were ready already, the seek below would not test a position asked for before
    // the load.
    ASSERT_FALSE(p->playerReady());
    p->seek(2.6);
    ASSERT_TRUE(waitUntil([&] { return p->playerReady(); }));
    ASSERT_TRUE(settled(*p));
    EXPECT_DOUBLE_EQ(p->player()->time(), 2.6);
    EXPECT_FALSE(p->player()->playing());
    EXPECT_EQ(p->activeTurn(), 2);
}

TEST_F(CallPlayback, ARefusedDeleteLoadsThePlayerAgain) {
    REQUIRE_SOUND_SERVER();
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    ASSERT_TRUE(waitUntil([&] { return p->playerReady(); }));
    p->player()->toggle();
    // Set before the delete, because the page is expected to show this very text as its error and
    // to stay open.
    notice = QStringLiteral(u"Итоги ещё считаются, удали звонок чуть позже");
    p->deleteCall();
    EXPECT_FALSE(p->player()->playing());
    EXPECT_EQ(p->error(), notice);
    EXPECT_EQ(leaves, 0);
    ASSERT_TRUE(waitUntil([&] { return p->playerReady(); }));
    EXPECT_GT(p->player()->duration(), 3.9);
    // The reloaded player starts from the beginning, although playback was on before the delete.
    EXPECT_EQ(p->player()->time(), 0.0);
}
