// The watcher against a private calendar server: calendars from .source files, events written as
// iCalendar text by the test, the clock set by the test. Times are Europe/Berlin.
#include "CalendarTestSupport.h"
#include "TestSupport.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTimer>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// These ids address the calendars on the test server and also form the first part of a meeting's
// id: the event zoom-1 in this calendar is expected as work/zoom-1.
const QString work = QStringLiteral("work");
const QString home = QStringLiteral("home");
const QString personal = QStringLiteral("system-calendar");

// An instant given directly in UTC. The summer time test compares against it, so its expected
// values don't depend on the local conversion under test.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// The day of the tests, Tuesday 4 March 2025: a workday of both calendars.
const QString workDay = vcalendar({
    // Mondays to Wednesdays; Monday's is cancelled, today's moved to the afternoon.
    vevent(QStringLiteral("series-1"), QStringLiteral("Планёрка"), QStringLiteral("20250224T090000"),
           QStringLiteral("20250224T093000"),
           QStringLiteral("RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE\nEXDATE;TZID=Europe/Berlin:20250303T090000")),
    vevent(QStringLiteral("series-1"), QStringLiteral("Планёрка (перенос)"), QStringLiteral("20250304T143000"),
           QStringLiteral("20250304T150000"), QStringLiteral("RECURRENCE-ID;TZID=Europe/Berlin:20250304T090000")),
    vevent(QStringLiteral("zoom-1"), QStringLiteral("Созвон с клиентом"), QStringLiteral("20250304T130000"),
           QStringLiteral("20250304T140000"),
           QStringLiteral("URL:https://zoom.us/j/123456?pwd=abc\n"
                          "ORGANIZER;CN=Борис:mailto:boris@example.org\n"
                          "ATTENDEE;CN=Борис;PARTSTAT=ACCEPTED:mailto:boris@example.org\n"
                          "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:vera@example.org\n"
                          "ATTENDEE;CN=Анна Петрова;PARTSTAT=TENTATIVE:mailto:ANNA.PETROVA@example.org\n"
                          "ATTENDEE;CN=Переговорная 1;CUTYPE=ROOM:mailto:room1@example.org\n"
                          "ATTENDEE;CN=Проектор;CUTYPE=RESOURCE:mailto:beamer@example.org\n"
                          "ATTENDEE;CN=Команда;CUTYPE=GROUP:mailto:team@example.org")),
    vevent(QStringLiteral("declined-1"), QStringLiteral("Обзор дизайна"), QStringLiteral("20250304T150000"),
           QStringLiteral("20250304T160000"),
           QStringLiteral("ATTENDEE;CN=Борис:mailto:boris@example.org\n"
                          "ATTENDEE;PARTSTAT=DECLINED:mailto:anna.petrova@EXAMPLE.ORG")),
    vevent(QStringLiteral("cancelled-1"), QStringLiteral("Отменённая встреча"), QStringLiteral("20250304T160000"),
           QStringLiteral("20250304T170000"), QStringLiteral("STATUS:CANCELLED")),
    vevent(QStringLiteral("allday-1"), QStringLiteral("Дедлайн отчёта"), QStringLiteral("20250304"),
           QStringLiteral("20250305")),
    vevent(QStringLiteral("overnight-1"), QStringLiteral("Ночной релиз"), QStringLiteral("20250303T220000"),
           QStringLiteral("20250304T123000")),
    vevent(QStringLiteral("breakfast-1"), QStringLiteral("Завтрак"), QStringLiteral("20250304T080000"),
           QStringLiteral("20250304T090000")),
});

// The two links sit in different properties on purpose, one in LOCATION and one inside the HTML of
// a DESCRIPTION, while the work calendar has one in URL. The long entry has no link and is already
// running at the test's noon, which is what sends it to the end of the list.
const QString homeDay = vcalendar({
    vevent(QStringLiteral("long-1"), QStringLiteral("Дежурство"), QStringLiteral("20250304T110000"),
           QStringLiteral("20250304T163000")),
    vevent(QStringLiteral("telemost-1"), QStringLiteral("Стендап"), QStringLiteral("20250304T170000"),
           QStringLiteral("20250304T171500"), QStringLiteral("LOCATION:https://telemost.yandex.ru/j/555")),
    vevent(QStringLiteral("teams-1"), QStringLiteral("Ретро"), QStringLiteral("20250304T180000"),
           QStringLiteral("20250304T190000"),
           QStringLiteral("DESCRIPTION:<p>Ссылка: <a href=\"https://teams.microsoft.com/l/meetup-join/"
                          "19%3ameeting_abc/0?context=x\">Присоединиться</a></p>")),
});

// Keeps the order of the meetings, so comparing its result checks the sorting as well as the
// selection.
QStringList titles(const QList<Meeting>& meetings) {
    QStringList result;
    for (const Meeting& m : meetings) result.append(m.title);
    return result;
}

// Gives the tests of this class three emptied calendars; each test then adds only the events it
// needs before or after it makes its own watcher.
class CalendarWatcherTest : public CalendarTest {
protected:
    // The tests wait for exact numbers of events, so anything left in these calendars would make a
    // wait time out or end on the wrong state.
    void SetUp() override {
        eds.clear(work);
        eds.clear(home);
        eds.clear(personal);
    }

    // The number of meetings shown and the log counts expected by the tests depend on both texts
    // together; a new event in either one changes them.
    void addWorkDay() {
        eds.add(work, workDay);
        eds.add(home, homeDay);
    }
};

