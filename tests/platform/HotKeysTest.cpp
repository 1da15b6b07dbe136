// Global hot keys on the test display, pressed with xdotool like a user would.
#include "HotKeys.h"
#include "TestSupport.h"

#include <QObject>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace zelmor;

namespace {

// X keysyms of Latin letters equal their character codes: 0x72 is r, 0x67 is g.
constexpr unsigned keyR = 0x72, keyG = 0x67;

void xdotool(const QStringList& args) {
    // A failed ASSERT leaves only this function: the calling test records the failure and goes on.
    const test::ProcessResult r = test::runProcess(QStringLiteral("xdotool"), args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

void press(const char* keys) { xdotool({QStringLiteral("key"), QLatin1String(keys)}); }

// The lock modifiers that are on now, as the server sees them.
unsigned lockState() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    // XCB_MOD_MASK_LOCK is Caps Lock, and Num Lock is expected on Mod2. Without a reply the state
    // reads as 0, no lock on.
    const unsigned mask = reply ? reply->mask & (XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2) : 0;
    std::free(reply);
    xcb_disconnect(c);
    return mask;
}

// Lock state lives in the X server and outlasts a test, so it is checked before each test and
// cleared after it. A lock left on would turn the next test's lock cases upside down, since
// pressing a lock key only toggles it.
class HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display (run inside scripts/test-env.sh)";
        ASSERT_EQ(lockState(), 0u) << "a lock was left on";
    }
    void TearDown() override {
        // Never leave a lock on for the next test.
        if (lockState() & XCB_MOD_MASK_LOCK) press("Caps_Lock");
        if (lockState() & XCB_MOD_MASK_2) press("Num_Lock");
    }

    static void record(x11::HotKeys& keys, std::vector<int>& into) {
        QObject::connect(&keys, &x11::HotKeys::pressed, [&into](int id) { into.push_back(id); });
    }
};

// X matches the modifiers of a grab exactly, lock modifiers included. A grab for ctrl+alt+super
// alone would therefore stay silent while Caps Lock or Num Lock is on.
TEST_F(HotKeysTest, BothKeysArriveWithAnyLockOn) {
    x11::HotKeys keys;
    ASSERT_TRUE(keys.available());
    ASSERT_EQ(keys.grab(1, keyR), 0);
    ASSERT_EQ(keys.grab(2, keyG), 0);
    std::vector<int> got;
    record(keys, got);
    const struct {
        const char* name;
        QStringList toggles;
    } cases[] = {
        {"no lock", {}},
        {"Caps Lock", {"Caps_Lock"}},
        {"Num Lock", {"Num_Lock"}},
        {"both", {"Caps_Lock", "Num_Lock"}},
    };
    for (const auto& c : cases) {
        for (const QString& t : c.toggles) xdotool({QStringLiteral("key"), t});
        got.clear();
        press("ctrl+alt+super+r");
        press("ctrl+alt+super+g");
        EXPECT_TRUE(test::waitUntil([&] { return got.size() >= 2; }, 20000)) << c.name;
        EXPECT_EQ(got, (std::vector<int>{1, 2})) << c.name;
        // The second press of each lock key switches it off again, so every case starts with no
        // lock on.
        for (const QString& t : c.toggles) xdotool({QStringLiteral("key"), t});
    }
    // Without the modifiers the key is the user's, not ours.
    got.clear();
    press("r");
    // The grabbed key serves as a marker after the plain r: had r been taken too, its id 1 would
    // stand before the 2.
    press("ctrl+alt+super+g");
    EXPECT_TRUE(test::waitUntil([&] { return !got.empty(); }, 20000));
    EXPECT_EQ(got, std::vector<int>{2});
}

TEST_F(HotKeysTest, HeldKeyIsOnePress) {
    x11::HotKeys keys;
    ASSERT_EQ(keys.grab(1, keyR), 0);
    ASSERT_EQ(keys.grab(2, keyG), 0);
    std::vector<int> got;
    record(keys, got);
    // Held past the server's auto-repeat delay.
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+super+r")});
    // The key stays down in the server after the xdotool process that pressed it has exited, so
    // the pause can be a process of its own.
    xdotool({QStringLiteral("sleep"), QStringLiteral("1.5")});
    xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+super+r")});
    press("ctrl+alt+super+g");  // a marker: everything before it has been read
    ASSERT_TRUE(test::waitUntil([&] { return !got.empty() && got.back() == 2; }, 20000));
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST_F(HotKeysTest, KeyHeldByAnotherClientIsRefusedWithItsCode) {
    x11::HotKeys other;  // a connection of its own: another client to the server
    ASSERT_EQ(other.grab(7, keyR), 0);
    x11::HotKeys keys;
    // grab returns 0 on success and otherwise the X error code. A refusal concerns that key alone:
    // the next grab on the same object still succeeds.
    EXPECT_EQ(keys.grab(1, keyR), 10);  // BadAccess
    EXPECT_EQ(keys.grab(2, keyG), 0);
    std::vector<int> mine, theirs;
    record(keys, mine);
    record(other, theirs);
    press("ctrl+alt+super+r");
    press("ctrl+alt+super+g");
    ASSERT_TRUE(test::waitUntil([&] { return !mine.empty() && !theirs.empty(); }, 20000));
    // The r press goes to the client that holds the grab, under that client's id 7, and never
    // shows up here as id 1.
    EXPECT_EQ(mine, std::vector<int>{2});
    EXPECT_EQ(theirs, std::vector<int>{7});
}

}  // namespace
