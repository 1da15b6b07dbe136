/*
 * Checks how suggested names for unnamed voices are held against a call's transcript, hidden once
 * dismissed, and stored in names.json. validate() takes hints and turns and returns the hints fit
 * to show, while visible() does so for the hints of a loaded file and leaves out the dismissed
 * pairs. Quotes are compared in normalized form, so case, punctuation and ё do not matter. The
 * tests share one list of turns whose exact wording decides which quotes are found, so editing a
 * turn can change the outcome of several cases.
 */
#include "NameHints.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;
using zelmor::test::readFile;
using zelmor::test::writeFile;

namespace {

const QString one = QStringLiteral(u"Собеседник 1");
const QString two = QStringLiteral(u"Собеседник 2");
const QString unsure = QStringLiteral(u"Собеседник ?");

// Stands for the call library's transcript turn.
struct Turn {
    // validate() and visible() accept this local type, so they depend on a turn's member names and
    // not on one particular class.
    int id = 0;
    QString speaker;
    QString text;
};

// Each turn serves some case: the end of turn 1 and the start of turn 2 join into "вич а я оль",
// turn 3 has the unsure label, and turn 4 both takes the name Анна and contains the short quote
// "ок ок".
const std::vector<Turn> turns = {
    {0, QStringLiteral(u"Я"), QStringLiteral(u"Добрый день! Ещё раз, Пётр, всё готово?")},
    {1, one, QStringLiteral(u"Да, меня зовут Пётр Иванович.")},
    {2, two, QStringLiteral(u"А я Ольга, из бухгалтерии.")},
    {3, unsure, QStringLiteral(u"…")},
    {4, QStringLiteral(u"Анна"), QStringLiteral(u"Я тут тоже, ок ок")},
};

// Flattens hints to "speaker=name" in their order, leaving out the quote, so that one comparison
// covers which hints survived and in what sequence.
QStringList names(const std::vector<NameHint>& hints) {
    QStringList out;
    for (const NameHint& h : hints) out.append(h.speaker + u'=' + h.name);
    return out;
}

TEST(NameHints, NormalizedTextIgnoresCaseYoPunctuationAndSpacing) {
    EXPECT_EQ(NameHints::normalizedText(QStringLiteral(u"Ещё раз, всё готово!")), QStringLiteral(u"еще раз все готово"));
    EXPECT_EQ(NameHints::normalizedText(QStringLiteral(u"ещё  раз Всё готово")), QStringLiteral(u"еще раз все готово"));
    EXPECT_EQ(NameHints::normalizedText(QStringLiteral(u"ок, ок!")), QStringLiteral(u"ок ок"));
    // A decomposed "й" stays one word.
    EXPECT_EQ(NameHints::normalizedText(QStringLiteral(u"Сергеи\u0306 7")), QStringLiteral(u"сергеи\u0306 7"));
}

TEST(NameHints, ValidateAppliesEveryRuleInOrder) {
    const QString fortyA(40, u'а');
    // The short quote does occur in turn 4, so it is refused for being short and not for being
    // absent. " Я " is trimmed before it is compared with the reserved names. In the last case
    // "анна" is taken by the speaker of turn 4, and "ПЁТР" by the hint accepted just before it.
    const struct {
        const char* what;
        std::vector<NameHint> hints;
        QStringList shown;
    } cases[] = {
        {"self-introduction", {{one, QStringLiteral(u"Пётр"), QStringLiteral(u"меня зовут ПЁТР")}},
         {one + QStringLiteral(u"=Пётр")}},
        {"quote across turns and inside words",
         {{two, QStringLiteral(u"Ольга"), QStringLiteral(u"вич. А я оль")}}, {two + QStringLiteral(u"=Ольга")}},
        {"unsure, owner and an absent label",
         {{unsure, QStringLiteral(u"Пётр"), QStringLiteral(u"меня зовут")},
          {QStringLiteral(u"Я"), QStringLiteral(u"Пётр"), QStringLiteral(u"меня зовут")},
          {QStringLiteral(u"Собеседник 5"), QStringLiteral(u"Пётр"), QStringLiteral(u"меня зовут")}},
         {}},
        {"one hint per voice; a failing first does not block",
         {{one, QStringLiteral(u"Пётр"), QStringLiteral(u"нет такой цитаты")},
          {one, QStringLiteral(u"Петя"), QStringLiteral(u"меня зовут")},
          {one, QStringLiteral(u"Пётр"), QStringLiteral(u"меня зовут")}},
         {one + QStringLiteral(u"=Петя")}},
        {"trimmed name", {{one, QStringLiteral(u"  Пётр\n"), QStringLiteral(u"меня зовут")}}, {one + QStringLiteral(u"=Пётр")}},
        {"one and 41 characters dropped, 40 kept",
         {{one, QStringLiteral(u"П"), QStringLiteral(u"меня зовут")},
          {one, fortyA + u'а', QStringLiteral(u"меня зовут")},
          {one, fortyA, QStringLiteral(u"меня зовут")}},
         {one + u'=' + fortyA}},
        {"reserved names",
         {{one, QStringLiteral(u"Собеседник Пётр"), QStringLiteral(u"меня зовут")},
          {one, QStringLiteral(u"Говорящий"), QStringLiteral(u"меня зовут")},
          {two, QStringLiteral(u" Я "), QStringLiteral(u"из бухгалтерии")}},
         {}},
        {"short quote of two two-letter words", {{one, QStringLiteral(u"Пётр"), QStringLiteral(u"Ок, ок!")}}, {}},
        {"taken names in any case",
         {{one, QStringLiteral(u"анна"), QStringLiteral(u"меня зовут")},
          {one, QStringLiteral(u"Пётр"), QStringLiteral(u"меня зовут")},
          {two, QStringLiteral(u"ПЁТР"), QStringLiteral(u"из бухгалтерии")}},
         {one + QStringLiteral(u"=Пётр")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<NameHint> shown = NameHints::validate(c.hints, turns);
        EXPECT_EQ(names(shown), c.shown);
        for (const NameHint& h : shown) EXPECT_EQ(h.name, h.name.trimmed());
    }
    // The same hint passes above; without turns there is neither such a voice nor a place to find
    // the quote.
    EXPECT_TRUE(NameHints::validate({{one, QStringLiteral(u"Пётр"), QStringLiteral(u"меня зовут")}}, std::vector<Turn>{})
                    .empty());
}

TEST(NameHints, DismissedKeyHidesOnlyThatPair) {
    NameHints file;
    file.hints = {{one, QStringLiteral(u" Пётр "), QStringLiteral(u"меня зовут")},
                  {two, QStringLiteral(u"Ольга"), QStringLiteral(u"а я ольга")}};
    // id() keeps the spaces around the name, while the dismissed key below has none. The hint is
    // hidden all the same, so the name is trimmed before the keys are compared.
    EXPECT_EQ(file.hints[0].id(), one + QStringLiteral(u"→ Пётр "));
    file.dismissed = {one + QStringLiteral(u"→Пётр")};
    EXPECT_EQ(names(file.visible(turns)), QStringList{two + QStringLiteral(u"=Ольга")});

    // The key holds both speaker and name, so another name for the same voice is a new suggestion
    // and shows again.
    file.hints[0].name = QStringLiteral(u"Петя");
    EXPECT_EQ(names(file.visible(turns)), (QStringList{one + QStringLiteral(u"=Петя"), two + QStringLiteral(u"=Ольга")}));
}

TEST(NameHints, FileFormAndReading) {
    QTemporaryDir dir;
    NameHints file;
    file.hints = {{one, QStringLiteral(u"Пётр"), QStringLiteral(u"a/b")}};
    // The repeated entry must survive both the writing and the reading: dismissed is a plain list
    // without removal of duplicates.
    file.dismissed = {QStringLiteral(u"x"), QStringLiteral(u"x")};
    file.save(dir.path());
    // The form is fixed to the byte: two-space indent, a space on both sides of the colon, speaker
    // before name before quote, slashes unescaped and no newline at the end.
    EXPECT_EQ(QString::fromUtf8(readFile(dir.filePath("names.json"))),
              QStringLiteral(u"{\n  \"hints\" : [\n    {\n      \"speaker\" : \"Собеседник 1\",\n      \"name\" : \"Пётр\",\n"
                             u"      \"quote\" : \"a/b\"\n    }\n  ],\n  \"dismissed\" : [\n    \"x\",\n    \"x\"\n  ]\n}"));
    const std::optional<NameHints> back = NameHints::tryRead(dir.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hints, file.hints);
    EXPECT_EQ(back->dismissed, file.dismissed);

    // Both top-level keys and all three fields of a hint are required, and one wrong element
    // spoils the whole file.
    const std::pair<const char*, QByteArray> broken[] = {
        {"without dismissed", R"({"hints":[]})"},
        {"hint without quote", R"({"hints":[{"speaker":"a","name":"b"}],"dismissed":[]})"},
        {"dismissed of numbers", R"({"hints":[],"dismissed":[1]})"},
        {"not JSON", "{"},
    };
    for (const auto& [what, bytes] : broken) {
        SCOPED_TRACE(what);
        writeFile(dir.filePath("names.json"), bytes);
        EXPECT_FALSE(NameHints::tryRead(dir.path()));
    }
    // Reading gives the same empty result for a missing folder as for a damaged file, while saving
    // there throws.
    EXPECT_FALSE(NameHints::tryRead(dir.filePath("missing")));
    EXPECT_THROW(file.save(dir.filePath("missing")), std::system_error);
}

}  // namespace
