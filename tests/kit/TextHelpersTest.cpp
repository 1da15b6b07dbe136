/*
 * Checks the functions that turn times, dates, sizes and speaker labels into Russian interface
 * text, and the plain text search with its helpers. The text functions are run over tables of
 * inputs and expected strings, with most rows placed at a rounding or unit boundary. The search
 * has no such tables: its answers are compared with those of QString for the same text and query.
 * There, digests are made from the texts first, a table is built over the digests, and a prepared
 * needle asks the table where to start looking. QueryPositions sits on top and keeps its state
 * from one query to the next.
 */
#include "TextHelpers.h"
#include "TextSearch.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace zelmor;

namespace {

// Fractions are cut and not rounded, so 3599.99 still reads 59:59 and the clock does not run ahead
// of the time. Negative times read as zero. Hours appear from 3600 on, without a leading zero and
// without an upper limit: 360000 / 3600 gives 100:00:00.
TEST(TextHelpers, ClockText) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},      {-5, "00:00"},     {-0.5, "00:00"},    {5, "00:05"},          {59.9, "00:59"},
        {65, "01:05"},     {3599, "59:59"},   {3599.99, "59:59"}, {3600, "1:00:00"},     {3725, "1:02:05"},
        {36000, "10:00:00"}, {360000, "100:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(clockText(c.seconds), QString::fromUtf8(c.text));
    }
}

// The rounding differs by range. Seconds are cut (59.9 gives 59), minutes are rounded (89 / 60 =
// 1.48 gives 1, 90 / 60 = 1.5 gives 2), and from one hour on the minutes are cut again (7199 gives
// 1 ч 59 мин). The unit is chosen before rounding, so 3599 reads "60 мин" and not an hour. A full
// day, 86400, is the last length accepted.
TEST(TextHelpers, DurationText) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0 с"},        {45.7, "45 с"},    {59.9, "59 с"},   {60, "1 мин"},           {89, "1 мин"},
        {90, "2 мин"},     {3599, "60 мин"},  {3600, "1 ч 0 мин"}, {5430, "1 ч 30 мин"}, {7199, "1 ч 59 мин"},
        {86400, "24 ч 0 мин"},
        // Damaged lengths are unknown: not finite, negative or beyond a day.
        {86400.5, "—"}, {-1, "—"}, {-1e300, "—"}, {1e300, "—"}, {INFINITY, "—"}, {NAN, "—"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(durationText(c.seconds), QString::fromUtf8(c.text));
    }
}

TEST(TextHelpers, DayText) {
    const QDateTime now = QDateTime::currentDateTime();
    // Both ends of the day are tried, here and for yesterday below: what counts is the calendar
    // date and not the number of hours passed.
    EXPECT_EQ(dayText(QDateTime(now.date(), QTime(0, 0))), QStringLiteral(u"Сегодня"));
    EXPECT_EQ(dayText(QDateTime(now.date(), QTime(23, 59, 59))), QStringLiteral(u"Сегодня"));
    EXPECT_EQ(dayText(QDateTime(now.date().addDays(-1), QTime(0, 0))), QStringLiteral(u"Вчера"));
    EXPECT_EQ(dayText(QDateTime(now.date().addDays(-1), QTime(23, 59))), QStringLiteral(u"Вчера"));
    // Older days are given as day and month in the genitive, without the year.
    EXPECT_EQ(dayText(QDateTime(QDate(2020, 3, 5), QTime(12, 0))), QStringLiteral(u"5 марта"));
    EXPECT_EQ(dayText(QDateTime(QDate(2021, 12, 31), QTime(8, 0))), QStringLiteral(u"31 декабря"));
    // The same moment given in UTC is still judged by the local day.
    EXPECT_EQ(dayText(QDateTime(now.date(), QTime(12, 0)).toUTC()), QStringLiteral(u"Сегодня"));
    // Against a given today.
    const QDate today(2026, 1, 1);
    EXPECT_EQ(dayText(QDateTime(today, QTime(9, 0)), today), QStringLiteral(u"Сегодня"));
    // Yesterday lies in another year here, so comparing day numbers within a year would miss it.
    EXPECT_EQ(dayText(QDateTime(QDate(2025, 12, 31), QTime(23, 0)), today), QStringLiteral(u"Вчера"));
    EXPECT_EQ(dayText(QDateTime(QDate(2025, 12, 30), QTime(23, 0)), today), QStringLiteral(u"30 декабря"));
}