// Checks one reading from end to end: which events become meetings, their order, the fields
// derived from iCalendar text, an expanded series, the calendar list and the log line.
TEST_F(CalendarWatcherTest, ReadsTheDayOfEveryCalendar) {
    addWorkDay();
    auto watcher = makeWatcher();
    watcher->start();
    // Six remain of the day's ten events. The all-day one, the breakfast that ended at 09:00, the
    // cancelled meeting and the one the calendar's owner declined are left out. The wait also
    // makes sure that both calendars have arrived.
    ASSERT_TRUE(waitFor([&] { return watcher->today().size() == 6; })) << titles(watcher->today()).join(", ").toStdString();
    EXPECT_EQ(watcher->status(), CalendarWatcher::FullAccess);

    // An id is calendar and UID, and an instance of a series adds its original start in UTC: 09:00
    // in Berlin gives 080000Z even though the meeting moved to 14:30. The series keys are the UID
    // and, where there is a link, the lower-case title with the link stripped of scheme and query.
    // Attendees leave out the owner, whose address matches regardless of case, as well as rooms
    // and resources; a guest without a name appears by address.
    const QList<Meeting> expected = {
        {QStringLiteral("work/zoom-1"), QStringLiteral("Созвон с клиентом"), local(2025, 3, 4, 13, 0),
         local(2025, 3, 4, 14, 0), QStringLiteral("Zoom"),
         {QStringLiteral("Борис"), QStringLiteral("vera@example.org"), QStringLiteral("Команда")},
         {QStringLiteral("zoom-1"), QStringLiteral("созвон с клиентом zoom.us/j/123456")}},
        {QStringLiteral("work/series-1/20250304T080000Z"), QStringLiteral("Планёрка (перенос)"),
         local(2025, 3, 4, 14, 30), local(2025, 3, 4, 15, 0), std::nullopt, {}, {QStringLiteral("series-1")}},
        {QStringLiteral("home/telemost-1"), QStringLiteral("Стендап"), local(2025, 3, 4, 17, 0),
         local(2025, 3, 4, 17, 15), QStringLiteral("Телемост"), {},
         {QStringLiteral("telemost-1"), QStringLiteral("стендап telemost.yandex.ru/j/555")}},
        {QStringLiteral("home/teams-1"), QStringLiteral("Ретро"), local(2025, 3, 4, 18, 0), local(2025, 3, 4, 19, 0),
         QStringLiteral("Teams"), {},
         {QStringLiteral("teams-1"), QStringLiteral("ретро teams.microsoft.com/l/meetup-join/19%3Ameeting_abc/0")}},
        // Long entries without anything of a call that are running already go last.
        {QStringLiteral("work/overnight-1"), QStringLiteral("Ночной релиз"), local(2025, 3, 3, 22, 0),
         local(2025, 3, 4, 12, 30), std::nullopt, {}, {QStringLiteral("overnight-1")}},
        {QStringLiteral("home/long-1"), QStringLiteral("Дежурство"), local(2025, 3, 4, 11, 0),
         local(2025, 3, 4, 16, 30), std::nullopt, {}, {QStringLiteral("long-1")}},
    };
    // Fields are compared one at a time, so a failure tells the index and the field. Indexing is
    // within bounds because the wait above asserted six meetings.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const Meeting& got = watcher->today()[i];
        const Meeting& want = expected[i];
        EXPECT_EQ(got.id, want.id) << i;
        EXPECT_EQ(got.title, want.title) << i;
        EXPECT_EQ(got.start, want.start) << i;
        EXPECT_EQ(got.end, want.end) << i;
        EXPECT_EQ(got.service, want.service) << i;
        EXPECT_EQ(got.attendees, want.attendees) << i;
        EXPECT_EQ(got.series, want.series) << i;
    }

    // The series: Monday's instance is cancelled, Wednesday's is where the rule puts it.
    const QList<Meeting> monday = watcher->events(local(2025, 3, 3, 0, 0), local(2025, 3, 3, 21, 0));
    // The window asked for ends at 21:00, before the overnight entry starts at 22:00, so the only
    // candidate is the 09:00 instance that EXDATE removes.
    EXPECT_TRUE(titles(monday).isEmpty()) << titles(monday).join(", ").toStdString();
    // Wednesday has no override of its own. Exactly one meeting shows that the rule still produces
    // the instance and that Tuesday's move did not spread to it.
    const QList<Meeting> wednesday = watcher->events(local(2025, 3, 5, 0, 0), local(2025, 3, 5, 23, 0));
    ASSERT_EQ(wednesday.size(), 1);
    EXPECT_EQ(wednesday[0].id, QStringLiteral("work/series-1/20250305T080000Z"));
    EXPECT_EQ(wednesday[0].start, local(2025, 3, 5, 9, 0));

    // The order matters: the local account's two calendars come before the other account's. The
    // colour of the first is copied from the result, so this comparison checks its id and names
    // but not its colour.
    const QList<CalendarInfo> calendars = {
        {personal, QStringLiteral("Personal"), QStringLiteral("On This Computer"), watcher->calendars()[0].color},
        {home, QStringLiteral("Дом"), QStringLiteral("On This Computer"), QColor(QStringLiteral("#e01b24"))},
        {work, QStringLiteral("Рабочий"), QStringLiteral("anna@example.org"), QColor(QStringLiteral("#3584e4"))},
    };
    EXPECT_EQ(watcher->calendars(), calendars);
    // There is one line for each account, with the titles of its calendars joined in the order of
    // the list above.
    EXPECT_EQ(watcher->sources(),
              QStringList({QStringLiteral("On This Computer: Personal, Дом"), QStringLiteral("anna@example.org: Рабочий")}));

    // The counts narrow step by step: 10 events today include 1 all-day entry, 9 timed ones
    // remain, 8 without the finished breakfast, and 6 without the cancelled and the declined
    // meeting. Of those, 4 count as calls.
    QString line = QStringLiteral("календарей 3 (тип×число: 0×3), событий сегодня 10, на весь день 1, "
                                  "ещё не закончились 8, показываю 6, из них звонки 4");
    // The log describes a meeting by its start and the shape of its title, never by the title's
    // text. The letters figure is the whole length, spaces included: 6 + 1 + 1 + 1 + 8 = 17 for
    // the first title, with 2 spaces. The 14:30 meeting counts as a call although it has no link
    // and no service.
    const struct {
        QTime start;
        int letters, spaces;
        bool call;
    } shown[] = {{QTime(13, 0), 17, 2, true}, {QTime(14, 30), 18, 1, true}, {QTime(17, 0), 7, 0, true},
                 {QTime(18, 0), 5, 0, true},  {QTime(22, 0), 12, 1, false}, {QTime(11, 0), 9, 0, false}};
    // Start times go through the default locale's short format, so the expected line holds under
    // whatever locale the test runs in.
    for (const auto& s : shown)
        line += QStringLiteral(" [%1 букв %2 пробелов %3 звонок %4]")
                    .arg(QLocale().toString(s.start, QLocale::ShortFormat))
                    .arg(s.letters)
                    .arg(s.spaces)
                    .arg(s.call ? QStringLiteral(u"да") : QStringLiteral(u"нет"));
    // Comparing the complete line also proves that nothing else, such as a title or a name, gets
    // into the log.
    EXPECT_EQ(watcher->logged(), line);
}

