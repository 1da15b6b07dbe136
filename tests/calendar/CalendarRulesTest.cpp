// The watcher's pure rules, and the watcher where no calendar server answers (the test bus
// activates none).
#include "CalendarStore.h"
#include "CalendarWatcher.h"
#include "TestSupport.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;

namespace {

// A fixed local-time instant. Offsets given to meetingAt count from it and pick() receives it as
// the current time, so the results don't depend on when the tests run.
const QDateTime now = QDateTime(QDate(2025, 3, 4), QTime(12, 0));

// Start and end are offsets in seconds from now, and a negative one lies in the past. The default
// title holds no call word, so a meeting built from the defaults alone has no service, no
// attendees and no telling title. Tests that need a plain meeting rely on this.
Meeting meetingAt(const QString& id, qint64 startSecs, qint64 endSecs, std::optional<QString> service = {},
                  QStringList attendees = {}, const QString& title = QStringLiteral("Обед")) {
    // The values go by position, so their order must follow that of Meeting.
    return {id, title, now.addSecs(startSecs), now.addSecs(endSecs), std::move(service), std::move(attendees), {}};
}

}  // namespace

// A match needs more than a shared beginning: "Звонок" and "звонки" count, "Звонарь" does not. A
// word inside a longer one, as in "Перевстреча" or "Recall", does not count either, while "ё" and
// "е" are both accepted in "планёрка".
TEST(CallKeywords, FindsCallWordsAtWordStartsInAnyCase) {
    const struct {
        const char* title;
        bool call;
    } cases[] = {
        {"Встреча с командой", true},
        {"встреча", true},
        {"ВСТРЕЧА года", true},
        {"Итоги: встреча", true},
        {"Перевстреча", false},
        {"Планёрка отдела", true},
        {"ПЛАНЁРКА", true},
        {"планерка", true},
        {"Созвон", true},
        {"Звонок клиенту", true},
        {"звонки", true},
        {"Звонарь", false},
        {"Собеседование", true},
        {"Интервью с кандидатом", true},
        {"Стендап", true},
        {"Standup", true},
        {"STANDUP", true},
        {"Meeting notes", true},
        {"Weekly sync", true},
        {"Phone call", true},
        {"Recall", false},
        {"Обед", false},
        {"", false},
    };
    // The titles are UTF-8 bytes and must be decoded before matching. Streaming the title names
    // the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(callKeywordPattern().match(QString::fromUtf8(c.title)).hasMatch(), c.call) << c.title;
}

// Each of the three signs is enough by itself: the first meeting has none of them, and the others
// add one at a time.
TEST(CallKeywords, CountsAsCallWithServiceAttendeeOrWord) {
    EXPECT_FALSE(countsAsCall(meetingAt("a", 0, 60)));
    EXPECT_TRUE(countsAsCall(meetingAt("a", 0, 60, QStringLiteral("Zoom"))));
    EXPECT_TRUE(countsAsCall(meetingAt("a", 0, 60, {}, {QStringLiteral("Борис")})));
    EXPECT_TRUE(countsAsCall(meetingAt("a", 0, 60, {}, {}, QStringLiteral("Созвон"))));
}

