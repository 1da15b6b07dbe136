// The analysis rules that need no language model: speaker lines, parts, strict replies, placing
// and judging task candidates, sorting, name acceptance and the owner's history.
#include "ExpectedTexts.h"
#include "Prompts.h"
#include "QtPrinters.h"
#include "Summarizer.h"
#include "ZelmorError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zelmor;
using Item = CallSummary::Item;
using Verdict = Summarizer::Checks::Item;

namespace {

// Gives every phrase a length of one second, so the tests below reason about start times alone.
Summarizer::Phrase phrase(double start, const char* speaker, const char* text) {
    Summarizer::Phrase p;
    p.start = start;
    p.end = start + 1;
    p.speaker = QString::fromUtf8(speaker);
    p.text = QString::fromUtf8(text);
    return p;
}

QString u8(const char* s) { return QString::fromUtf8(s); }

QStringList u8list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items) out.append(u8(s));
    return out;
}

// Leaves who, confidence and manual as a new item has them, so whatever a test finds there was put
// in by the rule it calls. The quote is the same for all candidates; tests tell them apart by time
// or by text.
Item candidate(double at, const char* speaker, const char* what, const char* due = "") {
    Item c;
    c.what = u8(what);
    c.due = u8(due);
    c.quote = u8("цитата");
    c.at = at;
    c.said = u8(speaker);
    return c;
}

// The defaults make a neutral verdict: no clear doer, nobody asked, no repeat of an earlier
// candidate, not cancelled. A case then spells out just what it is about.
Verdict verdictFor(qint64 n, bool action, bool agreed, bool joke = false, const char* how = "неясно",
                   const char* asked = "", qint64 same = 0, bool cancelled = false) {
    Verdict v;
    v.n = n;
    v.action = action;
    v.agreed = agreed;
    v.joke = joke;
    v.cancelled = cancelled;
    v.how = u8(how);
    v.asked = u8(asked);
    v.same = same;
    return v;
}

}  // namespace

// A line ends when the speaker changes, not when a phrase does. "Я" speaks at 0, 1 and 3, but the
// phrase at 2 comes between, so the last one opens a line of its own. The optional indent goes
// before each line, not just the first.
TEST(SummarizerLines, RunsOfOneSpeakerShareALine) {
    const std::vector<Summarizer::Phrase> phrases{phrase(0, "Я", "Привет."), phrase(1, "Я", "Как дела?"),
                                                  phrase(2, "Собеседник 1", "Хорошо."), phrase(3, "Я", "Отлично.")};
    EXPECT_EQ(Summarizer::lines(phrases), u8list({"Я: Привет. Как дела?", "Собеседник 1: Хорошо.", "Я: Отлично."}));
    EXPECT_EQ(Summarizer::lines(phrases, QStringLiteral("  ")),
              u8list({"  Я: Привет. Как дела?", "  Собеседник 1: Хорошо.", "  Я: Отлично."}));
    EXPECT_TRUE(Summarizer::lines({}).isEmpty());
}

// The budget covers the text of the lines but not the breaks that join them: "aaaaa\nbbbbb" is 11
// characters with its break and still fits into 10.
TEST(SummarizerParts, PacksWholeLinesByScalars) {
    const QString emoji = QString::fromUtf8("😀😀😀😀😀");  // 5 scalars, 10 UTF-16 units
    struct Case {
        const char* name;
        QStringList lines;
        QStringList parts;
    } cases[] = {
        {"nothing gives one empty part", {}, {QString()}},
        {"exactly the budget stays together", {"aaaaa", "bbbbb"}, {"aaaaa\nbbbbb"}},
        {"one scalar more starts a part", {"aaaaa", "bbbbbb"}, {"aaaaa", "bbbbbb"}},
        {"a line over the budget is cut where it must", {"a", QString(12, u'b'), "c"}, {"a", QString(10, u'b'), "bb\nc"}},
        {"a long line is cut at blanks, each piece led by its speaker", {u8("Я: раз два три четыре")},
         u8list({"Я: раз два", "Я: три", "Я: четыре"})},
        {"lengths count scalars, not UTF-16 units", {emoji, "aaaaa"}, {emoji + "\naaaaa"}},
    };
    // With the budget of 10, twelve letters "b" give a full part of ten, and the two left over
    // share the next part with "c". "Я: раз два" is exactly 10; "Я: три четыре" would be 13, so
    // the third and fourth words part, and each piece repeats the speaker. The emoji line and
    // "aaaaa" make 10 scalars but 15 UTF-16 units, which would have been split.
    for (const Case& c : cases) EXPECT_EQ(Summarizer::parts(c.lines, 10), c.parts) << c.name;
}

