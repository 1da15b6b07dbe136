#include "HistoryTestSupport.h"
#include "SidebarModel.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

const QDate today(2026, 3, 10);
QDateTime at(int daysAgo, int hour, int minute = 0) { return QDateTime(today.addDays(-daysAgo), QTime(hour, minute)); }

// The sidebar with a checker that fails the test on any inconsistent change signal.
struct Sidebar {
    SidebarModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
    Sidebar() { model.setClock([] { return QDateTime(today, QTime(15, 0)); }); }

    QStringList rows() const {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r) out << model.idAt(r);
        return out;
    }
    QString role(int row, int role) const { return model.data(model.index(row), role).toString(); }
};

std::vector<CallRecord> someCalls() {
    return {callAt(at(0, 14), QStringLiteral(u"Планёрка"), QStringLiteral(u"обсудили ёлку и бюджет")),
            callAt(at(0, 9), QStringLiteral(u"Созвон с Анной"), QStringLiteral(u"елка на новый год")),
            callAt(at(1, 18), QStringLiteral(u"Интервью"), QStringLiteral(u"вопросы  с двумя пробелами")),
            callAt(at(5, 11), QStringLiteral(u"Demo Call"), QStringLiteral(u"café résumé"))};
}

const QStringList anchors{"#record", "#settings", "#models", "#storage", "#trash"};

}  // namespace

TEST(SidebarModel, SearchFiltersTheCalls) {
    Sidebar s;
    s.model.setCalls(someCalls());
    const auto ids = [](std::initializer_list<int> which) {
        const auto calls = someCalls();
        QStringList out;
        for (int i : which) out << calls[size_t(i)].id();
        return out;
    };
    const struct {
        const char* query;
        QStringList shown;
    } cases[] = {
        {"", ids({0, 1, 2, 3})},
        {"ПЛАНЁРКА", ids({0})},          // capitals find what lower case finds
        {"ёлк", ids({0})},               // ё is not е
        {"елк", ids({1})},               // and е is not ё
        {"с анной", ids({1})},           // a blank inside the query counts
        {" ", ids({0, 1, 2, 3})},         // a blank alone is still a query, and every text has one
        {"  с", ids({2})},               // two blanks must be there as two
        {"cafe", {}},                     // accents count
        {"café", ids({3})},
        {"никто", {}},                    // nothing matches: only the entries stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        s.model.setQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(s.model.shownIds(), c.shown);
        EXPECT_EQ(s.rows().mid(0, 5), anchors);
        EXPECT_EQ(s.model.rowCount(), 5 + c.shown.size());
    }
    EXPECT_EQ(s.resets.count(), 0);
}

// Typing narrows only what was shown and deleting widens only what was hidden: after every
// keystroke the rows are what a search for the whole text shows at once.
TEST(SidebarModel, EachKeystrokeShowsWhatTheWholeQueryShows) {
    const char* const words[] = {"бюджет", "бюро", "юдоль", "дюжина", "ёж", "еж", "ель", "сбор"};
    std::vector<CallRecord> calls;
    for (int i = 0; i < 40; ++i) {
        QString text;
        for (int w = 0; w < 3; ++w) text += QString::fromUtf8(words[(i * 7 + w * 3 + i / 5) % 8]) + " ";
        calls.push_back(callAt(at(i / 6, 8 + i % 6), QStringLiteral(u"Звонок %1").arg(i), text));
    }
    Sidebar typed;
    typed.model.setCalls(calls);
    for (const char* query : {"б", "бю", "бюд", "бюдж", "бюд", "бю", "б", "", "е", "ел", "л", "ёж", "ж", "еж",
                              " ", "  ", " с", "с", "ЗВОНОК 1", "звонок 2", "звонок", "бюро бюджет", "",
                              // typed at the front: the longer query holds the shorter one further in
                              "жет", "джет", "юджет", "бюджет", "бюджет ", "джет ", "ж"}) {
        SCOPED_TRACE(query);
        typed.model.setQuery(QString::fromUtf8(query));
        Sidebar fresh;  // the query first, then the whole list filtered at once
        fresh.model.setQuery(QString::fromUtf8(query));
        fresh.model.setCalls(calls);
        EXPECT_EQ(typed.rows(), fresh.rows());
        EXPECT_EQ(typed.model.rowCount(), fresh.model.rowCount());
    }
    EXPECT_EQ(typed.resets.count(), 0);
}

