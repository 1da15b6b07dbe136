// The island's decisions as tables: screen choice and geometry, the shape table, the glow, the
// spring, the history filter and list heights, and the texts of its panels and prompts.
#include "CallRecord.h"
#include "GlowLayers.h"
#include "HistoryFilter.h"
#include "IslandMetrics.h"
#include "IslandShape.h"
#include "IslandTexts.h"
#include "Palette.h"
#include "TextHelpers.h"

#include <gtest/gtest.h>

using namespace zelmor;

namespace {

// Feeds rows of literal input to the island's decision functions and compares the results with
// expected values, without opening a window. The screens defined first run through the geometry
// tests as a chain: a screen gives its metrics, the metrics give a shape and a window size, and
// these give the rectangle that takes presses. Later tests cover the glow, the history search and
// the Russian texts of the panels, which are compared character by character, so spaces and
// punctuation count. One test is different in kind: it drives a single filter object through a
// sequence of queries, where the order of the steps matters.
QString u(const char* s) { return QString::fromUtf8(s); }

// Fields left out keep their defaults, so this screen has no top inset. The screens here meet at
// their edges without overlapping: this one covers x 0 to 1919 and the next starts at 1920, so a
// test point lies on one of them at most.
const ScreenInfo plain{{0, 0, 1920, 1080}};
const ScreenInfo external{{1920, 0, 2560, 1440}};
// A built-in screen with a camera housing: 1,512 wide, the top bar beside it 662 on each side.
const ScreenInfo notched{{-1512, 0, 1512, 982}, 32, QRect(-1512, 0, 662, 32), QRect(-662, 0, 662, 32)};
// A top inset without the areas beside it.
const ScreenInfo insetOnly{{-1512, 0, 1512, 982}, 32};

// The housing's width is what the two side areas leave over: 1512 - 662 - 662 = 188, and the
// recording island of 344 adds 78 on either side of it. Without those areas the width can't be
// known, so an inset alone gives the same metrics as a plain screen, including the gap of 4 above
// the island.
TEST(IslandMetricsTest, GeometryOfAScreen) {
    const struct {
        ScreenInfo screen;
        IslandMetrics metrics;
    } cases[] = {
        {plain, {false, {260, 32}, 4, 0}},
        {notched, {true, {344, 32}, 0, 188}},
        {insetOnly, {false, {260, 32}, 4, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(IslandMetrics::of(c.screen), c.metrics);
}

// The screens and the results are positions in the list, with -1 for none. The word from the
// environment is weighed first, then the pointer, then the main screen, then the first in the
// list; an empty list gives -1 even when a main screen is named.
TEST(IslandMetricsTest, ChoiceOfTheScreen) {
    const std::optional<QString> unset;
    const QPoint overExternal(2000, 500), overPlain(10, 10), nowhere(-5000, -5000);
    const struct {
        std::vector<ScreenInfo> screens;
        std::optional<QString> env;
        std::optional<QPoint> pointer;
        int main;
        int chosen;
    } cases[] = {
        {{plain, external}, unset, overExternal, 0, 1},       // follows the pointer
        {{plain, external}, unset, overPlain, 1, 0},
        {{plain, external}, unset, nowhere, 1, 1},            // else the main screen
        {{plain, external}, unset, std::nullopt, -1, 0},      // else the first
        {{plain, external}, u("notch"), overExternal, 0, 1},  // no screen has a housing: the pointer decides
        {{notched, plain}, u("external"), overPlain, 0, 1},   // any other word: the first without one
        {{notched, plain}, u("notch"), overPlain, 1, 0},
        {{insetOnly, plain}, u("notch"), overPlain, 1, 0},    // an inset alone counts as notched here
        {{}, unset, overPlain, 0, -1},
    };
    // The rows carry no name, so the index is what identifies a failing one.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(chooseScreen(c.screens, c.env, c.pointer, c.main), c.chosen) << "case " << i;
    }
}

// An open panel outranks recording, and recording outranks the idle setting. The closed island is
// invisible in just one combination, with no panel, no recording and showIdle off, and even then
// it keeps its idle size. On the notched screen that idle width is the housing's own 188; on the
// flat one it is 132.
TEST(IslandShapeTest, TheShapeTable) {
    const IslandMetrics flat = IslandMetrics::of(plain), notch = IslandMetrics::of(notched);
    const struct {
        IslandMetrics m;
        bool panel, recording, showIdle;
        IslandShape shape;
    } cases[] = {
        {notch, false, true, true, {true, 344, 32, 0, 14}},
        {flat, false, true, false, {true, 260, 32, 16, 16}},
        {notch, false, false, true, {true, 188, 32, 0, 14}},
        {notch, false, false, false, {false, 188, 32, 0, 14}},
        {flat, false, false, true, {true, 132, 32, 16, 16}},
        {flat, false, false, false, {false, 132, 32, 16, 16}},
        {flat, true, false, false, {true, 600, 250, 0, 30}},  // a prompt opens it whatever the setting
        {notch, true, true, true, {true, 600, 250, 0, 30}},
    };
    // The 250 is the height offered for the panel's content. It shows up in the rows with a panel
    // open; closed shapes stay 32 high whatever is passed here.
    for (const auto& c : cases) EXPECT_EQ(islandShape(c.m, c.panel, c.recording, c.showIdle, 250), c.shape);
}

// The closed sizes follow from the recording island plus 48 at the left, right and bottom: 260 +
// 96 = 356 by 4 + 32 + 48 = 84 on a flat screen, and 344 + 96 = 440 by 0 + 32 + 48 = 80 on a
// notched one. The open size is the same for both.
TEST(IslandShapeTest, TheWindowAndItsSensitiveRectangle) {
    const IslandMetrics flat = IslandMetrics::of(plain), notch = IslandMetrics::of(notched);
    const QSize open = islandWindowSize(flat, true);
    EXPECT_EQ(open, QSize(760, 720));
    EXPECT_EQ(islandWindowSize(notch, true), open);
    // The window is centred along the top edge of its screen: (1920 - 760) / 2 = 580.
    EXPECT_EQ(islandWindowFrame({0, 0, 1920, 1080}, open), QRect(580, 0, 760, 720));
    // The screen's own origin has to be added: 1920 + (2560 - 760) / 2 = 2820.
    EXPECT_EQ(islandWindowFrame({1920, 0, 2560, 1440}, open), QRect(2820, 0, 760, 720));
    // Closed, the window holds the widest closed island and its halo, and no more.
    const QSize closed = islandWindowSize(flat, false);
    EXPECT_EQ(closed, QSize(356, 84));
    EXPECT_EQ(islandWindowSize(notch, false), QSize(440, 80));
    EXPECT_EQ(islandWindowFrame({0, 0, 1920, 1080}, closed), QRect(782, 0, 356, 84));
    // The gap above the closed island counts as part of it.
    EXPECT_EQ(sensitiveRect({132, 32}, 4, 760), QRect(314, 0, 132, 36));
    // The rectangle is in window coordinates, so it shifts with the window's width: (356 - 132) /
    // 2 = 112 here against 314 in the wide window. The height is 32 plus the gap of 4.
    EXPECT_EQ(sensitiveRect({132, 32}, 4, 356), QRect(112, 0, 132, 36));
    // A fractional height grows to the next whole pixel, 377.5 to 378, so the card's last partial
    // row still takes presses.
    EXPECT_EQ(sensitiveRect({600, 377.5}, 0, 760), QRect(80, 0, 600, 378));
    // An empty shape gives an empty rectangle; the gap must not leave a strip 4 high that takes
    // presses.
    EXPECT_EQ(sensitiveRect({0, 0}, 4, 760), QRect());
}

// The X shapes count device pixels: at a scale the open card's rectangle is scaled and grown to
// whole pixels, and a raw pointer position comes back to Qt's logical coordinates.
TEST(IslandShapeTest, DevicePixelsAtEachScale) {
    const struct {
        double ratio;
        QRect card;     // the open card, 600 by 377.5 in the 760-wide window
        QRect closed;   // the idle tab with the gap above it, in the 356-wide window
    } cases[] = {
        {1, {80, 0, 600, 378}, {112, 0, 132, 36}},
        {1.25, {100, 0, 750, 472}, {140, 0, 165, 45}},
        {1.5, {120, 0, 900, 567}, {168, 0, 198, 54}},
        {2, {160, 0, 1200, 755}, {224, 0, 264, 72}},
    };
    for (const auto& c : cases) {
        // Scaling comes before rounding. At 1.25 the height is 377.5 * 1.25 = 471.875, grown to
        // 472; at 2 it is exactly 755, where rounding to 378 first would give 756.
        EXPECT_EQ(sensitiveRect({600, 377.5}, 0, 760, c.ratio), c.card) << c.ratio;
        // The gap scales together with the tab: (32 + 4) * 1.25 = 45.
        EXPECT_EQ(sensitiveRect({132, 32}, 4, 356, c.ratio), c.closed) << c.ratio;
    }
    // The edges are rounded outwards, not the size: left 15.3 goes down to 15 and right 45.3 up to
    // 46, which makes the width 31 although 20 * 1.5 is 30. In the same way top 5.25 and bottom
    // 20.25 become 5 and 21, a height of 16.
    EXPECT_EQ(devicePixels(QRectF(10.2, 3.5, 20, 10), 1.5), QRect(15, 5, 31, 16));
    EXPECT_EQ(devicePixels(QRectF(), 2), QRect());

    // Two screens side by side, 1920x1080 each on the X server, the left one at 1.5: Qt has it
    // 1280x720 at 0,0 and the right one at 1920,0.
    const std::vector<ScaledScreen> screens{{{0, 0, 1280, 720}, 1.5}, {{1920, 0, 1920, 1080}, 1}};
    // The left screen starts at the origin, so the point is simply divided by its scale: 1500 /
    // 1.5 = 1000 and 900 / 1.5 = 600.
    EXPECT_EQ(logicalPoint({1500, 900}, screens), QPoint(1000, 600));
    // The last device pixel must stay on its own screen: 1919 / 1.5 = 1279.33 gives 1279, the last
    // logical column of a screen 1280 wide.
    EXPECT_EQ(logicalPoint({1919, 1079}, screens), QPoint(1279, 719));
    // The left screen covers 1280 * 1.5 = 1920 device pixels, x 0 to 1919, so 1920 already belongs
    // to the right one, whose scale of 1 leaves the point as it is.
    EXPECT_EQ(logicalPoint({1920, 10}, screens), QPoint(1920, 10));
    EXPECT_EQ(logicalPoint({5000, 10}, screens), QPoint(5000, 10));  // on no screen
}

// The target curve is computed from its two parameters, and the spring handed to Qt must come
// close to it in both overshoot and settling time.
TEST(IslandShapeTest, TheSpringMatchesTheIslandsOwn) {
    const StepResponse wanted = springResponse(0.42, 0.82);
    // Pins the reference itself before anything is compared with it. With 0.82 as damping ratio,
    // the overshoot of a second-order spring is exp(-pi * 0.82 / sqrt(1 - 0.82 * 0.82)), about
    // 0.011.
    EXPECT_NEAR(wanted.overshoot, 0.011, 0.001);
    const StepResponse quick = quickSpringResponse(islandSpring());
    EXPECT_NEAR(quick.overshoot, wanted.overshoot, 0.002);
    EXPECT_NEAR(quick.settling, wanted.settling, 0.017);  // one step of Qt's spring
}

// The larger of the two levels, limited to 0..1, moves the four values in a straight line between
// the first two rows. For 0.2 and 0.5 the level is 0.5, so the rim is 2 + 0.5 * 1.5 = 2.75 wide
// and the halo 6 + 0.5 * 8 = 10. Levels of 3 and -1 give the same as full loudness.
TEST(GlowTest, LayersFollowTheLouderLevel) {
    const struct {
        float me, them;
        double rimWidth, rimOpacity, haloWidth, haloOpacity;
    } cases[] = {
        {0, 0, 2, 0.18, 6, 0},
        {1, 0, 3.5, 0.5, 14, 0.5},
        {0.2f, 0.5f, 2.75, 0.34, 10, 0.25},
        {3, -1, 3.5, 0.5, 14, 0.5},
    };
    for (const auto& c : cases) {
        const GlowLayers g = glowLayers(c.me, c.them);
        EXPECT_NEAR(g.rimWidth, c.rimWidth, 1e-6);
        EXPECT_NEAR(g.rimOpacity, c.rimOpacity, 1e-6);
        EXPECT_NEAR(g.haloWidth, c.haloWidth, 1e-6);
        EXPECT_NEAR(g.haloOpacity, c.haloOpacity, 1e-6);
    }
    // The turn is a fraction of a circle that takes 8 seconds: 2 / 8 = 0.25. After a thousand full
    // turns, 8004 seconds leave 4, hence 0.5, so the value wraps instead of growing.
    EXPECT_DOUBLE_EQ(glowTurn(0), 0);
    EXPECT_DOUBLE_EQ(glowTurn(2), 0.25);
    EXPECT_DOUBLE_EQ(glowTurn(8 * 1000 + 4), 0.5);
    // The colours run round a closed ring, so the last must equal the first or a seam would show
    // where they meet.
    EXPECT_EQ(glowColors().front(), glowColors().back());
    EXPECT_EQ(glowColors().size(), 6u);
}

// The search text is set directly, so these tests don't depend on how it is put together
// elsewhere. The id ends up in the url, which names the record when a match fails.
CallRecord call(const char* id, QStringList speakers, const char* search, std::optional<QString> summary = {}) {
    CallRecord c;
    c.url = u("/calls/") + u(id);
    c.speakers = std::move(speakers);
    c.searchText = u(search);
    c.summary = std::move(summary);
    return c;
}

// The user's own "Я" and the labels of unnamed voices, with a number, a question mark or nothing
// after them, are left out. "Борис" appears in two calls but is listed once, while "Анна" and
// "анна" stay two people because case counts here. The order follows the code points: А, Б, then
// а.
TEST(HistoryFilterTest, PeopleOfTheMenu) {
    const std::vector<CallRecord> calls = {
        call("a", {u("Я"), u("Борис"), u("Собеседник 1")}, ""),
        call("b", {u("Я"), u("анна"), u("Борис"), u("Собеседник ?")}, ""),
        call("c", {u("Анна"), u("Собеседник")}, ""),
    };
    // Plain character order: capitals before small letters, never interleaved.
    EXPECT_EQ(historyPeople(calls), (QStringList{u("Анна"), u("Борис"), u("анна")}));
    EXPECT_EQ(historyPeople({}), QStringList());
}

// Both conditions must hold, and an empty string switches its own condition off. The query ignores
// case and treats a letter with a combining mark as the composed letter, so "не" does not match
// the start of a decomposed "нё".
TEST(HistoryFilterTest, MatchesOfQueryAndPerson) {
    const CallRecord planning = call("p", {u("Я"), u("Анна")}, "планёрка я анна обсудили релиз ", u("Релиз в пятницу"));
    const CallRecord unnamed = call("u", {u("Я"), u("Собеседник 2")}, "звонок я собеседник 2 привет");
    // The same word written with a combining mark: canonically equal to "ё".
    const CallRecord decomposed = call("d", {u("Борис")}, "не\xcc\x88 ёлка");
    // The rows refer to the records rather than copying them, so the records must be declared
    // before the table and outlive it.
    const struct {
        const CallRecord& call;
        const char* query;
        const char* person;
        bool listed;
    } cases[] = {
        {planning, "", "", true},
        {planning, "ПЛАНЁРКА", "", true},     // capitals find the same
        {planning, "планерка", "", false},    // е is not ё
        {planning, "релиз ", "", true},       // the space after the word is in the text
        {planning, "обсудили ", "", true},
        {planning, "релиз  ", "", false},     // never trimmed
        {planning, "пятницу", "", false},     // the summary line is not searched
        {planning, "анна обсудили", "", true},  // across the joining space
        {planning, "", "Анна", true},
        {planning, "", "Борис", false},
        {planning, "релиз", "Анна", true},
        {planning, "релиз", "Борис", false},
        {unnamed, "собеседник 2", "", true},  // an unnamed voice's label is searched
        {decomposed, "нё", "", true},
        {decomposed, "не", "", false},
        {decomposed, "ЁЛ", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(historyMatches(c.call, u(c.query), u(c.person)), c.listed) << c.call.url.toStdString() << " «"
                                                                            << c.query << "» " << c.person;
}

// The matches kept across keystrokes list, after every change, what the rule lists for the whole
// query and person at once.
TEST(HistoryFilterTest, KeptMatchesFollowEachKeystroke) {
    // The texts share beginnings on purpose. "бюдж" is in all five and "бюджж" in the second
    // alone, so going back to "бюд" must bring four records back, not just narrow what was left.
    std::vector<CallRecord> calls{
        call("p", {u("Я"), u("Анна")}, "планёрка я анна обсудили бюджет релиз "),
        call("b", {u("Я"), u("Борис")}, "бюро я борис бюджж"),
        call("d", {u("Борис")}, "не\xcc\x88 ёлка бюджет"),
        call("u", {u("Я"), u("Собеседник 2")}, "звонок я собеседник 2 бюдж"),
        call("e", {u("Я")}, "итоги — бюджет… и\xcc\x86 не\xcc\x88"),  // punctuation, then marks to compose
    };
    // One object lives through all the steps, since the test is about what it carries over from
    // one filter to the next. A fresh one for each step would prove nothing about that.
    HistoryMatches kept;
    kept.setCalls(calls);
    // The steps grow a query, shorten it, replace its last letter, change the person and add
    // letters at the front. "нё" finds records 0, 2 and 4, but "не" finds none, so a result can't
    // be derived from the previous one just because the two look alike. "БЮДЖЕТ " leaves record 0
    // alone, where a space follows the word.
    const struct {
        const char* query;
        const char* person;
    } steps[] = {{"б", ""},     {"бю", ""},    {"бюдж", ""},  {"бюджж", ""}, {"бюд", ""},   {"", ""},
                 {"нё", ""},    {"не", ""},    {"ё", ""},     {"й не", ""},  {"— бю", ""},     {"ёл", "Борис"}, {"ё", "Борис"}, {"", "Анна"},
                 {"джет", ""},  {"юджет", ""}, {"бюджет", ""}, {"БЮДЖЕТ ", ""}, {"", ""}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.query) + " / " + step.person);
        kept.setFilter(u(step.query), u(step.person));
        // Worked out from scratch with the plain rule, in rising order of index, so the kept
        // indices must come in list order too.
        std::vector<size_t> expected;
        for (size_t k = 0; k < calls.size(); ++k)
            if (historyMatches(calls[k], u(step.query), u(step.person))) expected.push_back(k);
        EXPECT_EQ(kept.indices(), expected);
    }
    // A new list is filtered by the current query.
    calls.pop_back();
    kept.setCalls(calls);
    // The last step cleared both query and person, so the four remaining records are listed. An
    // index 4 kept from the longer list would point past the end.
    EXPECT_EQ(kept.indices(), (std::vector<size_t>{0, 1, 2, 3}));
}

// One row takes 58 and each further one adds 64, up to six rows: 58 + 5 * 64 = 378. From the
// seventh on the height stays there.
TEST(HistoryFilterTest, ListHeights) {
    const struct {
        int rows;
        double height;
    } cases[] = {{1, 58}, {2, 122}, {6, 378}, {7, 378}, {40, 378}};
    for (const auto& c : cases) EXPECT_EQ(historyListHeight(c.rows), c.height) << c.rows;
}

// Minutes are rounded up, so 61 seconds read as 2 and half a second as 1; "0 мин" is not shown.
// From zero down the meeting counts as starting. A service, when known, follows after a dot.
TEST(IslandTextsTest, MeetingCaptions) {
    const struct {
        double seconds;
        std::optional<QString> service;
        const char* text;
    } cases[] = {
        {61, {}, "Через 2 мин"},
        {30, {}, "Через 1 мин"},
        {60, {}, "Через 1 мин"},
        {180, u("Zoom"), "Через 3 мин · Zoom"},
        {0, {}, "Начинается"},
        {-90, u("Meet"), "Начинается · Meet"},
        {0.5, {}, "Через 1 мин"},
    };
    for (const auto& c : cases) EXPECT_EQ(island::meetingCaption(c.seconds, c.service), u(c.text)) << c.seconds;
}

// A stalled microphone hides whoever is speaking. A guess replaces the voice's numbered label and
// gets a question mark, but the colour still comes from the voice's place among those heard, so a
// guess does not recolour it.
TEST(IslandTextsTest, TheClosedIslandsLabel) {
    const QStringList heard = {u("Собеседник 1"), u("Собеседник 2")};
    const auto noGuess = [](const QString&) { return std::optional<QString>(); };
    const auto guessOne = [](const QString& l) {
        return l == u("Собеседник 2") ? std::optional<QString>(u("Олег")) : std::nullopt;
    };
    // "Собеседник 2" is second in the heard list, hence index 1.
    const QColor pink = palette::speakers()[1].dark, orange = palette::speakers()[0].dark;
    const struct {
        bool stalled;
        std::optional<QString> speaking;
        std::function<std::optional<QString>(const QString&)> guess;
        island::CompactLabel label;
    } cases[] = {
        {false, std::nullopt, noGuess, {u("Запись"), palette::faintWhite()}},
        {false, u("Собеседник 2"), noGuess, {u("Говорящий 2"), pink}},
        {false, u("Собеседник 2"), guessOne, {u("Олег?"), pink}},
        {false, u("Я"), noGuess, {u("Я"), palette::blue().dark}},
        {false, u("Анна"), noGuess, {u("Анна"), orange}},  // not among the heard: the first speaker colour
        {true, u("Я"), noGuess, {u("Нет микрофона"), palette::amber().dark}},
    };
    for (const auto& c : cases) EXPECT_EQ(island::compactLabel(c.stalled, c.speaking, heard, c.guess), c.label);
}

// The recording flag changes the content of the record panel alone: "recording" or "idle". A
// notice appears on that panel and on the voice prompts, and the record tab is selected everywhere
// in the table but the history.
TEST(IslandTextsTest, PanelContentNoticeAndTabs) {
    NewVoice fresh{u("Собеседник 1"), 125, std::nullopt, std::nullopt, false};
    // A copy that differs in its guess and nothing else, so the guess is what turns "newVoice"
    // into "knownVoice".
    NewVoice known = fresh;
    known.guess = u("Олег");
    const std::optional<QString> notice = u("Не записал");
    const struct {
        IslandPanel panel;
        bool recording;
        const char* content;
        bool recordTab;
        bool noticeShown;
    } cases[] = {
        {IslandPanel::meeting({}), false, "meeting", true, false},
        {IslandPanel::call({u("zoom"), u("Zoom")}), false, "call", true, false},
        {IslandPanel::callEnded({u("zoom"), u("Zoom")}), true, "callEnded", true, false},
        {IslandPanel::newVoice(known), true, "knownVoice", true, true},
        {IslandPanel::newVoice(fresh), true, "newVoice", true, true},
        {IslandPanel::none(), false, "nothing", true, false},
        {IslandPanel::record(), true, "recording", true, true},
        {IslandPanel::record(), false, "idle", true, true},
        {IslandPanel::history(), false, "history", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(island::contentName(island::contentOf(c.panel, c.recording)), u(c.content));
        EXPECT_EQ(island::recordTabSelected(c.panel), c.recordTab) << c.content;
        EXPECT_EQ(island::noticeShown(c.panel, notice), c.noticeShown) << c.content;
        EXPECT_FALSE(island::noticeShown(c.panel, std::nullopt));
    }
    // Each voice is a prompt of its own; the same voice keeps its prompt.
    NewVoice other = fresh;
    other.id = u("Собеседник 2");
    EXPECT_NE(island::contentKey(IslandPanel::newVoice(fresh), true), island::contentKey(IslandPanel::newVoice(other), true));
    // The recording flag differs between the two calls, yet the key must not change.
    EXPECT_EQ(island::contentKey(IslandPanel::newVoice(fresh), true), island::contentKey(IslandPanel::newVoice(fresh), false));
}

// Colours are counted among the others, without the user: "Собеседник 1" is second in the list but
// takes colour 0, "Анна" 1 and "Борис" 2. Being unheard does not free a person's colour, it halves
// the last value to 0.5.
TEST(IslandTextsTest, TheRecordingPanelsChips) {
    const std::vector<Participant> people = {
        {u("Я"), true}, {u("Собеседник 1"), true}, {u("Анна"), true}, {u("Борис"), false}};
    const auto guess = [](const QString& l) {
        return l == u("Собеседник 1") ? std::optional<QString>(u("Олег")) : std::nullopt;
    };
    const std::vector<island::ChipLook> chips = island::participantChips(people, u("Анна"), guess);
    // Stops the test here if the count is wrong, since the lines below index up to 3.
    ASSERT_EQ(chips.size(), 4u);
    const auto& speakers = palette::speakers();
    EXPECT_EQ(chips[0], (island::ChipLook{u("Я"), palette::blue().dark, false, false, {}, 1}));
    EXPECT_EQ(chips[1], (island::ChipLook{u("Собеседник 1"), speakers[0].dark, false, true, u("Олег"), 1}));
    EXPECT_EQ(chips[2], (island::ChipLook{u("Анна"), speakers[1].dark, true, false, {}, 1}));
    EXPECT_EQ(chips[3], (island::ChipLook{u("Борис"), speakers[2].dark, false, false, {}, 0.5}));  // not heard yet
}

TEST(IslandTextsTest, TextsOfThePanels) {
    EXPECT_EQ(island::recordingCaption(std::nullopt), u("Идёт запись"));
    EXPECT_EQ(island::recordingCaption(u("Zoom")), u("Идёт запись · Zoom"));
    Meeting armed;
    armed.title = u("Планёрка");
    EXPECT_EQ(island::idleSubtitle(std::nullopt), u("Твой голос и собеседники — в отдельные дорожки. Ctrl+Alt+Super+R"));
    EXPECT_EQ(island::idleSubtitle(armed), u("Предложу записать «Планёрка», когда начнётся звонок"));
    EXPECT_EQ(island::startTitle(true), u("Запускаю…"));
    EXPECT_EQ(island::startTitle(false), u("Начать запись"));
    EXPECT_EQ(island::callCaption(u("Zoom")), u("Zoom включил микрофон"));
    EXPECT_EQ(island::callEndedCaption(u("Zoom")), u("Zoom отпустил микрофон"));
    EXPECT_EQ(island::calendarNowLine(armed), u("В календаре сейчас: Планёрка"));
    EXPECT_EQ(island::calendarNowLine(std::nullopt), QString());
    // 3725 = 3600 + 2 * 60 + 5. The hours appear without a leading zero; below an hour they are
    // dropped and the minutes get two digits, as in the 02:05 for 125 seconds further down.
    EXPECT_EQ(island::knownVoiceCaption(3725), u("Знакомый голос · 1:02:05"));
    EXPECT_EQ(island::knownVoiceHeadline(u("Олег")), u("Похоже, это Олег"));
    EXPECT_EQ(island::newVoiceCaption(125), u("Новый голос · 02:05"));
    EXPECT_EQ(island::namePlaceholder({}), u("Имя"));
    EXPECT_EQ(island::namePlaceholder({u("Лев")}), u("Другое имя"));
    // A name of nothing but white space can't be saved, while spaces around a real name don't
    // prevent it.
    EXPECT_FALSE(island::canSave(u("   ")));
    EXPECT_FALSE(island::canSave(u("\n\t")));
    EXPECT_TRUE(island::canSave(u(" Лев ")));

    QStringList twelve;
    for (int i = 1; i <= 12; ++i) twelve << u("Гость ") + QString::number(i);
    const auto chips = island::attendeeChips(twelve);
    // Twelve guests are cut to eight chips. The first has a speaker colour, but by the fourth the
    // chips are gray.
    ASSERT_EQ(chips.size(), 8u);
    EXPECT_EQ(chips[0].color, palette::speakers()[0].dark);
    EXPECT_EQ(chips[3].color, palette::gray().dark);
    EXPECT_TRUE(island::attendeeChips({}).empty());

    const QDateTime start(QDate(2024, 3, 5), QTime(9, 30)), end(QDate(2024, 3, 5), QTime(10, 15));
    // The expected times go through shortTimeText, so the test fixes how the line is assembled and
    // not how a time of day is written.
    EXPECT_EQ(island::timeSpan(start, end), shortTimeText(QTime(9, 30)) + u("–") + shortTimeText(QTime(10, 15)));
    // 5430 seconds are 90 minutes and 30 seconds; the odd half minute is not shown.
    EXPECT_EQ(island::callInfoLine(start, 5430), u("5 марта, ") + shortTimeText(QTime(9, 30)) + u(" · 1 ч 30 мин"));
}

}  // namespace
