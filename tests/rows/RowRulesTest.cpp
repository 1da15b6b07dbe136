// The call row widgets' rules: who the dots show, the overflow count, the screen reader's line,
// the darker dot colour, and what ending a title edit does.
#include "Palette.h"
#include "RowRules.h"

#include <gtest/gtest.h>

using namespace zelmor;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

TEST(RowRulesTest, SpeakerDotsOverflowAndLabel) {
    const struct {
        QStringList speakers;
        QStringList letters;
        const char* overflow;
        const char* label;
    } cases[] = {
        {{}, {}, "", "Участники: "},
        {{u("Я"), u("Собеседник 1"), u("анна")}, {u("Я"), u("?"), u("А")}, "", "Участники: Я, Говорящий 1, анна"},
        {{u("Я"), u("Собеседник ?"), u("Собеседник"), u("Борис")}, {u("Я"), u("?"), u("?")}, "+1",
         "Участники: Я, Кто-то, Собеседник, Борис"},
        {{u("a"), u("b"), u("c"), u("d"), u("e"), u("f"), u("g"), u("h"), u("i"), u("j")}, {u("A"), u("B"), u("C")}, "+7",
         "Участники: a, b, c, d, e, f, g, h, i, j"},
    };
    for (const auto& c : cases) {
        const auto dots = rows::speakerDots(c.speakers, true);
        QStringList letters;
        for (const rows::Dot& d : dots) letters << d.letter;
        EXPECT_EQ(letters, c.letters);
        EXPECT_EQ(rows::overflowText(c.speakers), u(c.overflow));
        EXPECT_EQ(rows::participantsLabel(c.speakers), u(c.label));
    }
    // "Я" in the owner's blue, "Собеседник ?" in gray, each 30 % towards black.
    const auto dots = rows::speakerDots({u("Собеседник ?"), u("Я")}, false);
    EXPECT_EQ(dots[0].color, rows::towardBlack(palette::gray().light, 0.3));
    EXPECT_EQ(dots[1].color, rows::towardBlack(palette::blue().light, 0.3));
}

// A call's preview lists its first speakers in the colours they have among all of them, and how
// many more there are; what it builds follows what it shows, not the call's thousands.
TEST(RowRulesTest, PreviewListsAFewSpeakersAndCountsTheRest) {
    QStringList speakers{u("Собеседник 1"), u("Я"), u("Собеседник ?")};
    for (int i = 2; i <= 2000; ++i) speakers << u("Собеседник ") + QString::number(i);
    const auto lines = rows::previewLines(speakers, true);
    ASSERT_EQ(qsizetype(lines.size()), rows::previewSpeakers);
    const QHash<QString, AdaptiveColor> all = speakerColors(speakers);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].label, speakers[qsizetype(i)]);
        EXPECT_EQ(lines[i].color, all.value(speakers[qsizetype(i)]).resolve(true));
    }
    EXPECT_EQ(lines[1].name, u("Я"));
    EXPECT_EQ(rows::moreText(speakers.size(), rows::previewSpeakers), u("и ещё 1994"));
    EXPECT_EQ(rows::moreText(8, 8), QString());
    EXPECT_EQ(rows::previewLines({u("Я")}, false).size(), 1u);
}

TEST(RowRulesTest, TowardBlackKeepsTheHueAndDarkens) {
    EXPECT_EQ(rows::towardBlack(Qt::white, 0).name(), QStringLiteral("#ffffff"));
    EXPECT_EQ(rows::towardBlack(Qt::white, 1).name(), QStringLiteral("#000000"));
    // White 30 % of the way to black in OKLab: a gray of equal channels at about 61 %.
    const QColor gray = rows::towardBlack(Qt::white, 0.3);
    EXPECT_EQ(gray.red(), gray.green());
    EXPECT_EQ(gray.green(), gray.blue());
    EXPECT_NEAR(gray.red(), 160, 3);
    const QColor orange = rows::towardBlack(QColor(0xFF, 0x9A, 0x4D), 0.3);
    EXPECT_LT(orange.lightness(), QColor(0xFF, 0x9A, 0x4D).lightness());
    EXPECT_NEAR(orange.hslHueF(), QColor(0xFF, 0x9A, 0x4D).hslHueF(), 0.03);
}

TEST(RowRulesTest, EndingATitleEdit) {
    using rows::TitleCommit;
    const struct {
        const char* renaming;
        bool save;
        const char* text;
        TitleCommit result;
    } cases[] = {
        {"", true, "Новое", TitleCommit::ignore},         // the edit already ended
        {"other", true, "Новое", TitleCommit::ignore},    // another row's edit
        {"call", false, "Новое", TitleCommit::end},       // Escape
        {"call", true, "Звонок", TitleCommit::end},       // unchanged: nothing written
        {"call", true, "Новое", TitleCommit::endAndRename},
        {"call", true, "  ", TitleCommit::endAndRename},  // the model keeps the title for blanks
    };
    for (const auto& c : cases)
        EXPECT_EQ(rows::titleCommit(u(c.renaming), u("call"), c.save, u(c.text), u("Звонок")), c.result) << c.renaming;
}

}  // namespace