// Changes, moves, removes and adds events under a running watcher. After the edits the test never
// calls refresh itself, so the new list has to come from the watcher's own reaction to the store.
TEST_F(CalendarWatcherTest, EditsReachTodayThroughTheView) {
    addWorkDay();
    auto watcher = makeWatcher();
    watcher->start();
    ASSERT_TRUE(waitFor([&] { return watcher->today().size() == 6; }));

    // Nothing changed: reading again publishes nothing and logs nothing new.
    QSignalSpy published(watcher.get(), &CalendarWatcher::todayChanged);
    // The clock stands still between the readings, so a difference could only come from the
    // reading itself, for example from an unstable order.
    const QString logged = watcher->logged();
    watcher->refresh();
    watcher->refresh();
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(watcher->logged(), logged);
    // A copy, because the list inside the watcher is replaced by the edits below and the old
    // identities are needed for comparison.
    const QList<Meeting> before = watcher->today();

    // This version has no attendees, so the empty list checked below shows that old details are
    // dropped and not merged with the new ones.
    eds.modify(work, vevent(QStringLiteral("zoom-1"), QStringLiteral("Созвон с клиентом, второй"),
                            QStringLiteral("20250304T133000"), QStringLiteral("20250304T143000"),
                            QStringLiteral("URL:https://zoom.us/j/123456")));
    // RECURRENCE-ID still names the original 09:00 slot while DTSTART moves from 14:30 to 15:30.
    // The slot is what ties the edit to the same instance.
    eds.modify(work, vevent(QStringLiteral("series-1"), QStringLiteral("Планёрка (перенос)"),
                            QStringLiteral("20250304T153000"), QStringLiteral("20250304T160000"),
                            QStringLiteral("RECURRENCE-ID;TZID=Europe/Berlin:20250304T090000")));
    // One event goes and one is added, so the number of meetings stays at six and cannot serve as
    // a sign that the edits have arrived.
    eds.remove(home, QStringLiteral("telemost-1"));
    eds.add(home, vevent(QStringLiteral("interview-1"), QStringLiteral("Интервью"), QStringLiteral("20250304T193000"),
                         QStringLiteral("20250304T200000")));

    // The first four are in order of start: 13:30, 15:30, 18:00 and 19:30. The two long entries
    // that were already running keep their place at the end.
    const QStringList after = {QStringLiteral("Созвон с клиентом, второй"), QStringLiteral("Планёрка (перенос)"),
                               QStringLiteral("Ретро"), QStringLiteral("Интервью"), QStringLiteral("Ночной релиз"),
                               QStringLiteral("Дежурство")};
    // Waits for the complete list of titles, since the edits may arrive one by one and
    // intermediate lists must not end the wait.
    ASSERT_TRUE(waitFor([&] { return titles(watcher->today()) == after; }))
        << titles(watcher->today()).join(", ").toStdString();
    const QList<Meeting>& today = watcher->today();
    EXPECT_EQ(today[0].start, local(2025, 3, 4, 13, 30));
    EXPECT_EQ(today[0].attendees, QStringList());
    // The moved instance keeps its identity; so do the meetings nobody touched.
    EXPECT_EQ(today[1].id, before[1].id);
    EXPECT_EQ(today[1].start, local(2025, 3, 4, 15, 30));
    // The indices differ because the 17:00 meeting is gone: what was fourth is now third.
    // Comparing whole meetings shows that no field of an untouched event changed.
    EXPECT_EQ(today[2], before[3]);
    EXPECT_EQ(today[4], before[4]);
    EXPECT_EQ(today[5], before[5]);
}