// Units step by 1000. Kilobytes are whole, megabytes have up to one decimal and gigabytes up to
// two, with a decimal comma and no trailing zeros. A value that would round up to 1000 moves to
// the next unit: 999'499 is 999 КБ, 999'500 is 1 МБ, and 999'960'000, which is 999.96 МБ, becomes
// 1 ГБ. Zero and negative sizes read "0 КБ".
TEST(TextHelpers, FileSizeText) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 КБ"},          {-1, "0 КБ"},          {1, "1 байт"},          {999, "999 байт"},
        {1000, "1 КБ"},       {1499, "1 КБ"},        {18'400, "18 КБ"},      {999'499, "999 КБ"},
        {999'500, "1 МБ"},    {1'000'000, "1 МБ"},   {1'540'000, "1,5 МБ"},  {574'000'000, "574 МБ"},
        {999'960'000, "1 ГБ"}, {2'250'000'000, "2,25 ГБ"}, {1'620'000'000, "1,62 ГБ"}, {3'000'000'000'000, "3 ТБ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(fileSizeText(c.bytes), QString::fromUtf8(c.text));
    }
}

// The label changes only when the word is followed by a space and a number or question mark. The
// word alone, a longer word that starts with it, and a name come back as they are.
TEST(TextHelpers, SpeakerDisplayName) {
    const struct {
        const char* label;
        const char* shown;
    } cases[] = {
        {"Собеседник ?", "Кто-то"},
        {"Собеседник 12", "Говорящий 12"},
        {"Собеседник 2", "Говорящий 2"},
        {"Собеседник", "Собеседник"},
        {"Собеседника", "Собеседника"},
        {"Я", "Я"},
        {"Анна", "Анна"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(speakerDisplayName(QString::fromUtf8(c.label)), QString::fromUtf8(c.shown));
    }
}

}  // namespace

