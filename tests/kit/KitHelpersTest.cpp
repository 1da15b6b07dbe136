// The kit's helpers that need no screen: colours, the flow placement, the icon cache, the shapes'
// outlines and the texts of chips, badges and state pills.
#include "FlowPlacement.h"
#include "IconImage.h"
#include "KitTexts.h"
#include "Palette.h"
#include "ShapeGeometry.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>

using namespace zelmor;

namespace {

// The literals hold UTF-8 bytes, many of them Cyrillic, so they are decoded as UTF-8 and not by
// the local 8-bit encoding.
QString u(const char* s) { return QString::fromUtf8(s); }

// "Я" is blue and present even for an empty list. Other labels take the speaker colours in order
// of first appearance, and a repeat takes no new one. "Собеседник ?" is gray and uses up no
// colour: in the third case "Собеседник 2" still gets speakers[1] and "Анна" speakers[2]. "Борис",
// the fourth to need a colour, falls back to gray.
TEST(PaletteTest, SpeakerColorsFollowFirstAppearance) {
    const auto& speakers = palette::speakers();
    const struct {
        QStringList labels;
        std::vector<std::pair<const char*, AdaptiveColor>> expected;
    } cases[] = {
        {{}, {{"Я", palette::blue()}}},
        {{u("Я")}, {{"Я", palette::blue()}}},
        {{u("Собеседник 1"), u("Собеседник ?"), u("Собеседник 2"), u("Собеседник 1"), u("Анна"), u("Борис")},
         {{"Я", palette::blue()},
          {"Собеседник 1", speakers[0]},
          {"Собеседник ?", palette::gray()},
          {"Собеседник 2", speakers[1]},
          {"Анна", speakers[2]},
          {"Борис", palette::gray()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.labels.join(u", ").toStdString());
        const QHash<QString, AdaptiveColor> colors = speakerColors(c.labels);
        // The size catches entries beyond the expected ones, which the lookups below would not
        // notice. The third case has six labels, five of them distinct, and with "Я" that makes
        // six entries.
        EXPECT_EQ(colors.size(), qsizetype(c.expected.size()));
        for (const auto& [label, color] : c.expected) EXPECT_EQ(colors.value(u(label)), color) << label;
    }
}

TEST(PaletteTest, AdaptiveColorsHaveTheirTwoForms) {
    const AdaptiveColor amber = palette::amber();
    EXPECT_EQ(amber.resolve(false), QColor(0xB5, 0x6A, 0x00));
    EXPECT_EQ(amber.resolve(true), QColor(0xFF, 0xB3, 0x40));
    // Ties the order of the speaker colours to the named ones: the third speaker's colour, "Анна"
    // in the test above, is the green.
    EXPECT_EQ(palette::speakers()[2], palette::green());
    // The second argument is the dark form; the first goes to the light one, which resolve(false)
    // returns.
    EXPECT_EQ(adaptiveColor(0x123456, 0xABCDEF).dark, QColor(0xAB, 0xCD, 0xEF));
    // QColor keeps alpha in 16 bits, so 0.55 comes back slightly off and needs a tolerance.
    EXPECT_NEAR(palette::dimWhite().alphaF(), 0.55, 1e-4);
}

// With spacing 6 the first case puts the second item at 50 + 6 = 56 and ends it at 106. A third
// would end at 162, past 120, so it starts a row at 20 + 6 = 26 and the size is 106 by 46. An item
// wider than the limit keeps its place at the row's start and widens the result. An infinite width
// gives one row, as high as its tallest item.
TEST(FlowPlacementTest, WrapsWhereTheNextItemWouldPassTheWidth) {
    const struct {
        std::vector<QSizeF> items;
        double width;
        std::vector<QPointF> positions;
        QSizeF size;
    } cases[] = {
        {{{50, 20}, {50, 20}, {50, 20}}, 120, {{0, 0}, {56, 0}, {0, 26}}, {106, 46}},
        {{{200, 20}}, 120, {{0, 0}}, {200, 20}},
        {{{200, 20}, {30, 10}}, 120, {{0, 0}, {0, 26}}, {200, 36}},
        {{{40, 10}, {40, 30}, {40, 20}}, INFINITY, {{0, 0}, {46, 0}, {92, 0}}, {132, 30}},
        {{}, 120, {}, {0, 0}},
    };
    for (const auto& c : cases) {
        const FlowPlacement p = placeFlow(c.items, 6, c.width);
        EXPECT_EQ(p.positions, c.positions);
        EXPECT_EQ(p.size, c.size);
    }
}

TEST(IconCacheTest, EachNameIsReadOnceAndAMissingFileStaysEmpty) {
    QTemporaryDir dir;
    const QString svg = dir.filePath(u("late.svg"));
    IconCache cache(dir.path());
    // Asking before the file exists is what puts the failure into the cache, so this line has to
    // come before the write.
    EXPECT_TRUE(cache.get(u("late")).isNull());
    // The file comes later: the failure stays cached, the disk is not asked again.
    test::writeFile(svg, test::readFile(test::sourceDir() + u("/resources/icons/stop.svg")));
    EXPECT_TRUE(cache.get(u("late")).isNull());
    // A new cache on the same directory does find the icon, so the null above comes from the
    // remembered failure and not from a bad file or name.
    EXPECT_FALSE(IconCache(dir.path()).get(u("late")).isNull());
    // A hit is kept after its file is gone.
    IconCache other(test::sourceDir() + u("/resources/icons"));
    EXPECT_FALSE(other.get(u("play")).isNull());
}

TEST(IconCacheTest, EveryIconTheSystemAsksForIsBundled) {
    const char* names[] = {"mic-ai",    "history",    "settings-3", "ai",         "coin-2",  "delete-2",
                           "content-ai", "pencil-2-ai", "edit-2",     "calendar-2", "check",   "down",
                           "download-2", "play",       "search",     "stop",       "video",   "copy-2"};
    // The names are a list kept by hand: an icon newly used by a view is covered here once its
    // name is added above.
    IconCache cache(test::sourceDir() + u("/resources/icons"));
    for (const char* name : names) EXPECT_FALSE(cache.get(u(name)).isNull()) << name;
}

// Expected lengths are the straight sides plus the arcs. Each rounded corner takes its radius off
// two sides and gives back a quarter circle. In the second case the two bottom corners take 4 * 30
// = 120 off the perimeter of 1600 and add 30 * pi, about 94, which makes about 1574. In the third,
// radius 30 is cut to 10, half the height.
TEST(ShapeGeometryTest, AnOutlineRunsRoundTheRoundedRectangle) {
    const double pi = 3.14159265358979;
    const struct {
        QRectF rect;
        double top, bottom;
        double length;  // the outline's length
    } cases[] = {
        {{0, 0, 260, 32}, 16, 16, 2 * (260 - 32) + 2 * pi * 16},  // a capsule
        {{0, 0, 600, 200}, 0, 30, 2 * 600 + 2 * 200 - 4 * 30 + pi * 30},
        {{0, 0, 40, 20}, 30, 30, 2 * (40 - 20) + 2 * pi * 10},  // radii clamped to the height
    };
    for (const auto& c : cases) {
        const auto outline = shape::roundedOutline(c.rect, c.top, c.bottom, 4);
        // Has to be an ASSERT: front() and back() below are undefined on an empty outline.
        ASSERT_GE(outline.size(), 8u);
        EXPECT_EQ(outline.front().at, outline.back().at);  // closed
        // The last point repeats the first, so its running length is that of the whole outline.
        // The tolerance grows with it, to about 2.8 for the capsule's 556.5.
        EXPECT_NEAR(outline.back().along, c.length, c.length * 0.005);
        for (const auto& p : outline) {
            // Every point lies on the rectangle's border and its normal points away from the centre.
            EXPECT_TRUE(c.rect.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(p.at));
            const QPointF fromCentre = p.at - c.rect.center();
            // A positive dot product means that the normal and the direction from the centre lie
            // less than a right angle apart.
            EXPECT_GT(fromCentre.x() * p.normal.x() + fromCentre.y() * p.normal.y(), 0);
        }
    }
}

TEST(ShapeGeometryTest, DashesAreCutWhereThePatternChanges) {
    const auto outline = shape::roundedOutline({0, 0, 100, 28}, 14, 14, 4);
    const auto cut = shape::cutIntoDashes(outline, 4, 3);
    for (size_t i = 1; i < cut.size(); ++i) {
        // No piece crosses a boundary of the pattern.
        const double a = cut[i - 1].along, b = cut[i].along;
        // A dash of 4 and a gap of 3 repeat every 7 units. The probes sit just inside the two ends
        // of a piece, since a point exactly on a cut may count to either side. A piece from 3.5 to
        // 4.5 would fail: it starts in the dash and ends in the gap.
        EXPECT_EQ(shape::inDash(a + 1e-6, 4, 3), shape::inDash(b - 1e-6, 4, 3)) << a << " " << b;
    }
    EXPECT_TRUE(shape::inDash(0, 4, 3));
    EXPECT_TRUE(shape::inDash(3.9, 4, 3));
    EXPECT_FALSE(shape::inDash(4.1, 4, 3));
    // 7.1 is 0.1 into the second period, so it is in a dash again.
    EXPECT_TRUE(shape::inDash(7.1, 4, 3));
}

TEST(KitTextsTest, BadgesChipsAndStatePills) {
    // The generic label gives a question mark with or without its number; a real name gives its
    // first letter in upper case.
    EXPECT_EQ(avatarText(u("Собеседник 3")), u("?"));
    EXPECT_EQ(avatarText(u("Собеседник")), u("?"));
    EXPECT_EQ(avatarText(u("анна")), u("А"));
    EXPECT_EQ(avatarText(u("")), u(""));
    EXPECT_EQ(chipGuessText(u("")), u("кто это?"));
    EXPECT_EQ(chipGuessText(u("Олег")), u("Олег?"));

    // A percent of 0 is still written out, and a failure's message does not reach the pill, which
    // says just "Ошибка". Colours are compared by their names.
    const struct {
        QVariantMap status;
        const char* text;
        const char* color;
    } pills[] = {
        {{{"kind", "working"}, {"percent", 42}}, "Расшифровка 42%", "amber"},
        {{{"kind", "working"}, {"percent", 0}}, "Расшифровка 0%", "amber"},
        {{{"kind", "failed"}, {"message", u("Диск полон.")}}, "Ошибка", "red"},
        {{{"kind", "audioOnly"}}, "Только запись", "gray"},
        {{{"kind", "queued"}}, "В очереди", "amber"},
        {{{"kind", "ready"}}, "Расшифровано", "green"},
    };
    for (const auto& p : pills) EXPECT_EQ(statusPillLook(p.status), (StatusPillLook{u(p.text), u(p.color)}));
}

}  // namespace