// The UIDs are chosen to work against the expected order. By UID alone a-longer would be first and
// z-home last; by end, calendar and UID it is the other way round.
TEST_F(CalendarWatcherTest, EqualStartsKeepAFixedOrder) {
    // The server hands instances over in no particular order: equal starts go by end, calendar and UID.
    eds.add(work, vcalendar({
                      vevent(QStringLiteral("a-longer"), QStringLiteral("Длинная"), QStringLiteral("20250304T130000"),
                             QStringLiteral("20250304T150000")),
                      vevent(QStringLiteral("c-same"), QStringLiteral("Вторая"), QStringLiteral("20250304T130000"),
                             QStringLiteral("20250304T140000")),
                      vevent(QStringLiteral("b-same"), QStringLiteral("Первая"), QStringLiteral("20250304T130000"),
                             QStringLiteral("20250304T140000")),
                  }));
    // It has the same start and end as two of the work events, so only the calendar id decides,
    // and home sorts before work.
    eds.add(home, vevent(QStringLiteral("z-home"), QStringLiteral("Домашняя"), QStringLiteral("20250304T130000"),
                         QStringLiteral("20250304T140000")));
    auto watcher = makeWatcher();
    watcher->start();
    ASSERT_TRUE(waitFor([&] { return watcher->today().size() == 4; }));
    QStringList ids;
    for (const Meeting& m : watcher->today()) ids.append(m.id);
    // a-longer ends at 15:00 and goes last. The other three end at 14:00: home comes first, then
    // b-same before c-same by UID.
    EXPECT_EQ(ids, QStringList({QStringLiteral("home/z-home"), QStringLiteral("work/b-same"),
                                QStringLiteral("work/c-same"), QStringLiteral("work/a-longer")}));
}

// The four starts lie on both sides of the two limits. With the clock at 12:00:00, a start exactly
// 120 s ahead is announced and one 121 s ahead is not; a start 29 s ago is announced and one 30 s
// ago is not.
TEST_F(CalendarWatcherTest, AnnouncesMeetingsAboutToStartOncePerStart) {
    eds.add(home, vcalendar({
                      vevent(QStringLiteral("in120"), QStringLiteral("Через две минуты"), QStringLiteral("20250304T120200"),
                             QStringLiteral("20250304T123000")),
                      vevent(QStringLiteral("in121"), QStringLiteral("Чуть позже"), QStringLiteral("20250304T120201"),
                             QStringLiteral("20250304T123000")),
                      vevent(QStringLiteral("ago30"), QStringLiteral("Полминуты назад"), QStringLiteral("20250304T115930"),
                             QStringLiteral("20250304T123000")),
                      vevent(QStringLiteral("ago29"), QStringLiteral("Только что"), QStringLiteral("20250304T115931"),
                             QStringLiteral("20250304T123000")),
                  }));
    auto watcher = makeWatcher();
    QStringList announced;
    // Set before the first refresh, so no announcement can be missed. The callback refers to the
    // local list, which is declared after the watcher and must not be called once the test has
    // ended.
    watcher->onSoon = [&](const Meeting& m) { announced.append(m.id); };
    // The watcher is not started here, so readings happen only when the test asks for them and the
    // number of announcements after each one is predictable.
    ASSERT_TRUE(waitForEvents(*watcher, 4));

    watcher->refresh();
    // Announcements come in order of start, so the meeting that has just begun is ahead of the one
    // in two minutes.
    EXPECT_EQ(announced, QStringList({QStringLiteral("home/ago29"), QStringLiteral("home/in120")}));
    // A second reading at the same time adds nothing, because the two announced starts are
    // remembered.
    watcher->refresh();
    EXPECT_EQ(announced.size(), 2);
    EXPECT_EQ(watcher->reminded().size(), 2u);

    // Moved: a new start is a new announcement.
    eds.modify(home, vevent(QStringLiteral("in120"), QStringLiteral("Через две минуты"), QStringLiteral("20250304T120100"),
                            QStringLiteral("20250304T123000")));
    // Without a started watcher nothing reads the change by itself, so the condition refreshes on
    // each try. These repeated readings would also push the count past three if one start could be
    // announced twice.
    ASSERT_TRUE(waitFor([&] {
        watcher->refresh();
        return announced.size() == 3;
    }));
    // The new start, 12:01:00, is 60 s ahead and thus inside the window. The id is the same as
    // before, so the start must be part of what is remembered.
    EXPECT_EQ(announced.last(), QStringLiteral("home/in120"));
}