// The search of the call lists against QString's own plain search, from every start, on texts
// where false starts abound: repeated letters, a needle at either end, longer than the text.
// Every kind of line break becomes one space, a CR LF pair too; other text stays as it is.
TEST(TextHelpers, OneLineText) {
    // The CR LF pair has to be recognised before its single characters, or it would leave two
    // spaces. In "\n\r\n" the first LF stands alone and the pair follows, so two spaces are right.
    // A tab is no line break and stays.
    const struct {
        QString text, shown;
    } cases[] = {
        {QStringLiteral(u"Планёрка"), QStringLiteral(u"Планёрка")},
        {QStringLiteral(u"а\nб"), QStringLiteral(u"а б")},
        {QStringLiteral(u"а\r\nб"), QStringLiteral(u"а б")},
        {QStringLiteral(u"а\n\r\nб"), QStringLiteral(u"а  б")},
        {QStringLiteral(u"а\rб\vв\fг"), QStringLiteral(u"а б в г")},
        {QStringLiteral(u"а\u0085б\u2028в\u2029г"), QStringLiteral(u"а б в г")},
        {QStringLiteral(u"\nа\r"), QStringLiteral(u" а ")},
        {QStringLiteral(u"а\tб"), QStringLiteral(u"а\tб")},
        {QString(), QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(oneLineText(c.text), c.shown) << c.text.toStdString();
}

TEST(TextSearch, FindsWhatQStringFinds) {
    const QStringList texts{QString(), QStringLiteral(u"ааааб"), QStringLiteral(u"бюджет бюро бюджж"),
                            QStringLiteral(u"ёж еж ёёж"), QStringLiteral(u"a  b   c"), QStringLiteral(u"жжжжжж")};
    const QStringList needles{QString(), QStringLiteral(u"а"), QStringLiteral(u"аб"), QStringLiteral(u"ааа"),
                              QStringLiteral(u"бюджж"), QStringLiteral(u"бю"), QStringLiteral(u"ёж"),
                              QStringLiteral(u"еж"), QStringLiteral("  "), QStringLiteral("   c"),
                              QStringLiteral(u"жжж"), QStringLiteral(u"бюджет бюро бюджж!")};
    // The same with each text's digest, alone and through a table of all of them.
    std::vector<zelmor::TextDigest> digests;
    // All digests are made before the table is built: the table is given their addresses, and a
    // vector that grows moves its elements.
    for (const QString& text : texts) digests.emplace_back(text);
    zelmor::DigestTable table;
    table.build(size_t(texts.size()), [&](size_t k) { return &digests[k]; });
    for (qsizetype k = 0; k < texts.size(); ++k) {
        const QString& text = texts[k];
        for (const QString& needle : needles) {
            // Prepared once for each needle and used from every start, so a search must leave
            // nothing behind in it that changes the next.
            const zelmor::PlainNeedle prepared(needle);
            // Goes one step past either end of the text, to cover a negative start and one beyond
            // the last place.
            for (qsizetype from = -1; from <= text.size() + 1; ++from) {
                SCOPED_TRACE(QString(text + " / " + needle + " / " + QString::number(from)).toStdString());
                // QString counts a negative start from the end of the text, while the search here
                // treats it as the beginning, hence the clamp. For -1 on "ааааб" an unclamped
                // indexOf would look at the last letter only.
                const qsizetype expected = from > text.size() ? -1 : text.indexOf(needle, std::max<qsizetype>(0, from));
                EXPECT_EQ(zelmor::findPlain(text, needle, from), expected);
                EXPECT_EQ(prepared.findIn(text, from, &digests[size_t(k)]), expected);
                const qsizetype start = table.bound(size_t(k), prepared, from, &digests[size_t(k)]);
                // A negative bound means that the needle does not occur from there on. Any other
                // is a place to start, which may not lie beyond the first match: for "аб" in
                // "ааааб" from 0, any start up to 3 leads to the right answer, 3.
                EXPECT_EQ(start < 0 ? -1 : prepared.findIn(text, start), expected);
            }
        }
    }
}

// A digest gives each unit's first place exactly, wherever in a block of units it first comes,
// and nothing of one text is left for the next digested on the same thread.
TEST(TextSearch, DigestHoldsEachUnitsFirstPlace) {
    QString long_;
    // 40 times 5 gives 200 units. The endings below then put the first "ё" at 200, 201, 202 and
    // 203, so it falls on different places within a block.
    for (int i = 0; i < 40; ++i) long_ += QStringLiteral(u"абвг ");
    const QStringList texts{QString(), QStringLiteral(u"я"), QStringLiteral(u"ааааб"), QStringLiteral(u"абвгабвгд"),
                            long_ + QStringLiteral(u"ё"), long_ + QStringLiteral(u"xё"), long_ + QStringLiteral(u"xyё"),
                            long_ + QStringLiteral(u"xyzё"), QStringLiteral(u"😀 αβ ёж"), QStringLiteral(u"ёж")};
    const QString probes = QStringLiteral(u"абвгдяёжxyzαβ 😀");
    for (const QString& text : texts) {
        const zelmor::TextDigest digest(text);
        // The loop goes by UTF-16 units, so the emoji is probed as its two surrogate halves. An
        // absent unit must give -1, as indexOf does.
        for (const QChar unit : probes)
            EXPECT_EQ(digest.firstOf(unit.unicode()), text.indexOf(unit)) << text.toStdString() << " / " << QString(unit).toStdString();
    }
}

// A query typed, deleted and edited in the middle, over texts with units inside and outside the
// table (Latin, Russian, Greek, a surrogate pair): after every step each text holds the query
// exactly when QString says so, whatever was carried from the step before.
TEST(TextSearch, PositionsFollowAQueryAsItIsEdited) {
    const QStringList texts{QStringLiteral(u"бюджет на квартал, бюро"), QStringLiteral(u"αβγ бюджж"), QString(),
                            QStringLiteral(u"план план плот"), QStringLiteral(u"😀 smile бю"), QStringLiteral(u"ааааааб")};
    std::vector<zelmor::TextDigest> digests;
    for (const QString& text : texts) digests.emplace_back(text);
    zelmor::DigestTable table;
    // The fourth text has no digest, so the table and the search must also give right answers for
    // a text about which nothing is known beforehand.
    table.build(size_t(texts.size()), [&](size_t k) { return k == 3 ? nullptr : &digests[k]; });  // one without
    // The search handed to the positions: the table rules a text out or gives a start, and the
    // needle is then looked for from there. The null for the fourth text must match the one given
    // to build.
    auto find = [&](size_t k, const zelmor::PlainNeedle& n, qsizetype from) {
        const qsizetype start = table.bound(k, n, from, k == 3 ? nullptr : &digests[k]);
        return start < 0 ? -1 : n.findIn(texts[qsizetype(k)], start);
    };
    zelmor::QueryPositions positions;
    // Comes before the first moveTo, so that every text has a position from which the first step
    // can carry on.
    positions.searchAll(size_t(texts.size()), find);
    // Letters are added and removed at both ends, the query is emptied, and some steps share
    // nothing with the one before. "😀 smile бю" drops out at "бюд" and has to come back at "ю", so
    // a text once ruled out may not stay so when the query gets shorter.
    const QStringList steps{QStringLiteral(u"б"), QStringLiteral(u"бю"), QStringLiteral(u"бюд"), QStringLiteral(u"бюдж"), QStringLiteral(u"бюд"), QStringLiteral(u"юд"), QStringLiteral(u"ю"), QString(),
                            QStringLiteral(u"а"), QStringLiteral(u"аа"), QStringLiteral(u"ааб"), QStringLiteral(u"аб"), QStringLiteral(u"пл"), QStringLiteral(u"пла"), QStringLiteral(u"план"), QStringLiteral(u"лан"),
                            QStringLiteral(u"γ"), QStringLiteral(u"γ б"), QStringLiteral(u"😀"), QStringLiteral(u"😀 s"), QStringLiteral(u"жж")};
    // The second round repeats the steps with carrying switched off, on the same object, so both
    // ways must agree with QString. It also moves straight from "жж" back to "б".
    for (const bool carry : {true, false})
        for (const QString& query : steps) {
            // Steps depend on their order, since each may start from what the last one found. All
            // texts are therefore checked after every step and not just at the end.
            positions.moveTo(query, carry, find);
            for (qsizetype k = 0; k < texts.size(); ++k)
                EXPECT_EQ(positions.holds(size_t(k)), texts[k].contains(query))
                    << query.toStdString() << " in " << texts[k].toStdString() << (carry ? "" : " (anew)");
        }
}