TEST(SidebarModel, CallsAreGroupedByDayNewestFirst) {
    Sidebar s;
    // A list out of day order: the days are sorted, each day keeps the list's order.
    std::vector<CallRecord> calls{callAt(at(1, 8), "b1"), callAt(at(0, 9), "a2"), callAt(at(0, 16), "a1"),
                                  callAt(at(1, 7), "b2"), callAt(at(3, 12), "c")};
    s.model.setCalls(calls);
    QStringList titles, days;
    for (int r = 5; r < s.model.rowCount(); ++r) {
        titles << s.role(r, SidebarModel::TitleRole);
        days << s.model.dayTitle(s.role(r, SidebarModel::DayRole));
    }
    EXPECT_EQ(titles, (QStringList{"a2", "a1", "b1", "b2", "c"}));
    EXPECT_EQ(days, (QStringList{"Сегодня", "Сегодня", "Вчера", "Вчера", "7 марта"}));
    for (int r = 0; r < 5; ++r) EXPECT_EQ(s.role(r, SidebarModel::DayRole), QString());

    // A new day: the same sections, headed against the new today.
    s.model.setClock([] { return QDateTime(today.addDays(1), QTime(0, 5)); });
    QSignalSpy day(&s.model, &SidebarModel::todayChanged);
    s.model.refreshDay();
    EXPECT_EQ(day.count(), 1);
    EXPECT_EQ(s.model.dayTitle(s.role(5, SidebarModel::DayRole)), QStringLiteral(u"Вчера"));
    EXPECT_EQ(s.model.dayTitle(s.role(7, SidebarModel::DayRole)), QStringLiteral(u"9 марта"));
}

TEST(SidebarModel, ReloadsChangeRowsInPlaceNeverReset) {
    Sidebar s;
    std::vector<CallRecord> calls = someCalls();
    s.model.setCalls(calls);
    QSignalSpy inserted(&s.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&s.model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&s.model, &QAbstractItemModel::dataChanged);
    // A persistent index stands for an open title field: it must stay on its call.
    const QPersistentModelIndex editing = s.model.index(s.model.rowOf(calls[2].id()));

    // The same list again changes nothing.
    s.model.setCalls(calls);
    EXPECT_EQ(inserted.count() + removed.count() + changed.count(), 0);

    // A renamed call, a new call, a deleted call, all in one reload.
    calls[1].title = QStringLiteral(u"Новое имя");
    calls.erase(calls.begin() + 3);
    calls.insert(calls.begin(), callAt(at(0, 15), QStringLiteral(u"Свежий")));
    s.model.setCalls(calls);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), s.model.rowOf(calls[2].id()));
    EXPECT_EQ(s.role(s.model.rowOf(calls[2].id()), SidebarModel::TitleRole), QStringLiteral(u"Новое имя"));
    EXPECT_TRUE(editing.isValid());
    EXPECT_EQ(editing.data(SidebarModel::IdRole).toString(), calls[3].id());

    // A call moving to another place (its date changed) is moved, not rebuilt.
    QSignalSpy moved(&s.model, &QAbstractItemModel::rowsMoved);
    std::swap(calls[0], calls[3]);
    s.model.setCalls(calls);
    EXPECT_GE(moved.count(), 1);
    QStringList expected;
    for (const CallRecord& c : calls) expected << c.id();
    std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
        return a.left(10) > b.left(10);
    });
    EXPECT_EQ(s.model.shownIds(), expected);
    EXPECT_EQ(editing.data(SidebarModel::IdRole).toString(), calls[0].id());
    EXPECT_EQ(s.resets.count(), 0);
}

TEST(SidebarModel, EntriesShowTheLiveRowAndTheTrashBadge) {
    Sidebar s;
    EXPECT_EQ(s.rows(), anchors);
    EXPECT_EQ(s.role(0, SidebarModel::TitleRole), QStringLiteral(u"Новая запись"));
    EXPECT_EQ(s.role(0, SidebarModel::IconRole), QStringLiteral("mic-ai"));
    EXPECT_EQ(s.model.data(s.model.index(4), SidebarModel::BadgeRole).toInt(), 0);

    QSignalSpy changed(&s.model, &QAbstractItemModel::dataChanged);
    s.model.setTrashCount(3);
    EXPECT_EQ(s.model.data(s.model.index(4), SidebarModel::BadgeRole).toInt(), 3);
    s.model.setElapsed(65);  // no recording: nothing to redraw
    EXPECT_EQ(changed.count(), 1);
    s.model.setRecording(true);
    EXPECT_TRUE(s.model.data(s.model.index(0), SidebarModel::LiveRole).toBool());
    EXPECT_EQ(s.role(0, SidebarModel::TitleRole), QStringLiteral(u"Идёт запись"));
    EXPECT_EQ(s.role(0, SidebarModel::ElapsedRole), QStringLiteral("01:05"));
    EXPECT_EQ(s.model.idAt(0), QStringLiteral("#record"));
    s.model.setElapsed(3725);
    EXPECT_EQ(s.role(0, SidebarModel::ElapsedRole), QStringLiteral("1:02:05"));
    s.model.setRecording(false);
    EXPECT_FALSE(s.model.data(s.model.index(0), SidebarModel::LiveRole).toBool());
    EXPECT_EQ(s.role(0, SidebarModel::TitleRole), QStringLiteral(u"Новая запись"));
}

TEST(SidebarModel, CallRowTexts) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    Sidebar s;
    CallRecord c = callAt(at(0, 14, 5), "t");
    c.duration = 754;
    c.summary = QStringLiteral(u"Договорились о сроках");
    s.model.setCalls({c});
    EXPECT_EQ(s.role(5, SidebarModel::TimeRole), QStringLiteral(u"14:05 · 13 мин"));
    EXPECT_EQ(s.role(5, SidebarModel::SummaryRole), QStringLiteral(u"Договорились о сроках"));
    EXPECT_EQ(s.role(5, SidebarModel::KindRole), QStringLiteral("call"));
}