// Follows one set of switched-off calendars through the list of meetings, the account lines, the
// stored settings, the log, the reminders and a second watcher.
TEST_F(CalendarWatcherTest, SwitchedOffCalendarsAreNotReadButListed) {
    eds.add(work, vevent(QStringLiteral("w"), QStringLiteral("Разбор задач"), QStringLiteral("20250304T130000"),
                         QStringLiteral("20250304T140000"), QStringLiteral("ATTENDEE;CN=Борис:mailto:boris@example.org")));
    eds.add(home, vevent(QStringLiteral("h"), QStringLiteral("Стендап"), QStringLiteral("20250304T140000"),
                         QStringLiteral("20250304T141500")));
    auto watcher = makeWatcher();
    int reminders = 0;
    watcher->onSoon = [&](const Meeting&) { ++reminders; };
    watcher->start();
    ASSERT_TRUE(waitFor([&] { return watcher->today().size() == 2; }));
    // Reads the settings anew on each call, so the checks see what the watcher has stored by then.
    const auto stored = [&] { return settings.value(QStringLiteral("calendars.off")).toStringList(); };

    QSignalSpy offChanged(watcher.get(), &CalendarWatcher::offChanged);
    watcher->setEnabled(work, false);
    EXPECT_EQ(watcher->offList(), QStringList({work}));
    EXPECT_EQ(stored(), QStringList({work}));
    // There is no wait before this check: setEnabled has to update the published list before it
    // returns.
    EXPECT_EQ(titles(watcher->today()), QStringList({QStringLiteral("Стендап")}));
    // The work calendar was the only one of its account, so the account's line disappears, while
    // the calendar itself stays in the list of three.
    EXPECT_EQ(watcher->sources(), QStringList({QStringLiteral("On This Computer: Personal, Дом")}));
    EXPECT_EQ(watcher->calendars().size(), 3);
    // Switching off a calendar that is already off leaves a single entry in the list, yet the
    // signal is sent again, which makes two in total.
    watcher->setEnabled(work, false);
    EXPECT_EQ(watcher->offList(), QStringList({work}));
    EXPECT_EQ(offChanged.count(), 2);

    watcher->setEnabled(home, false);
    watcher->setEnabled(personal, false);
    EXPECT_TRUE(watcher->today().isEmpty());
    EXPECT_TRUE(watcher->sources().isEmpty());
    EXPECT_EQ(watcher->calendars().size(), 3);
    // The log still counts the two events of the day although their calendars are off: the choice
    // of calendars limits what is shown, not this count.
    EXPECT_TRUE(watcher->logged().contains(QStringLiteral("событий сегодня 2,"))) << watcher->logged().toStdString();
    // One minute before the work meeting starts. Were its calendar on, it would now be the current
    // meeting and would be announced, so both checks below really test the switch.
    clock = local(2025, 3, 4, 12, 59);
    watcher->refresh();
    EXPECT_FALSE(watcher->currentMeeting());
    EXPECT_EQ(reminders, 0);

    // Switching on takes effect within the call. The meeting is back in the list, is current at
    // 12:59 for a start at 13:00, and is announced once, without another refresh by the test.
    watcher->setEnabled(work, true);
    EXPECT_EQ(stored(), QStringList({home, personal}));
    EXPECT_EQ(titles(watcher->today()), QStringList({QStringLiteral("Разбор задач")}));
    ASSERT_TRUE(watcher->currentMeeting());
    EXPECT_EQ(watcher->currentMeeting()->id, QStringLiteral("work/w"));
    EXPECT_EQ(reminders, 1);

    // A new watcher reads the stored set.
    auto again = makeWatcher();
    // The set is available right after construction; this watcher is never started or refreshed.
    EXPECT_EQ(again->off(), std::set<QString>({home, personal}));
}

// Guards against treating a day as 24 hours and a zone as a fixed offset. Starts before the change
// are one hour ahead of UTC, later ones two.
TEST_F(CalendarWatcherTest, DayAcrossTheChangeToSummerTime) {
    // 30 March 2025: clocks go from 02:00 to 03:00, the day lasts 23 hours.
    clock = local(2025, 3, 30, 0, 30);
    // The daily series began two days earlier, in winter time, and has to stay at 09:00 on the
    // wall clock. The end date of an all-day event is exclusive, so the entry of the day before
    // ends with this date but does not belong to it.
    eds.add(home, vcalendar({
                      vevent(QStringLiteral("night"), QStringLiteral("Ночь"), QStringLiteral("20250330T010000"),
                             QStringLiteral("20250330T014500")),
                      vevent(QStringLiteral("morning"), QStringLiteral("Утро"), QStringLiteral("20250330T033000"),
                             QStringLiteral("20250330T040000")),
                      vevent(QStringLiteral("daily"), QStringLiteral("Зарядка"), QStringLiteral("20250328T090000"),
                             QStringLiteral("20250328T091500"), QStringLiteral("RRULE:FREQ=DAILY")),
                      vevent(QStringLiteral("late"), QStringLiteral("Поздно"), QStringLiteral("20250330T233000"),
                             QStringLiteral("20250330T235000")),
                      vevent(QStringLiteral("next"), QStringLiteral("Завтра"), QStringLiteral("20250331T001500"),
                             QStringLiteral("20250331T003000")),
                      vevent(QStringLiteral("day-before"), QStringLiteral("Вчера весь день"), QStringLiteral("20250329"),
                             QStringLiteral("20250330")),
                      vevent(QStringLiteral("day"), QStringLiteral("Весь день"), QStringLiteral("20250330"),
                             QStringLiteral("20250331")),
                      vevent(QStringLiteral("day-after"), QStringLiteral("Завтра весь день"), QStringLiteral("20250331"),
                             QStringLiteral("20250401")),
                  }));
    auto watcher = makeWatcher();
    watcher->start();
    // Local midnight is 23:00 UTC and the next one 22:00 UTC. Adding 24 hours to the first would
    // reach 01:00 local time on the next day and wrongly take in the event at 00:15, making five.
    ASSERT_TRUE(waitFor([&] { return watcher->today().size() == 4; })) << titles(watcher->today()).join(", ").toStdString();
    const QList<Meeting>& today = watcher->today();
    EXPECT_EQ(titles(today), QStringList({QStringLiteral("Ночь"), QStringLiteral("Утро"), QStringLiteral("Зарядка"),
                                          QStringLiteral("Поздно")}));
    EXPECT_EQ(today[0].start, utc(2025, 3, 30, 0, 0));
    EXPECT_EQ(today[1].start, utc(2025, 3, 30, 1, 30));
    // 09:00 local time is 07:00 UTC after the change. Repeating the series at its first UTC time,
    // 08:00, would put it at 10:00 on the wall clock.
    EXPECT_EQ(today[2].start, utc(2025, 3, 30, 7, 0));
    EXPECT_EQ(today[3].start, utc(2025, 3, 30, 21, 30));
    // Only the day's own all-day event is an event of the day, read in local time.
    EXPECT_TRUE(watcher->logged().startsWith(
        QStringLiteral("календарей 3 (тип×число: 0×3), событий сегодня 5, на весь день 1, ещё не закончились 4,")))
        << watcher->logged().toStdString();
}