// Strict means that every expected key is there with the very type expected, with no conversion
// between types. Keys nobody asked for do no harm.
TEST(SummarizerReplies, DecodeStrictly) {
    struct Case {
        const char* json;
        bool ok;
    };
    const auto brief = [](const QByteArray& b) { return strict::decode<Summarizer::Brief>(b); };
    const auto checks = [](const QByteArray& b) { return strict::decode<Summarizer::Checks>(b); };
    const auto names = [](const QByteArray& b) { return strict::decode<Summarizer::Names>(b); };
    const auto answer = [](const QByteArray& b) { return strict::decode<Summarizer::Answer>(b); };
    const auto tasks = [](const QByteArray& b) { return strict::decode<Summarizer::Tasks>(b); };

    // The key "extra" belongs to no field and must not refuse the reply.
    const Summarizer::Brief b = brief(R"({"title": "Т", "line": "Л", "summary": ["а", "б"], "extra": 1})");
    EXPECT_EQ(b.title, u8("Т"));
    EXPECT_EQ(b.summary, u8list({"а", "б"}));
    const auto c = checks(
        R"({"checks": [{"n": 2, "action": true, "agreed": false, "joke": false, "cancelled": true, "how": "сам", "asked": "", "same": 1}]})");
    // Stops the test here if the size is wrong, since the lines below index into the list.
    ASSERT_EQ(c.checks.size(), 1u);
    EXPECT_EQ(c.checks[0].n, 2);
    EXPECT_TRUE(c.checks[0].cancelled);
    EXPECT_EQ(c.checks[0].how, u8("сам"));

    // Each reply breaks one thing: a missing "line", a number for the title, a number among the
    // points, a string where a list belongs, an array at the top, and text that is no JSON.
    const char* refused[] = {
        R"({"title": "Т", "summary": []})",
        R"({"title": 5, "line": "Л", "summary": []})",
        R"({"title": "Т", "line": "Л", "summary": ["а", 1]})",
        R"({"title": "Т", "line": "Л", "summary": "а"})",
        R"(["title"])",
        R"(не json)",
        "",
    };
    for (const char* json : refused) EXPECT_THROW(brief(json), ZelmorError) << json;
    // Near misses that a lenient reader would convert: "1" for a number, 1 for true, true for a
    // number, 1.5 for a whole number. The last one lacks "same", which has no default in a reply.
    const char* refusedChecks[] = {
        R"({"checks": [{"n": "1", "action": true, "agreed": true, "joke": false, "cancelled": false, "how": "", "asked": "", "same": 0}]})",
        R"({"checks": [{"n": 1, "action": 1, "agreed": true, "joke": false, "cancelled": false, "how": "", "asked": "", "same": 0}]})",
        R"({"checks": [{"n": true, "action": true, "agreed": true, "joke": false, "cancelled": false, "how": "", "asked": "", "same": 0}]})",
        R"({"checks": [{"n": 1.5, "action": true, "agreed": true, "joke": false, "cancelled": false, "how": "", "asked": "", "same": 0}]})",
        R"({"checks": [{"n": 1, "action": true, "agreed": true, "joke": false, "cancelled": false, "how": "", "asked": ""}]})",
    };
    for (const char* json : refusedChecks) EXPECT_THROW(checks(json), ZelmorError) << json;
    // The entry lacks its quote: a key missing deep inside a list refuses the whole reply, just as
    // one at the top does.
    EXPECT_THROW(names(R"({"names": [{"speaker": "Собеседник 1", "name": "Анна"}]})"), ZelmorError);
    // Null counts as a wrong type, not as an absent or blank answer.
    EXPECT_THROW(answer(R"({"answer": null})"), ZelmorError);
    EXPECT_THROW(tasks(R"({"tasks": [{"what": "w", "due": "", "quote": ["q"]}]})"), ZelmorError);
    EXPECT_EQ(answer(R"({"answer": "Да."})").answer, u8("Да."));
}