TEST(MeetingServices, TableOrderDecidesAndLinksGiveHostAndPath) {
    const struct {
        const char* text;
        std::optional<QString> service;
        std::optional<QString> link;
    } cases[] = {
        {"https://zoom.us/j/123?pwd=x#frag", QStringLiteral("Zoom"), QStringLiteral("zoom.us/j/123")},
        {"Комната https://Meet.Google.com/abc-defg-hij.", QStringLiteral("Meet"), QStringLiteral("meet.google.com/abc-defg-hij")},
        // Teams comes before Meet in the text, Meet first in the table.
        {"https://teams.microsoft.com/l/meetup-join/1 или https://meet.google.com/x", QStringLiteral("Meet"),
         QStringLiteral("teams.microsoft.com/l/meetup-join/1")},
        {"https://teams.live.com/meet/99", QStringLiteral("Teams"), QStringLiteral("teams.live.com/meet/99")},
        {"(https://telemost.yandex.ru/j/555)", QStringLiteral("Телемост"), QStringLiteral("telemost.yandex.ru/j/555")},
        {"<a href=\"https://acme.ktalk.ru/room1\">войти</a>", QStringLiteral("Толк"), QStringLiteral("acme.ktalk.ru/room1")},
        {"https://app.slack.com/huddle/T1/C2", QStringLiteral("Slack"), QStringLiteral("app.slack.com/huddle/T1/C2")},
        {"https://t.me/call/abc", QStringLiteral("Telegram"), QStringLiteral("t.me/call/abc")},
        {"www.whereby.com/team", QStringLiteral("Whereby"), QStringLiteral("www.whereby.com/team")},
        {"https://acme.webex.com:443/meet/j?x=1", QStringLiteral("Webex"), QStringLiteral("acme.webex.com/meet/j")},
        // A service named in text without a link has a name but no link.
        {"Созвон в zoom.us, ссылка позже", QStringLiteral("Zoom"), std::nullopt},
        // Only a link of a known service counts, not the first link.
        {"https://example.org/agenda https://zoom.us/j/7", QStringLiteral("Zoom"), QStringLiteral("zoom.us/j/7")},
        {"https://example.org/agenda", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(CalendarWatcher::serviceName(text), c.service) << c.text;
        EXPECT_EQ(CalendarWatcher::serviceLink(text), c.link) << c.text;
    }
    // Adding or removing a service fails here even when every row above still passes.
    EXPECT_EQ(CalendarWatcher::meetingServices().size(), 11);
}

// The distance of a start from now is taken without its sign: past5 is 300 s away and ahead3 is
// 180 s away, so ahead3 wins. Among calls marked by attendees or by a title word the same distance
// decides, so titled at 60 s beats ahead3.
TEST(MeetingChoice, PrefersServiceThenAttendeesThenNearestStart) {
    const Meeting service4min = meetingAt("service", 240, 3600, QStringLiteral("Zoom"));
    const Meeting runningPlain = meetingAt("plain", -600, 1200);
    const Meeting past5 = meetingAt("past5", -300, 600, {}, {QStringLiteral("Вера")});
    const Meeting ahead3 = meetingAt("ahead3", 180, 600, {}, {QStringLiteral("Вера")});
    const Meeting ahead5 = meetingAt("ahead5", 300, 600, {}, {QStringLiteral("Вера")});
    // Mirrors ahead5: both starts are 300 s from now, so only their order in the list can separate
    // them. The table tries both orders.
    const Meeting behind5 = meetingAt("behind5", -300, 600, {}, {QStringLiteral("Вера")});
    const Meeting titled = meetingAt("titled", 60, 600, {}, {}, QStringLiteral("Созвон"));
    // Ended one second before now. The service is there to show that it does not bring back a
    // meeting that is over.
    const Meeting ended = meetingAt("ended", -3600, -1, QStringLiteral("Zoom"));
    // Built by hand because meetingAt takes whole seconds. The start is 300.5 s ahead, half a
    // second past the limit; a comparison in whole seconds would cut it to 300 and let the meeting
    // in.
    const Meeting tooLate = {QStringLiteral("late"), QStringLiteral("x"), now.addMSecs(300500), now.addSecs(900),
                             QStringLiteral("Zoom"), {}, {}};
    // Began a day ago and ends in 60 s. A running meeting stays a candidate however far back this
    // start lies, even without a service or attendees.
    const Meeting longAgo = meetingAt("longAgo", -86400, 60);

    const struct {
        const char* name;
        QList<Meeting> meetings;
        std::optional<QString> chosen;
    } cases[] = {
        {"service over a running plain meeting", {runningPlain, service4min}, QStringLiteral("service")},
        {"nearer start wins, past or future", {past5, ahead3}, QStringLiteral("ahead3")},
        {"equal distance keeps the earlier", {ahead5, behind5}, QStringLiteral("ahead5")},
        {"equal distance keeps the earlier, reversed", {behind5, ahead5}, QStringLiteral("behind5")},
        {"a call word ranks with attendees", {runningPlain, titled}, QStringLiteral("titled")},
        {"a call word against nearer attendees", {titled, ahead3}, QStringLiteral("titled")},
        {"ended and too late are no candidates", {ended, tooLate}, std::nullopt},
        {"exactly 300 s ahead is a candidate", {ahead5}, QStringLiteral("ahead5")},
        {"one that began long ago", {longAgo}, QStringLiteral("longAgo")},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Meeting> chosen = CalendarWatcher::pick(c.meetings, now);
        // Compares ids as optionals, so a row that expects no choice needs no access to an empty
        // result.
        EXPECT_EQ(chosen ? std::optional<QString>(chosen->id) : std::nullopt, c.chosen) << c.name;
    }
}

TEST(EventMapping, MapsParticipantsTextAndSeries) {
    using Kind = calendar::Attendee::Kind;
    calendar::Event e;
    e.calendarId = QStringLiteral("work");
    e.uid = QStringLiteral("uid-1");
    e.title = QStringLiteral("Созвон по Релизу");
    e.start = now;
    e.end = now.addSecs(1800);
    e.url = QStringLiteral("https://example.org/x");
    // The url has no known service, so the link in the series key comes from here, although the
    // notes decide the service name.
    e.location = QStringLiteral("https://zoom.us/j/42?pwd=1");
    e.notes = QStringLiteral("https://meet.google.com/aaa");
    // The last flag marks the user's own entry. That entry, the room and the resource are left out
    // of the mapped attendees, while unknown kinds and groups stay. Someone without a name appears
    // by address, with "mailto:" removed in either case.
    e.attendees = {
        {QStringLiteral("Борис"), QStringLiteral("mailto:boris@example.org"), Kind::Person, false, false},
        {std::nullopt, QStringLiteral("MAILTO:vera@example.org"), Kind::Unknown, false, false},
        {QStringLiteral("Я"), QStringLiteral("mailto:me@example.org"), Kind::Person, false, true},
        {QStringLiteral("Комната"), QStringLiteral("mailto:room@example.org"), Kind::Room, false, false},
        {QStringLiteral("Проектор"), QStringLiteral("mailto:beamer@example.org"), Kind::Resource, true, false},
        {QStringLiteral("Команда"), QStringLiteral("mailto:team@example.org"), Kind::Group, false, false},
    };
    const std::optional<Meeting> m = CalendarWatcher::meeting(e);
    // Stops the test here if the event was dropped, since the lines below dereference the result.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, QStringLiteral("work/uid-1"));
    EXPECT_EQ(m->service, QStringLiteral("Meet"));  // table order, not text order
    EXPECT_EQ(m->attendees, QStringList({QStringLiteral("Борис"), QStringLiteral("vera@example.org"), QStringLiteral("Команда")}));
    // Two keys: the UID, and the lower-case title joined to the shortened link, here without
    // "?pwd=1".
    EXPECT_EQ(m->series, QStringList({QStringLiteral("uid-1"), QStringLiteral("созвон по релизу zoom.us/j/42")}));

    calendar::Event instance = e;
    // Occurrences of one series share calendar and UID, so the recurrence id is appended to tell
    // them apart.
    instance.recurrenceId = QStringLiteral("20250304T110000Z");
    EXPECT_EQ(CalendarWatcher::meeting(instance)->id, QStringLiteral("work/uid-1/20250304T110000Z"));

    // Without a UID: a stable hash of calendar, start, end and title, and no series.
    calendar::Event bare;
    bare.calendarId = QStringLiteral("work");
    bare.start = now;
    bare.end = now.addSecs(60);
    const std::optional<Meeting> first = CalendarWatcher::meeting(bare);
    ASSERT_TRUE(first);
    // An event without a title gets this default.
    EXPECT_EQ(first->title, QStringLiteral("Встреча"));
    EXPECT_TRUE(first->series.isEmpty());
    EXPECT_TRUE(first->id.startsWith(QStringLiteral("work/")));
    EXPECT_EQ(CalendarWatcher::meeting(bare)->id, first->id);
    // Moving only the end by 60 s is enough for a different id.
    bare.end = now.addSecs(120);
    EXPECT_NE(CalendarWatcher::meeting(bare)->id, first->id);

    const struct {
        const char* name;
        // The changes address attendees by index, so they depend on the order of the list above: 2
        // is the user, 0 is Борис. Only the user's own refusal drops the meeting.
        std::function<void(calendar::Event&)> change;
        bool kept;
    } drops[] = {
        {"all-day", [](calendar::Event& x) { x.allDay = true; }, false},
        {"cancelled", [](calendar::Event& x) { x.cancelled = true; }, false},
        {"declined by the user", [](calendar::Event& x) { x.attendees[2].declined = true; }, false},
        {"declined by another", [](calendar::Event& x) { x.attendees[0].declined = true; }, true},
    };
    for (const auto& d : drops) {
        // Each row changes a fresh copy, so no change carries over to the next row.
        calendar::Event x = e;
        d.change(x);
        EXPECT_EQ(CalendarWatcher::meeting(x).has_value(), d.kept) << d.name;
    }
}

// Id and start are joined without a separator. A meeting moved to another start therefore gets a
// new key.
TEST(Reminders, KeyIsIdAndStartInUtc) {
    const Meeting m = {QStringLiteral("work/uid-1"), QStringLiteral("x"), QDateTime(QDate(2025, 3, 4), QTime(9, 5, 7)),
                       QDateTime(QDate(2025, 3, 4), QTime(10, 0)), {}, {}, {}};
    // The tests run in Berlin time: 09:05:07 local is 08:05:07 UTC.
    EXPECT_EQ(CalendarWatcher::reminderKey(m), QStringLiteral("work/uid-1") + QStringLiteral("2025-03-04 08:05:07 +0000"));
}

TEST(WatcherWithoutServer, ReadsNothingAndStaysUndetermined) {
    // Declared first so that it is destroyed last: the directory must outlive the settings file
    // inside it.
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // Stored before the watcher exists, and off() is checked before start(). The order b, a does
    // not matter because off() gives a sorted set.
    settings.setValue(QStringLiteral("calendars.off"), QStringList({QStringLiteral("b"), QStringLiteral("a")}));
    CalendarWatcher watcher(settings);
    EXPECT_EQ(watcher.off(), std::set<QString>({QStringLiteral("a"), QStringLiteral("b")}));
    int reminders = 0;
    // Set before start() so that a reminder raised by any later step is counted.
    watcher.onSoon = [&](const Meeting&) { ++reminders; };
    watcher.start();
    watcher.refresh();
    EXPECT_EQ(watcher.status(), CalendarWatcher::NotDetermined);
    EXPECT_TRUE(watcher.today().isEmpty());
    EXPECT_TRUE(watcher.calendars().isEmpty());
    EXPECT_TRUE(watcher.logged().isEmpty());
    EXPECT_FALSE(watcher.currentMeeting());

    watcher.reload(true);
    // With no server to answer, the reload must not leave the watcher marked as refreshing.
    EXPECT_FALSE(watcher.refreshing());

    // The access request publishes the state even when it stays the same.
    QSignalSpy status(&watcher, &CalendarWatcher::statusChanged);
    test::runTask(watcher.requestAccess());
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(watcher.status(), CalendarWatcher::NotDetermined);
    EXPECT_EQ(reminders, 0);
}