// Feeds the watcher extreme years, an end before the start, missing and oversized titles, and then
// takes away a calendar that is being read.
TEST_F(CalendarWatcherTest, HostileEventsAndAVanishingCalendar) {
    // 30000 times 7 characters plus 4 make 210004, far above the length a title keeps.
    const QString hugeTitle = QStringLiteral("Созвон ").repeated(30000) + QStringLiteral("итог");
    // An empty SUMMARY and no SUMMARY at all are separate cases: the helper leaves the property
    // out only for a null string, hence the two ways of writing the empty title.
    eds.add(work, vcalendar({
                      vevent(QStringLiteral("far-past"), QStringLiteral("Давно"), QStringLiteral("00010101T100000"),
                             QStringLiteral("00010101T110000")),
                      vevent(QStringLiteral("far-future"), QStringLiteral("Нескоро"), QStringLiteral("99991231T100000"),
                             QStringLiteral("99991231T110000")),
                      vevent(QStringLiteral("backwards"), QStringLiteral("Наоборот"), QStringLiteral("20250304T130000"),
                             QStringLiteral("20250304T123000")),
                      vevent(QStringLiteral("empty"), QString(""), QStringLiteral("20250304T140000"),
                             QStringLiteral("20250304T143000")),
                      vevent(QStringLiteral("untitled"), QString(), QStringLiteral("20250304T150000"),
                             QStringLiteral("20250304T153000")),
                      vevent(QStringLiteral("huge"), hugeTitle, QStringLiteral("20250304T160000"),
                             QStringLiteral("20250304T163000")),
                  }));
    const QString temporary = eds.createCalendar(QStringLiteral("Временный"));
    eds.add(temporary, vevent(QStringLiteral("t"), QStringLiteral("Встреча во временном"), QStringLiteral("20250304T170000"),
                              QStringLiteral("20250304T173000")));
    auto watcher = makeWatcher();
    watcher->start();
    // Five meetings are the four of this day in the work calendar and the one in the temporary
    // calendar. The events in the years 1 and 9999 must not show up or stop the others from being
    // read.
    ASSERT_TRUE(waitFor([&] { return watcher->today().size() == 5; })) << titles(watcher->today()).join(", ").toStdString();
    const QList<Meeting>& today = watcher->today();
    // Its end, 12:30, is before its start but still after the clock's noon, so it does not count
    // as finished and sorts by its start at 13:00.
    EXPECT_EQ(today[0].title, QStringLiteral("Наоборот"));
    // Both an empty and a missing title are replaced by the same default word.
    EXPECT_EQ(today[1].title, QStringLiteral("Встреча"));
    EXPECT_EQ(today[2].title, QStringLiteral("Встреча"));
    // The title of a meeting comes as long as a title may be: 200 characters.
    EXPECT_EQ(today[3].title, hugeTitle.left(200));
    EXPECT_EQ(today[4].title, QStringLiteral("Встреча во временном"));
    // The log measures the shortened title. A space follows at each seventh character, and the
    // last one within 200 is at 196, which gives 28.
    EXPECT_TRUE(watcher->logged().contains(QStringLiteral(" букв 200 пробелов 28 ")))
        << watcher->logged().toStdString();

    // The calendar goes while the watcher keeps reading.
    QTimer reader;
    // Reading every 50 ms makes it likely that a refresh falls in the middle of the removal. The
    // timer is declared after the watcher and is therefore destroyed before it.
    QObject::connect(&reader, &QTimer::timeout, watcher.get(), &CalendarWatcher::refresh);
    reader.start(50);
    eds.removeCalendar(temporary);
    // The calendar and its meeting may disappear at different moments, so the wait asks for both.
    ASSERT_TRUE(waitFor([&] { return watcher->calendars().size() == 3 && watcher->today().size() == 4; }));
    // The reference taken above follows the watcher's current list: its last entry was the
    // temporary calendar's meeting and is now the long title.
    EXPECT_EQ(today.last().title, hugeTitle.left(200));
}