// Control characters, direction controls and invisible characters in any text of any reply are
// gone before the texts are stored; tabs stay, Hebrew and Arabic keep their own direction, joiners
// that emoji need stay; line breaks stay in the answer, and every break (a line or paragraph
// separator too) is a space in the one-line texts (all but the answer).
TEST(SummarizerReplies, TextsLoseControlAndHiddenCharacters) {
    const QString dirty = QStringLiteral(
        R"(a\u0007b\u001b[31mc\u0000d\u007f\u0085e\u202aЯ\u202b\u202c\u202d\u202eмы\u2066\u2067\u2068\u2069)"
        R"(\u200e\u200f\u061c\ufeff\u200b\u2060\udb40\udc41\udb40\udc7f\ufff9\ufffa\ufffbх\u2028ц\u2029ч)"
        R"( \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \ud83d\udc68\u200d\ud83d\udc69\n\tf\r\n)");
    // The part that must come through untouched: right-to-left words without any marks around
    // them, and two emoji held together by a joiner. Dropping the joiner would turn one picture
    // into two.
    const QString tail = QStringLiteral(u" \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 \U0001F468\u200D\U0001F469");
    // The escape character goes, but "[31m" after it is ordinary text and stays. A break of two
    // characters, \r\n, gives one blank, not two, and the tab after the first break is kept beside
    // the blank.
    const QString clean = QStringLiteral(u"ab[31mcdeЯмых ц ч") + tail + QStringLiteral(u" \tf ");
    // Here the breaks stay exactly as they came, with \r\n and the two separators not rewritten as
    // \n.
    const QString cleanLines = QStringLiteral(u"ab[31mcdeЯмых\u2028ц\u2029ч") + tail + QStringLiteral(u"\n\tf\r\n");
    // One argument is enough for a form with several fields, because arg() replaces every
    // occurrence of the lowest-numbered marker.
    const auto of = [&](const char* form) { return QString::fromUtf8(form).arg(dirty).toUtf8(); };
    const auto brief = strict::decode<Summarizer::Brief>(of(R"({"title": "%1", "line": "%1", "summary": ["%1"]})"));
    EXPECT_EQ(brief.title, clean);
    EXPECT_EQ(brief.line, clean);
    EXPECT_EQ(brief.summary, QStringList{clean});
    const auto tasks = strict::decode<Summarizer::Tasks>(of(R"({"tasks": [{"what": "%1", "due": "%1", "quote": "%1"}]})"));
    ASSERT_EQ(tasks.tasks.size(), 1u);
    EXPECT_EQ(tasks.tasks[0].what, clean);
    EXPECT_EQ(tasks.tasks[0].due, clean);
    EXPECT_EQ(tasks.tasks[0].quote, clean);
    const auto names = strict::decode<Summarizer::Names>(of(R"({"names": [{"speaker": "%1", "name": "%1", "quote": "%1"}]})"));
    ASSERT_EQ(names.names.size(), 1u);
    EXPECT_EQ(names.names[0].name, clean);
    EXPECT_EQ(names.names[0].quote, clean);
    EXPECT_EQ(strict::decode<Summarizer::Answer>(of(R"({"answer": "%1"})")).answer, cleanLines);
}

// A text of words past its bound is cut after its last whole word, without the blank or the
// comma before the cut, and ends in "…"; a model's title or line is one line.
TEST(SummarizerReplies, ACutFallsBetweenWordsAndTitlesAreOneLine) {
    // Joins with single blanks and leaves none at the end, so n words of length w take n * (w + 1)
    // - 1 characters.
    const auto words = [](const QString& word, int n) { return QStringList(n, word).join(u' '); };
    // Unlike plain quoting, dump() also escapes, which the answer below needs because it contains
    // line breaks.
    const auto json = [](const QString& s) {
        return QString::fromStdString(nlohmann::json(s.toStdString()).dump());
    };
    // "слово " is 6 characters: the 84th word is cut after its first letter, 499 into the line.
    const auto brief = strict::decode<Summarizer::Brief>(
        QStringLiteral(R"({"title": "План\nнедели\r\nи сроки", "line": %1, "summary": [%2]})")
            .arg(json(words(QStringLiteral(u"слово"), 100)), json(words(QStringLiteral(u"раз,"), 200)))
            .toUtf8());
    // The \n and \r\n stand in a raw literal, so they are JSON escapes that become real breaks on
    // decoding; each is then one blank.
    EXPECT_EQ(brief.title, QStringLiteral(u"План недели и сроки"));
    // 83 words with their blanks fill 498 characters, and the 499th is the first letter of the
    // next word. That letter and the blank before it go, which leaves 497 characters and the mark.
    EXPECT_EQ(brief.line, words(QStringLiteral(u"слово"), 83) + QStringLiteral(u"…"));
    // "раз, " is 5 characters: 499 end with the 100th word's comma, which goes.
    ASSERT_EQ(brief.summary.size(), 1);
    // A hundred words joined by blanks are 5 * 100 - 1 = 499 characters, so the cut falls exactly
    // at a word's end. The comma still goes, hence chopped(1) before the mark.
    EXPECT_EQ(brief.summary[0], words(QStringLiteral(u"раз,"), 100).chopped(1) + QStringLiteral(u"…"));

    // The answer keeps its lines: "строка ответа\n" is 14 characters, 1999 end in the 143rd line.
    const QString lines = QStringLiteral(u"строка ответа\n").repeated(200);
    const auto answer = strict::decode<Summarizer::Answer>(QStringLiteral(R"({"answer": %1})").arg(json(lines)).toUtf8());
    // 142 whole lines take 1988 characters, and the 11 left reach into the second word of the next
    // line. The cut goes back to the end of "строка", and the breaks before it are kept.
    EXPECT_EQ(answer.answer, QStringLiteral(u"строка ответа\n").repeated(142) + QStringLiteral(u"строка…"));
}

