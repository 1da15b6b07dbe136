// Reading the helper's output and turning its segments into phrases.
#include "TestSupport.h"
#include "WhisperJob.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;

namespace zelmor {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in namespace zelmor,
// outside the anonymous one. Without it a failed comparison of phrases would not show their times
// and text in this form.
void PrintTo(const WhisperJob::RawPhrase& p, std::ostream* os) {
    *os << "(" << p.start << ", " << p.end << ", \"" << p.text.toStdString() << "\")";
}
}  // namespace zelmor

namespace {

using Token = WhisperJob::Token;
using Raw = WhisperJob::RawPhrase;

// Gives the message of the ZelmorError that readResult throws. Another exception type passes
// through and fails the test, and a read that succeeds gives a marker that equals no expected
// message.
QString failure(const QString& path) {
    try {
        WhisperJob::readResult(path);
    } catch (const ZelmorError& e) {
        return e.message;
    }
    return QStringLiteral("<no error>");
}

TEST(ReadResult, SegmentsKeepTheHelpersExactBytes) {
    QTemporaryDir dir;
    // П is D0 9F: its two bytes arrive in two tokens, raw as the helper writes them.
    const QByteArray json =
        "{\"transcription\": [\n"
        "{\"offsets\": {\"from\": 1500, \"to\": 3250}, \"text\": \" \xd0\x9f\xd1\x80\xd0\xb8 \\\"q\\\" \\\\ \\u001b\", "
        "\"tokens\": [{\"text\": \"[_BEG_]\", \"t_dtw\": 150}, {\"text\": \" \xd0\", \"t_dtw\": 160}, "
        "{\"text\": \"\x9f\", \"t_dtw\": 170}, {\"text\": \"x\"}]},\n"
        "{\"offsets\": {\"from\": 4000, \"to\": 4500}, \"text\": \"\xff\\u0000end\"}\n"
        "]}\n";
    test::writeFile(dir.filePath("out.json"), json);
    const auto segments = WhisperJob::readResult(dir.filePath("out.json"));
    ASSERT_EQ(segments.size(), 2u);
    // Offsets are milliseconds in the file and seconds in the segment, so 1500 becomes 1.5. Token
    // times stay in the file's own unit: t_dtw 160 is still 160 below.
    EXPECT_EQ(segments[0].start, 1.5);
    EXPECT_EQ(segments[0].end, 3.25);
    EXPECT_EQ(segments[0].text, QByteArray(" \xd0\x9f\xd1\x80\xd0\xb8 \"q\" \\ \x1b"));
    ASSERT_EQ(segments[0].tokens.size(), 4u);
    EXPECT_EQ(segments[0].tokens[0].text, "[_BEG_]");
    EXPECT_EQ(segments[0].tokens[1].text, QByteArray(" \xd0"));
    EXPECT_EQ(segments[0].tokens[1].at, 160);
    EXPECT_EQ(segments[0].tokens[2].text, QByteArray("\x9f"));
    EXPECT_EQ(segments[0].tokens[3].at, -1);  // no t_dtw
    // The length is given because the text holds a zero byte: FF, 00 and "end" make 5 bytes, and a
    // plain C string would stop after the first.
    EXPECT_EQ(segments[1].text, QByteArray("\xff\0end", 5));
    EXPECT_TRUE(segments[1].tokens.empty());  // no tokens key

    // An empty list is a valid result with no segments, unlike the empty file in the next test,
    // which is an error.
    test::writeFile(dir.filePath("none.json"), "{\"transcription\": []}");
    EXPECT_TRUE(WhisperJob::readResult(dir.filePath("none.json")).empty());
}

// Two different messages are expected: one when there is no file at all, another when the file is
// there but its content cannot be used.
TEST(ReadResult, MissingAndMalformedFiles) {
    QTemporaryDir dir;
    EXPECT_EQ(failure(dir.filePath("absent.json")), "Распознавание не дало результата");
    // Besides wrong shapes, the rows try limits: 9223372036854775808 is one more than a signed
    // 64-bit integer holds, 1e400 is beyond a double, and 100000 nested arrays would exhaust the
    // stack of a reader that recursed without a limit. In the last row a token has a time but no
    // text.
    const QByteArray bad[] = {
        "{\"transcription\": [",  // cut short
        "",
        "[]",
        "{}",
        "{\"transcription\": [{\"text\": \"a\"}]}",                                           // no offsets
        "{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 1}}]}",                      // no text
        "{\"transcription\": [{\"offsets\": {\"from\": 0.5, \"to\": 1}, \"text\": \"a\"}]}",   // not an integer
        "{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 1}, \"text\": 5}]}",
        "{\"transcription\": [{\"offsets\": {\"from\": 9223372036854775808, \"to\": 1}, \"text\": \"a\"}]}",
        "{\"transcription\": [{\"offsets\": {\"from\": 1e400, \"to\": 1}, \"text\": \"a\"}]}",
        "{\"transcription\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}",
        "{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 1}, \"text\": \"a\", \"tokens\": [{\"t_dtw\": 1}]}]}",
    };
    for (const QByteArray& b : bad) {
        test::writeFile(dir.filePath("bad.json"), b);
        EXPECT_EQ(failure(dir.filePath("bad.json")).toStdString(), "Распознавание дало повреждённый результат")
            << b.toStdString();
    }
}

// Turns text and time pairs into tokens. Times are hundredths of a second, and -1 stands for a
// token without a time, as readResult reports it.
std::vector<Token> spaced(std::initializer_list<std::pair<const char*, qint64>> tokens) {
    std::vector<Token> out;
    for (const auto& [text, at] : tokens) out.push_back({QByteArray(text), at});
    return out;
}

// A phrase runs from its first word's time to its last word's time, so a single word starts and
// ends at the same moment. The gap is measured between tokens: from 50 to 170 is 120 hundredths,
// exactly 1.2 s, and still joins, while 171 starts a new phrase. In the question row "?" comes at
// 20, yet the phrase ends at 0.1, the time of the word before it.
TEST(SegmentPhrases, WordsJoinIntoPhrasesByTimeAndSentenceEnds) {
    // Token times are hundredths and phrase times are seconds, so a token at 171 is expected as
    // 1.71. Phrase texts keep the leading space of their first token.
    const struct {
        const char* name;
        std::vector<Token> tokens;
        std::vector<Raw> phrases;
    } cases[] = {
        {"three words", spaced({{" раз", 0}, {" два", 50}, {" три", 100}}), {{0, 1.0, " раз два три"}}},
        {"gap of 1.2 s joins", spaced({{" a", 0}, {" b", 50}, {" c", 170}}), {{0, 1.7, " a b c"}}},
        {"gap above 1.2 s splits", spaced({{" a", 0}, {" b", 50}, {" c", 171}}), {{0, 0.5, " a b"}, {1.71, 1.71, " c"}}},
        {"question ends a phrase", spaced({{" Как", 0}, {" дела", 10}, {"?", 20}, {" Хорошо", 21}}),
         {{0, 0.1, " Как дела?"}, {0.21, 0.21, " Хорошо"}}},
        {"ellipsis ends a phrase", spaced({{" ну", 0}, {"\xe2\x80\xa6", 5}, {" да", 6}}), {{0, 0, " ну…"}, {0.06, 0.06, " да"}}},
        {"punctuation does not move the end", spaced({{" да", 10}, {",", 90}, {" нет", 100}}), {{0.1, 1.0, " да, нет"}}},
        {"special tokens are skipped", spaced({{"[_BEG_]", 0}, {" да", 30}, {"[_TT_50]", 500}, {" нет", 40}}),
         {{0.3, 0.4, " да нет"}}},
        // П = D0 9F over two tokens: whole again, and the half letter does not move the end.
        {"letter split over tokens", spaced({{" \xd0", 10}, {"\x9f", 20}, {"ривет", 30}}), {{0.1, 0.3, " Привет"}}},
        {"half a letter alone keeps the end", spaced({{" \xd0", 10}, {"\x9f", 20}}), {{0.1, 0.1, " П"}}},
        {"a token without a time gives the segment", spaced({{" a", 10}, {" b", -1}, {" c", 30}}), {{5, 9, " seg"}}},
        {"no tokens gives the segment", {}, {{5, 9, " seg"}}},
        {"only special tokens gives the segment", spaced({{"[_BEG_]", 0}}), {{5, 9, " seg"}}},
    };
    // The segment's own text shows only where the segment is taken whole.
    for (const auto& c : cases) EXPECT_EQ(WhisperJob::segmentPhrases(" seg", c.tokens, 5, 9), c.phrases) << c.name;
}

// The stock phrase is looked for in the segment's own text, so the segment is dropped although its
// token " x" alone would have made a phrase. The upper-case row shows that case does not matter.
TEST(SegmentPhrases, HallucinatedSegmentsAndInvalidBytes) {
    EXPECT_TRUE(WhisperJob::segmentPhrases("РЕДАКТОР СУБТИТРОВ А.Семкин", spaced({{" x", 0}}), 0, 1).empty());
    EXPECT_TRUE(WhisperJob::segmentPhrases("\xe3\x81\x94\xe8\xa6\x96\xe8\x81\xb4\xe3\x81\x82\xe3\x82\x8a", {}, 0, 1).empty());
    // Bytes that never make a character become U+FFFD.
    const auto p = WhisperJob::segmentPhrases("a\xff", {}, 0, 1);
    // Stops the test here if the list is empty, since the next line reads its first element.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].text, QStringLiteral("a\uFFFD"));
}

// A match anywhere in the text is enough, so even the real question "А субтитры будут?" counts as
// a hallucination. Near misses do not: "субтитр" lacks the ending, and "Спасибо за встречу" shares
// only its first two words with a stock phrase.
TEST(Hallucination, StockPhrasesAnywhereInAnyCase) {
    const struct {
        QString text;
        bool hallucination;
    } cases[] = {
        {QStringLiteral("Субтитры сделал кто-то"), true},
        {QStringLiteral("ПРОДОЛЖЕНИЕ СЛЕДУЕТ..."), true},
        {QStringLiteral("Редактор субтитров"), true},
        {QStringLiteral("Спасибо за просмотр!"), true},
        {QStringLiteral("Thanks for watching, bye"), true},
        {QStringLiteral("ご視聴ありがとうございました"), true},
        {QStringLiteral("А субтитры будут?"), true},
        {QStringLiteral("субтитр"), false},
        {QStringLiteral("Спасибо за встречу"), false},
        {QString(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(WhisperJob::isHallucination(c.text), c.hallucination) << c.text.toStdString();
}

// Dashes and spaces go from the front, but a dash at the end stays. Six or more repeats of a word,
// in any mix of case, shrink to three copies of the first one joined by hyphens, and the
// punctuation after the last is kept: "Да, да, да, да, да, да." gives "Да-Да-Да.". Five repeats
// stay as they are, and "okay" does not count as a sixth "ok".
TEST(CleanText, EdgesAndLongRepeats) {
    const struct {
        QString in, out;
    } cases[] = {
        {QStringLiteral("  - ок  "), QStringLiteral("ок")},
        {QStringLiteral("привет —"), QStringLiteral("привет —")},
        {QStringLiteral("— Да, да, да, да, да, да."), QStringLiteral("Да-Да-Да.")},
        {QStringLiteral("нет нет нет нет нет нет нет"), QStringLiteral("нет-нет-нет")},
        {QStringLiteral("да да да да да"), QStringLiteral("да да да да да")},
        {QStringLiteral("–\t-— текст"), QStringLiteral("текст")},
        {QStringLiteral("Ну ДА да Да дА да да, ладно"), QStringLiteral("Ну ДА-ДА-ДА, ладно")},
        {QStringLiteral("ok ok ok ok ok okay"), QStringLiteral("ok ok ok ok ok okay")},
        {QStringLiteral("бла-бла-бла-бла-бла-бла"), QStringLiteral("бла-бла-бла")},
        {QString(), QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(WhisperJob::cleanText(c.in), c.out) << c.in.toStdString();
}

// In the row where totals add up, A covers 0.6 s twice, 1.2 s in all, and beats B's single 0.8 s.
// With no overlap the nearest stretch counts up to and including 1.0 s away: one ending at 9 is
// taken for a phrase starting at 10, one ending at 8.99 is not and the fallback is used.
TEST(SpeakerByOverlap, MostOverlapThenNearestWithinASecond) {
    using S = zelmor::Segment;
    const QString fb = QStringLiteral("запасной");
    const struct {
        const char* name;
        std::vector<S> segments;
        double start, end;
        QString expected;
    } cases[] = {
        {"most overlap", {{9, 10.5, "A"}, {10.5, 12, "B"}}, 10, 12, "B"},
        {"equal totals: first to overlap", {{10, 11, "A"}, {11, 12, "B"}}, 10, 12, "A"},
        {"totals add up per speaker", {{10, 10.6, "A"}, {10.6, 11.4, "B"}, {11.4, 12, "A"}}, 10, 12, "A"},
        {"nearest at 1.0 s", {{0, 9, "A"}, {14, 20, "B"}}, 10, 12, "A"},
        {"nearest at 1.01 s", {{0, 8.99, "A"}, {14, 20, "B"}}, 10, 12, fb},
        {"equal distance: first in code-point order", {{0, 9.5, "Б"}, {12.5, 20, "A"}}, 10, 12, "A"},
        {"touching is not overlapping", {{12, 13, "B"}}, 10, 12, "B"},
        {"no segments", {}, 10, 12, fb},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WhisperJob::speakerByOverlap(c.segments, fb, c.start, c.end), c.expected) << c.name;
}

// The sort has to be stable. "a" and "b" both start at 1 and keep their order although "b" ends
// first, and so do "c" and "d" at 3.
TEST(SortPhrases, ByStartKeepingTheCollectedOrder) {
    std::vector<WhisperJob::Phrase> phrases{
        {3, 4, "Я", "c"}, {1, 2, "Я", "a"}, {3, 3.5, "Собеседник", "d"}, {0.5, 9, "Собеседник", "z"}, {1, 1.5, "Собеседник", "b"}};
    WhisperJob::sortPhrases(phrases);
    QStringList order;
    for (const auto& p : phrases) order << p.text;
    EXPECT_EQ(order, (QStringList{"z", "a", "b", "c", "d"}));
}

}  // namespace