// An invitation from anyone fills an event's texts: they come without the characters that would
// turn or hide what is drawn around them (Hebrew keeps its own direction), within the bounds of
// their kinds, and the keys that are only compared keep apart within theirs.
TEST_F(CalendarWatcherTest, EventTextsComeCleanAndWithinTheirBounds) {
    const QString hebrew = QStringLiteral(u"\u05E9\u05DC\u05D5\u05DD");
    // Covers the kinds of character separately: an override, a mark, an isolate, a zero-width
    // space, a byte order mark and a line separator. Only the line separator leaves a trace, as a
    // plain space; the others vanish.
    const QString title = QStringLiteral(u"Обычный\u202Eвонзв\u200F\u2066\u200B\uFEFF\u2028") + hebrew;
    QString attendees;
    // 300 guests exceed the number a meeting keeps, and their names carry direction characters
    // too, so cleaning is checked on names as well as on the title.
    for (int i = 0; i < 300; ++i)
        attendees += QStringLiteral("ATTENDEE;CN=\"Гость %1\u202E\u200E\":mailto:guest%1@example.org\n").arg(i);
    attendees += QStringLiteral("ATTENDEE;CN=\"%1\":mailto:long@example.org\n").arg(QString(150, QChar(u'я')));
    const QString uid = QString(1000, QLatin1Char('u'));
    eds.add(work, vevent(uid, title, QStringLiteral("20250304T130000"), QStringLiteral("20250304T140000"),
                         QStringLiteral("URL:https://zoom.us/j/77\n") + attendees));
    auto watcher = makeWatcher();
    watcher->start();
    ASSERT_TRUE(waitFor([&] { return watcher->today().size() == 1; }));
    // A copy, since the refresh below may replace the list and this meeting is compared with the
    // result.
    const Meeting m = watcher->today().first();
    const QString clean = QStringLiteral(u"Обычныйвонзв ") + hebrew;
    EXPECT_EQ(m.title, clean);
    // The first 250 are kept in the order of the invitation, so the last one is number 249 and the
    // 150-letter name, in place 301, is dropped.
    ASSERT_EQ(m.attendees.size(), 250);
    EXPECT_EQ(m.attendees.first(), QStringLiteral(u"Гость 0"));
    EXPECT_EQ(m.attendees.last(), QStringLiteral(u"Гость 249"));
    EXPECT_EQ(m.service, QStringLiteral("Zoom"));
    // The identifier and the first series key hold the 1000-letter UID as a digest; the second key
    // is made of the title as shown.
    EXPECT_LE(m.id.size(), 256);
    ASSERT_EQ(m.series.size(), 2);
    EXPECT_LE(m.series[0].size(), 256);
    // Both are derived from the same long UID, but they serve different comparisons and must not
    // coincide after shortening.
    EXPECT_NE(m.series[0], m.id);
    EXPECT_EQ(m.series[1], clean.toLower() + QStringLiteral(" zoom.us/j/77"));
    // Read again, the same keys.
    watcher->refresh();
    // The shortened keys have to be the same at each reading; otherwise the meeting would look
    // like a new one after a refresh.
    EXPECT_EQ(watcher->today().first(), m);

    // A name longer than any person's is cut to 100 characters: past the 250 that are kept, it
    // comes as the first attendee of another invitation.
    eds.clear(work);
    eds.add(work, vevent(QStringLiteral("long-name"), QStringLiteral("Синк"), QStringLiteral("20250304T150000"),
                         QStringLiteral("20250304T160000"),
                         QStringLiteral("ATTENDEE;CN=\"%1\":mailto:long@example.org").arg(QString(150, QChar(u'я')))));
    // The count is one before and after the exchange, so the title has to tell which meeting is
    // there.
    ASSERT_TRUE(waitFor(
        [&] { return watcher->today().size() == 1 && watcher->today().first().title == QStringLiteral("Синк"); }));
    EXPECT_EQ(watcher->today().first().attendees, QStringList{QString(100, QChar(u'я'))});
}

// Walks through three rules with the test's clock: an ordinary reload needs more than 30 s since
// the last request, a forced one ignores that limit, and the periodic reading needs more than 300
// s.
TEST_F(CalendarWatcherTest, ReloadAsksTheServersAtMostOnceIn30Seconds) {
    auto watcher = makeWatcher();
    watcher->start();
    ASSERT_TRUE(waitFor([&] { return watcher->status() == CalendarWatcher::FullAccess; }));
    // The first reading asked the servers already.
    EXPECT_EQ(watcher->refreshedAt(), clock);
    QSignalSpy refreshing(watcher.get(), &CalendarWatcher::refreshingChanged);

    // No time has passed since the first reading, so the ordinary reload does nothing, while the
    // forced one right after it begins at once.
    watcher->reload(false);
    EXPECT_FALSE(watcher->refreshing());
    watcher->reload(true);
    EXPECT_TRUE(watcher->refreshing());
    // A forced reload during a running one is ignored. The signal has come once, for the start;
    // the end makes it two.
    watcher->reload(true);
    EXPECT_EQ(refreshing.count(), 1);
    ASSERT_TRUE(waitFor([&] { return !watcher->refreshing(); }));
    EXPECT_EQ(refreshing.count(), 2);

    // 31 s are enough, and the time of the request is noted when it starts, not when the answer is
    // in. Exactly 30 s, tried next, are not enough.
    clock = clock.addSecs(31);
    watcher->reload(false);
    EXPECT_TRUE(watcher->refreshing());
    EXPECT_EQ(watcher->refreshedAt(), clock);
    ASSERT_TRUE(waitFor([&] { return !watcher->refreshing(); }));
    clock = clock.addSecs(30);
    watcher->reload(false);
    EXPECT_FALSE(watcher->refreshing());

    // The periodic reading asks again only after 300 s.
    const QDateTime asked = watcher->refreshedAt();
    // Set relative to the last request, because the clock has already moved on by 30 s. The limit
    // is strict again: 300 s ask nothing, 301 s do.
    clock = asked.addSecs(300);
    watcher->refresh();
    EXPECT_EQ(watcher->refreshedAt(), asked);
    clock = asked.addSecs(301);
    watcher->refresh();
    EXPECT_EQ(watcher->refreshedAt(), clock);

    QSignalSpy status(watcher.get(), &CalendarWatcher::statusChanged);
    runTask(watcher->requestAccess());
    // The signal is sent although the status was FullAccess before and stays so.
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(watcher->status(), CalendarWatcher::FullAccess);
}