// A model that ignores its token limit: every text is cut to the bound of its kind, the mark of
// the cut included (a single word that long between two of its characters), and every list to
// what its schema allows, so that no file the summary is kept in goes past the bound it is read
// back with.
TEST(SummarizerReplies, TextsAndListsAreCutToTheirBounds) {
    // A single word without blanks gives the cut no word boundary to go back to, so the full
    // length up to the bound is used.
    const auto longText = [](qsizetype n) { return QString(n, QChar(u'ы')); };
    const QString cutMark = QStringLiteral(u"…");
    // Quoting without escaping is enough here, as the texts consist of letters and combining
    // accents.
    const auto json = [](const QString& s) { return QString(QLatin1Char('"') + s + QLatin1Char('"')); };
    // One character to a reader but two UTF-16 units. A cut by units could leave the letter
    // without its accent, and it would keep half as many characters.
    const QString accented = QStringLiteral(u"е\u0301");
    QStringList points;
    for (int i = 0; i < 20; ++i) points.append(json(longText(10000)));
    const auto brief = strict::decode<Summarizer::Brief>(
        QStringLiteral(R"({"title": %1, "line": %2, "summary": [%3]})")
            .arg(json(longText(5'000'000)), json(accented.repeated(1'500'000)), points.join(QLatin1Char(',')))
            .toUtf8());
    // The title's bound is 200: 199 letters and the mark.
    EXPECT_EQ(brief.title, longText(199) + cutMark);
    // The line's bound is 500 characters as a reader counts them: 499 accented letters are 998
    // UTF-16 units, and none of them is split.
    EXPECT_EQ(brief.line, accented.repeated(499) + cutMark);
    // Both limits apply together: 8 of the 20 points are kept, and each of them is cut to 500.
    EXPECT_EQ(brief.summary, QStringList(8, longText(499) + cutMark));

    QStringList taskItems, nameItems, checkItems;
    // Forty entries are more than any of the three lists keeps: 12 tasks, 8 names, 30 checks.
    for (int i = 0; i < 40; ++i) {
        taskItems.append(QStringLiteral(R"({"what": %1, "due": %1, "quote": %1})").arg(json(longText(3000))));
        nameItems.append(QStringLiteral(R"({"speaker": %1, "name": %1, "quote": %1})").arg(json(longText(3000))));
        // The first arg() fills %1 with the number; %2 is then the lowest marker left, so the
        // second call fills both of its places.
        checkItems.append(
            QStringLiteral(R"({"n": %1, "action": true, "agreed": true, "joke": false, "cancelled": false,)"
                           R"( "how": %2, "asked": %2, "same": 0})")
                .arg(i + 1)
                .arg(json(longText(3000))));
    }
    const auto tasks =
        strict::decode<Summarizer::Tasks>(QStringLiteral(R"({"tasks": [%1]})").arg(taskItems.join(u',')).toUtf8());
    ASSERT_EQ(tasks.tasks.size(), 12u);
    // The last entry kept is looked at, so a cut that reached just the first entries would show.
    EXPECT_EQ(tasks.tasks[11].what, longText(499) + cutMark);
    EXPECT_EQ(tasks.tasks[11].due, longText(499) + cutMark);
    EXPECT_EQ(tasks.tasks[11].quote, longText(499) + cutMark);
    const auto names =
        strict::decode<Summarizer::Names>(QStringLiteral(R"({"names": [%1]})").arg(nameItems.join(u',')).toUtf8());
    ASSERT_EQ(names.names.size(), 8u);
    // A speaker and a name have a bound of 100, while the quote beside them has 500 like the other
    // longer texts.
    EXPECT_EQ(names.names[7].speaker, longText(99) + cutMark);
    EXPECT_EQ(names.names[7].name, longText(99) + cutMark);
    EXPECT_EQ(names.names[7].quote, longText(499) + cutMark);
    const auto checks =
        strict::decode<Summarizer::Checks>(QStringLiteral(R"({"checks": [%1]})").arg(checkItems.join(u',')).toUtf8());
    ASSERT_EQ(checks.checks.size(), 30u);
    // The numbers run from 1, so 30 at the end shows that the front of the list is kept in order
    // and the surplus is taken from its end.
    EXPECT_EQ(checks.checks[29].n, 30);
    EXPECT_EQ(checks.checks[29].how, longText(99) + cutMark);
    EXPECT_EQ(checks.checks[29].asked, longText(99) + cutMark);
    const auto answer =
        strict::decode<Summarizer::Answer>(QStringLiteral(R"({"answer": %1})").arg(json(longText(3'000'000))).toUtf8());
    // The answer has the widest bound of all, 2000 with the mark.
    EXPECT_EQ(answer.answer, longText(1999) + cutMark);
    // A list is still read whole: a wrong entry past what is kept refuses the reply.
    EXPECT_THROW(strict::decode<Summarizer::Brief>(QStringLiteral(R"({"title": "", "line": "", "summary": [%1, 5]})")
                                                       .arg(points.join(QLatin1Char(',')))
                                                       .toUtf8()),
                 ZelmorError);
}

TEST(SummarizerCandidates, PlacedOnThePhraseOfTheirQuote) {
    // Starts at 0, 3, 12 and 30 put the first two close enough to count as doubles and the others
    // well apart.
    const std::vector<Summarizer::Phrase> phrases{
        phrase(0, "Я", "Привет! Давай я завтра скину отчёт."), phrase(3, "Собеседник 1", "Хорошо, скину тоже."),
        phrase(12, "Собеседник 1", "А я куплю билеты на поезд."), phrase(30, "Я", "Ещё созвонимся в пятницу.")};
    const auto item = [](const char* what, const char* quote) {
        return Summarizer::Tasks::Item{u8(what), u8(""), u8(quote)};
    };
    // The candidates come in the model's order, the latest moment first, while the result is in
    // order of time. Seven go in and three come out: one quote is too short, one is not in the
    // transcript, and two fall on or near a moment already taken.
    const auto found = Summarizer::mergeCandidates(
        {
            item("созвониться", "ЕЩЁ созвонимся!"),       // case, ё and punctuation do not matter
            item("скинуть", "скину"),                     // one five-letter word: too short
            item("скинуть отчёт", "я завтра скину отчёт"),
            item("скинуть тоже", "скину тоже"),           // 3 s from the one before: a double
            item("купить билеты", "куплю билеты"),
            item("выдумать", "этого никто не говорил"),   // not in the transcript
            item("купить", "билеты на поезд еще"),        // spans two phrases; 12 s is taken already
        },
        phrases);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].at, 0);
    EXPECT_EQ(found[0].what, u8("скинуть отчёт"));
    // The speaker comes from the phrase the quote was found in; the model's item has no field for
    // it.
    EXPECT_EQ(found[0].said, u8("Я"));
    EXPECT_EQ(found[1].at, 12);
    EXPECT_EQ(found[1].said, u8("Собеседник 1"));
    EXPECT_EQ(found[2].at, 30);
    // Case, punctuation and ё are set aside for the search alone. The stored quote stays as the
    // model wrote it.
    EXPECT_EQ(found[2].quote, u8("ЕЩЁ созвонимся!"));
    // These fields belong to later steps: the verdict fills who and confidence, and manual marks
    // tasks that did not come from a model.
    for (const Item& c : found) {
        EXPECT_EQ(c.who, QString());
        EXPECT_FALSE(c.confidence.has_value());
        EXPECT_FALSE(c.manual.has_value());
    }

    // A quote across two phrases belongs to the one where it begins; two five-letter words do.
    const auto spanning = Summarizer::mergeCandidates({item("купить", "на поезд еще созвонимся")}, phrases);
    // The words begin in the phrase at 12 and end in the one at 30, so the search has to run
    // across the border between phrases and then map the start back to its phrase.
    ASSERT_EQ(spanning.size(), 1u);
    EXPECT_EQ(spanning[0].at, 12);
    // On its own this quote is long enough and gets placed, so in the list above it was dropped
    // for its nearness to the phrase at 0 and not for its length.
    EXPECT_EQ(Summarizer::mergeCandidates({item("скинуть", "скину тоже")}, phrases).size(), 1u);
}