// Demo data replaces what is published, while the store underneath keeps following the real
// calendars. The test checks both sides.
TEST_F(CalendarWatcherTest, DemoReplacesTheCalendarsForGood) {
    auto watcher = makeWatcher();
    watcher->start();
    ASSERT_TRUE(waitFor([&] { return watcher->status() == CalendarWatcher::FullAccess; }));

    watcher->loadDemo(5);
    EXPECT_TRUE(watcher->isDemo());
    // With the timer stopped, no periodic reading can replace the demo meetings.
    EXPECT_FALSE(watcher->timer()->isActive());
    EXPECT_EQ(watcher->status(), CalendarWatcher::FullAccess);
    QStringList calendarTitles;
    // Demo calendars use their title as id, so the ids collected here are readable names, and one
    // of them is switched off from the start.
    for (const CalendarInfo& c : watcher->calendars()) calendarTitles.append(c.id);
    EXPECT_EQ(calendarTitles, QStringList({QStringLiteral("Рабочий"), QStringLiteral("Встречи команды"),
                                           QStringLiteral("Праздники"), QStringLiteral("Дом"), QStringLiteral("Личный")}));
    EXPECT_EQ(watcher->offList(), QStringList({QStringLiteral("Праздники")}));
    const QList<Meeting> demo = watcher->today();
    ASSERT_EQ(demo.size(), 3);
    // Demo times are relative to the watcher's clock: the first meeting has been running for 600
    // s, whatever the time of day.
    EXPECT_EQ(demo[0].start, clock.addSecs(-600));
    EXPECT_EQ(demo[0].service, QStringLiteral("Meet"));
    // The last meeting repeats guests of the other two, so the demo contains people who appear in
    // more than one meeting.
    EXPECT_EQ(demo[2].attendees[1], demo[1].attendees[0]);
    EXPECT_EQ(demo[2].attendees[2], demo[0].attendees[0]);

    // The real calendars change; nothing published follows them.
    const QString logged = watcher->logged();
    eds.add(home, vevent(QStringLiteral("real"), QStringLiteral("Настоящая встреча"), QStringLiteral("20250304T120200"),
                         QStringLiteral("20250304T123000")));
    // Waits on the store, because the published list is expected not to change and could not show
    // that the event has arrived. Only then does the refresh below prove anything.
    ASSERT_TRUE(waitFor([&] { return watcher->store().snapshot()->events.size() == 1; }));
    watcher->refresh();
    EXPECT_EQ(watcher->today(), demo);
    EXPECT_EQ(watcher->logged(), logged);
    // The current meeting is still the store's.
    ASSERT_TRUE(watcher->currentMeeting());
    EXPECT_EQ(watcher->currentMeeting()->id, QStringLiteral("home/real"));

    watcher->setEnabled(QStringLiteral("Дом"), false);
    // The switch works on the demo's own set, but the settings stay without an entry, so trying
    // out the demo does not alter the user's choice.
    EXPECT_EQ(watcher->offList(), QStringList({QStringLiteral("Дом"), QStringLiteral("Праздники")}));
    EXPECT_FALSE(settings.contains(QStringLiteral("calendars.off")));

    // Zero empties the list of meetings but keeps the five demo calendars; it does not lead back
    // to the real ones.
    watcher->loadDemo(0);
    EXPECT_TRUE(watcher->today().isEmpty());
    EXPECT_EQ(watcher->calendars().size(), 5);
}

}  // namespace

// There is nothing to assert: the test passes if the destructor returns without a crash or a hang
// at whatever stage the connection has reached.
TEST(CalendarStoreLife, AStoreGoneWhileItConnectsEnds) {
    // No watcher has connected in this process yet: the first connection is the slow one.
    for (int i = 0; i < 3; ++i) {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        // The case is the moment of the end: at once, and after 1, 5 and 20 ms of connecting.
        for (int wait : {0, 1, 5, 20}) {
            // A new watcher for each delay, destroyed at the end of the loop body. The settings it
            // refers to are declared outside and outlive it.
            CalendarWatcher watcher(settings);
            QTest::qWait(wait);
        }
    }
}

// Uses neither the fixture nor a clock of its own, since the fixture would create its access to
// the calendars before the watcher.
TEST(CalendarStoreLife, ConnectsAsTheProgramDoes) {
    // As in the program, no one has opened the calendars before the watcher: their backends are
    // not online yet when its store opens them.
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    CalendarWatcher watcher(settings);
    watcher.start();
    // Both conditions are needed before the test writes: access has been granted and the calendars
    // are listed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return watcher.status() == CalendarWatcher::FullAccess && !watcher.calendars().isEmpty(); }, 30000));

    // The calendars it opened first read what another program writes.
    const QDateTime now = QDateTime::currentDateTime();
    // The quotes make the T a literal character, giving the 15-character form that the helper
    // treats as a time and not as a date.
    const QString format = QStringLiteral("yyyyMMdd'T'HHmmss");
    // The writer is created only now, after the watcher has opened the calendars. The event starts
    // at the real current time because this watcher runs on the system clock, and so falls into
    // the window it reads.
    EdsCalendars().add(work, vevent(QStringLiteral("now-1"), QStringLiteral("Сейчас"), now.toString(format),
                                    now.addSecs(3600).toString(format)));
    // Looks at the store and not at the list of meetings: the point is that the event arrives
    // through calendars opened before the writer existed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.store().snapshot()->events.size() == 1; }, 30000));
}