// The expected figures fit a sum: 0.35 for an action, 0.4 for agreement, 0.15 for a known doer,
// 0.1 for a deadline. Both marks and both extras give 1.0. A joke halves the sum, which is then
// kept to two decimals: (0.35 + 0.1) / 2 = 0.225 becomes 0.22, and 0.75 / 2 = 0.375 becomes 0.38.
// A change in the order of adding, halving or rounding can move these last digits.
TEST(SummarizerVerdict, ConfidenceFromTheVerdict) {
    // "Собеседник ?" is in the list on purpose: being a participant is not enough to be named as
    // the doer.
    const QStringList participants = u8list({"Я", "Собеседник 1", "Собеседник ?"});
    // Neither phrase contains laughter, so any halving in the table comes from the joke flag.
    const std::vector<Summarizer::Phrase> phrases{phrase(10, "Я", "Сделаю."), phrase(40, "Я", "Хорошо.")};
    struct Case {
        const char* name;
        Verdict v;
        const char* said;
        const char* due;
        std::optional<double> confidence;  // none: dropped
        const char* who;
        const char* dueAfter;
    } cases[] = {
        {"action and deadline as a joke", verdictFor(1, true, false, true), "Я", "завтра", 0.22, "", "завтра"},
        {"action, doer and deadline as a joke", verdictFor(1, true, false, true, "сам"), "Я", "завтра", 0.3, "Я", "завтра"},
        {"action and agreed as a joke", verdictFor(1, true, true, true), "Я", "", 0.38, "", ""},
        {"action and agreed", verdictFor(1, true, true), "Я", "", 0.75, "", ""},
        {"with a deadline", verdictFor(1, true, true), "Я", "завтра", 0.85, "", "завтра"},
        {"with a doer", verdictFor(1, true, true, false, "сам"), "Я", "", 0.9, "Я", ""},
        {"with both", verdictFor(1, true, true, false, "сам"), "Я", "к пятнице", 1.0, "Я", "к пятнице"},
        {"no deadline said in words", verdictFor(1, true, true), "Я", "Не указано.", 0.75, "", ""},
        {"an unsure speaker is no doer", verdictFor(1, true, true, false, "сам"), "Собеседник ?", "", 0.75, "", ""},
        {"asked a participant", verdictFor(1, true, true, false, "просят", "Собеседник 1"), "Я", "", 0.9,
         "Собеседник 1", ""},
        {"asked somebody else", verdictFor(1, true, true, false, "просят", "Гелан"), "Я", "", 0.75, "", ""},
        {"doer and deadline alone", verdictFor(1, false, false, false, "сам"), "Я", "завтра", 0.25, "Я", "завтра"},
        {"cancelled", verdictFor(1, true, true, false, "сам", "", 0, true), "Я", "", std::nullopt, "", ""},
        {"no verdict with its number", verdictFor(2, true, true), "Я", "", std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        const std::vector<Item> candidates{candidate(10, c.said, "сделать отчёт", c.due)};
        // The index counts from 0 and the verdict's number from 1, so candidate 0 answers to
        // number 1. With "сам" the doer is whoever said the phrase; with "просят" it is the person
        // asked, provided that person is a participant. Otherwise who stays blank and adds nothing
        // to the confidence.
        const auto judged = Summarizer::verdict(0, {c.v}, candidates, participants, phrases);
        ASSERT_EQ(judged.has_value(), c.confidence.has_value()) << c.name;
        if (!judged) continue;
        // An exact comparison, without a tolerance: the result has to be the very double that the
        // two-decimal literal gives.
        EXPECT_EQ(judged->confidence, c.confidence) << c.name;
        EXPECT_EQ(judged->who, u8(c.who)) << c.name;
        // A deadline that just says none was given is cleared and earns no 0.1, while a real one
        // is kept word for word.
        EXPECT_EQ(judged->due, u8(c.dueAfter)) << c.name;
        EXPECT_EQ(judged->what, u8("сделать отчёт")) << c.name;
        EXPECT_EQ(judged->at, 10) << c.name;
    }

    // Of two verdicts for one number, the later one counts.
    const std::vector<Item> one{candidate(10, "Я", "сделать")};
    const auto later = Summarizer::verdict(0, {verdictFor(1, true, true), verdictFor(1, true, false)}, one,
                                           participants, phrases);
    ASSERT_TRUE(later);
    // An action without agreement gives 0.35; had the first verdict counted, it would be 0.75.
    EXPECT_EQ(later->confidence, 0.35);
}

TEST(SummarizerVerdict, LaughterWithinFifteenSecondsHalves) {
    const QStringList participants = u8list({"Я"});
    // The task is said at 10. Laughter at 25 is exactly 15 s later and still halves 0.75 to 0.38;
    // at 26 it is too late, and at 9 it came before the task and says nothing about it.
    for (const auto& [laughAt, expected] : {std::pair{25.0, 0.38}, std::pair{26.0, 0.75}, std::pair{9.0, 0.75}}) {
        // The laughter is in capitals and followed by other words, and still has to be recognised.
        const std::vector<Summarizer::Phrase> phrases{phrase(10, "Я", "Куплю слона."),
                                                      phrase(laughAt, "Собеседник 1", "ХАХА, ну да")};
        const auto judged = Summarizer::verdict(0, {verdictFor(1, true, true)}, {candidate(10, "Я", "купить слона")},
                                                participants, phrases);
        ASSERT_TRUE(judged);
        EXPECT_EQ(judged->confidence, expected) << "laugh at " << laughAt;
    }
}

TEST(SummarizerVerdict, RepeatsNeedASharedStem) {
    std::vector<Item> candidates;
    // Candidate 5 is the one judged; the four before it are what it may claim to repeat.
    for (int i = 0; i < 5; ++i) candidates.push_back(candidate(10.0 * i, "Я", "позвонить"));
    // This is candidate number 3, the one that most of the cases point to.
    candidates[2].what = u8("Отправить договор");
    const QStringList participants = u8list({"Я"});
    struct Case {
        const char* what;
        qint64 same;
        bool kept;
    } cases[] = {
        {"Отправлю договоры клиенту", 3, false},  // shares "отпра" and "догов"
        {"Купить хлеб", 3, true},                // shares nothing: the claim is ignored
        {"Отправить договор", 0, true},
        {"Отправить договор", -1, true},
        {"Отправить договор", 5, true},   // itself
        {"Отправить договор", 7, true},   // a later number
        {"", 3, true},                    // no stems at all
    };
    for (const Case& c : cases) {
        candidates[4].what = u8(c.what);
        // The verdict itself would keep the task, with action and agreement both set, so a drop
        // can come only from the claimed repeat. A claim counts when it names an earlier number
        // and the two texts share a stem; otherwise the task stays, as losing a real one would be
        // worse than showing it twice.
        const auto judged = Summarizer::verdict(4, {verdictFor(5, true, true, false, "неясно", "", c.same)}, candidates,
                                                participants, {});
        EXPECT_EQ(judged.has_value(), c.kept) << c.what << " same " << c.same;
    }
    // A stem is the first five letters in lower case. The three-letter words give none, so common
    // little words cannot make two tasks look alike.
    EXPECT_EQ(Summarizer::stems(u8("Ещё раз отправлю всё это")), (QSet<QString>{u8("отпра")}));
}

TEST(SummarizerSorting, ThresholdsRemovedAndManualTasks) {
    const auto judged = [](double at, double confidence) {
        Item i = candidate(at, "Я", "дело");
        i.confidence = confidence;
        return i;
    };
    // Carries no confidence at all, so it must reach the tasks by its flag and not by a threshold.
    Item manual = candidate(15, "Я", "ручная");
    manual.manual = true;
    // From 0.7 up an item is a task, from 0.3 up a maybe, and below that it is left out: 0.7 at 8
    // is in, 0.69 at 70 is a maybe, 0.3 at 21 is still a maybe, 0.25 at 22 is gone. Nearness to a
    // removed or manual time comes before confidence, so even the 1.0 at 45 is dropped.
    const auto sorted = Summarizer::sortItems(
        {judged(56, 0.9), judged(8, 0.7), judged(30, 0.5), judged(21, 0.3), judged(22, 0.25), judged(45, 1.0),
         judged(17, 0.9), judged(70, 0.69)},
        {40, 50}, {manual});
    std::vector<double> tasks, maybe;
    for (const auto& t : sorted.tasks) tasks.push_back(t.at);
    for (const auto& m : sorted.maybe) maybe.push_back(m.at);
    // 45 is 5 s from a removed time, 17 is 2 s from the manual task; 56 is 6 s away and stays.
    EXPECT_EQ(tasks, (std::vector<double>{8, 15, 56}));
    EXPECT_EQ(maybe, (std::vector<double>{30, 21, 70}));  // in list order
    EXPECT_EQ(sorted.tasks[1].manual, true);
}

TEST(SummarizerChecks, BatchesOfEightAndTheirBlocks) {
    // The phrases at 79 and 80 and at 135 and 136 stand on either side of the window's edges: for
    // a task at 100 it runs from 20 s before to 35 s after, both ends included.
    std::vector<Summarizer::Phrase> phrases{phrase(0, "Я", "Начнём."),    phrase(79, "Я", "Рано."),
                                            phrase(80, "Я", "Первое."),    phrase(90, "Я", "Второе."),
                                            phrase(100, "Собеседник 1", "Ладно, сделаю."), phrase(135, "Я", "Край."),
                                            phrase(136, "Я", "Поздно.")};
    Item c = candidate(100, "Собеседник 1", "Сделать отчёт");
    c.quote = u8("сделаю");
    // The number is passed in and printed as it is. The talk around the task uses the indented
    // speaker lines, so "Первое." and "Второе." share one.
    EXPECT_EQ(Summarizer::candidateBlock(3, c, phrases),
              u8("3. Сделать отчёт\n  сказал(а) Собеседник 1: «сделаю»\n  Разговор:\n"
                 "  Я: Первое. Второе.\n  Собеседник 1: Ладно, сделаю.\n  Я: Край."));

    std::vector<Item> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(candidate(10.0 * i, "Я", "дело"));
    for (int i = 0; i < 9; ++i) nine[size_t(i)].what = u8("дело ") + QString::number(i + 1);
    // Exactly eight make one body, with no heading about earlier tasks. Without phrases the talk
    // is left blank but its heading stays.
    const QStringList eight = Summarizer::checkBodies({nine.begin(), nine.begin() + 8}, {});
    ASSERT_EQ(eight.size(), 1);
    EXPECT_FALSE(eight[0].contains(u8("Уже проверены")));
    EXPECT_TRUE(eight[0].startsWith(u8("1. дело 1\n  сказал(а) Я: «цитата»\n  Разговор:\n\n\n2. дело 2")));

    const QStringList bodies = Summarizer::checkBodies(nine, {});
    ASSERT_EQ(bodies.size(), 2);
    QString earlier;
    // The second body lists the first eight by number and text alone, so that the model can name
    // one of them in "same" without judging it again.
    for (int i = 1; i <= 8; ++i) earlier += QString::number(i) + u8(". дело ") + QString::number(i) + u'\n';
    // Numbering goes on at 9 instead of starting over. The verdicts are matched by number, so a
    // second "1" would be taken for the first candidate.
    EXPECT_EQ(bodies[1], u8("Уже проверены (нужны только для same):\n") + earlier +
                             u8("\n9. дело 9\n  сказал(а) Я: «цитата»\n  Разговор:\n"));
}

TEST(SummarizerChecks, OwnerHistoryKeepsTheLatestTwelve) {
    std::vector<Summarizer::Edit> edits;
    // Even records were accepted as tasks and odd ones refused, so a mix-up of the two endings
    // shows in each line.
    for (int i = 1; i <= 15; ++i) edits.push_back({u8("цитата ") + QString::number(i), i % 2 == 0});
    edits[2].quote.clear();   // record 3: before the window anyway
    edits[5].quote.clear();   // record 6: inside it, left out
    edits[14].quote = QString(200, u'ж');
    QStringList lines;
    // The window of twelve, records 4 to 15, is taken first and blank quotes are left out
    // afterwards. Eleven lines remain, and no older record moves up to fill the gap.
    for (int i = 4; i <= 14; ++i) {
        if (i == 6) continue;
        lines.append(u8("- «цитата ") + QString::number(i) + (i % 2 == 0 ? u8("» → это задача") : u8("» → это НЕ задача")));
    }
    // The last quote is cut from 200 to 160 letters, here without a mark of the cut.
    lines.append(u8("- «") + QString(160, u'ж') + u8("» → это НЕ задача"));
    EXPECT_EQ(Summarizer::ownerHistory(edits),
              u8("\n\nКак владелец решал раньше (ориентируйся на это):\n") + lines.join(u'\n'));
    // With no usable quote the heading goes too, so the prompt gets nothing instead of a title
    // over an empty list.
    EXPECT_EQ(Summarizer::ownerHistory(std::vector<Summarizer::Edit>{{QString(), true}}), QString());
    // The history brings its own blank lines in front, so the prompt can insert it as it is, or
    // leave no gap when there is none.
    EXPECT_EQ(Summarizer::checkPrompt(u8list({"Я", "Собеседник 1"}), u8("\n\nИСТОРИЯ"), u8("ТЕЛО")),
              test::expected::check(u8("Я, Собеседник 1"), u8("\n\nИСТОРИЯ"), u8("ТЕЛО")));
}

TEST(SummarizerNames, AcceptedOnlyWhenTheTranscriptBacksThem) {
    // The order of the lines matters: a name said by "Я" can belong to "Собеседник 1" because that
    // speaker has the very next line.
    const QStringList lines = u8list({"Я: Привет, Анна, как дела?", "Собеседник 1: Отлично, спасибо большое",
                                      "Собеседник 2: Меня зовут Борис Петров", "Я: Хорошо"});
    const QStringList unnamed = u8list({"Собеседник 1", "Собеседник 2"});
    const auto hint = [](const char* speaker, const char* name, const char* quote) {
        NameHint h;
        h.speaker = u8(speaker);
        h.name = u8(name);
        h.quote = u8(quote);
        return h;
    };
    // A quote backs a name when it is in the speaker's own line or in the line just before it. A
    // refused hint leaves no trace: "Вера" does not count as a second name against "Борис".
    const auto accepted = Summarizer::acceptedNames(
        {
            hint("Собеседник 2", "Борис", "меня зовут борис"),
            hint("Собеседник 1", "Анна", "Привет, Анна!"),          // addressed just before speaking
            hint("Я", "Иван", "привет анна"),                       // not an unnamed speaker
            hint("Собеседник 3", "Иван", "привет анна"),            // no such unnamed speaker
            hint("Собеседник 1", "Анна", "Анна"),                   // quote too short
            hint("Собеседник 2", "Вера", "привет анна как дела"),   // someone else's line, not followed by theirs
            hint("Собеседник 2", "БОРИС!", "Меня зовут Борис Петров"),  // the same name again: replaces
        },
        lines, unnamed);
    // The two accepted speakers stand in the order of their first accepted hint. The later
    // "БОРИС!" is the same name apart from case and punctuation, so it replaces name and quote but
    // keeps the first place.
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(accepted[0].speaker, u8("Собеседник 2"));
    EXPECT_EQ(accepted[0].name, u8("БОРИС!"));
    EXPECT_EQ(accepted[0].quote, u8("Меня зовут Борис Петров"));
    EXPECT_EQ(accepted[1].speaker, u8("Собеседник 1"));
    EXPECT_EQ(accepted[1].name, u8("Анна"));

    // Two different names for one voice give it none.
    const auto torn = Summarizer::acceptedNames(
        {hint("Собеседник 1", "Анна", "привет анна"), hint("Собеседник 1", "Вера", "отлично спасибо")}, lines, unnamed);
    // The first hint has the same name and words as one accepted above, so an empty result shows
    // that a second name withdraws the first instead of replacing it.
    EXPECT_TRUE(torn.empty());
}

// Compares the whole texts with a separate copy, so a change to a prompt or a schema, even of one
// blank, has to be made in both places.
TEST(SummarizerTexts, FixedTextsAreSentAsWritten) {
    EXPECT_EQ(prompts::brief, test::expected::brief);
    EXPECT_EQ(prompts::multiPartBrief, test::expected::multiPartBrief);
    EXPECT_EQ(prompts::tasks, test::expected::tasks);
    EXPECT_EQ(prompts::names(u8list({"Собеседник 1", "Собеседник 2"})),
              test::expected::names(u8("Собеседник 1, Собеседник 2")));
    EXPECT_EQ(prompts::briefSchema, test::expected::briefSchema);
    EXPECT_EQ(prompts::taskSchema, test::expected::taskSchema);
    EXPECT_EQ(prompts::nameSchema, test::expected::nameSchema);
    EXPECT_EQ(prompts::checkSchema, test::expected::checkSchema);
    EXPECT_EQ(prompts::answerSchema, test::expected::answerSchema);
}
