/*
 * Checks how calendar access and a day's meetings become what the meetings block shows. The first
 * two tests feed fixed values to the block's static functions. The other two attach a block to a
 * real watcher: demo meetings loaded there come out as cards, and arming or recording a card goes
 * back out through callbacks. The block learns about arming and recording only from what the test
 * sets on it.
 */
#include "CalendarWatcher.h"
#include "MeetingsBlock.h"

#include <QLocale>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelmor;

namespace {

// A fixed clock handed to card(), so the expected times don't depend on when the test runs.
const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));

// A half-hour meeting that starts the given minutes from now; -10 gives 11:50 to 12:20. The id
// comes from the offset alone, so two meetings with the same offset share an id even when their
// attendees differ.
Meeting meeting(int startMinutes, QStringList attendees, std::optional<QString> service = std::nullopt) {
    return {QStringLiteral("cal/") + QString::number(startMinutes), QStringLiteral(u"Встреча"),
            now.addSecs(startMinutes * 60), now.addSecs(startMinutes * 60 + 1800), service, attendees, {}};
}

}  // namespace

TEST(MeetingsBlock, StatesAndEmptyDay) {
    EXPECT_EQ(MeetingsBlock::stateOf(CalendarWatcher::NotDetermined), QStringLiteral("connect"));
    // Write-only access counts as a refusal too.
    for (int refused : {CalendarWatcher::Restricted, CalendarWatcher::Denied, CalendarWatcher::WriteOnly})
        EXPECT_EQ(MeetingsBlock::stateOf(refused), QStringLiteral("closed"));
    EXPECT_EQ(MeetingsBlock::stateOf(CalendarWatcher::FullAccess), QStringLiteral("full"));

    EXPECT_EQ(MeetingsBlock::sourcesTextOf({}), QStringLiteral(u"В календарях этого компьютера нет ни одного календаря"));
    EXPECT_EQ(MeetingsBlock::sourcesTextOf({"anna@example.com", "Дом"}),
              QStringLiteral(u"Смотрю в календарях этого компьютера: anna@example.com · Дом"));
}

TEST(MeetingsBlock, Cards) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QStringList five{"Анна", "Борис", "Вера", "Глеб", "Дина"};
    // Two cases below share this meeting's id, cal/30, but only the one with the same attendees
    // shows as armed.
    const Meeting armed = meeting(30, {"Анна"});
    const struct {
        Meeting meeting;
        const char* time;
        bool started;
        // At most three names become chips and the rest are counted: five attendees give three
        // chips and "+2".
        QStringList chips;
        const char* more;
        const char* action;
    } cases[] = {
        {meeting(0, {}), "12:00–12:30", true, {}, "", "record"},  // starting now counts as started
        {meeting(-10, five, QStringLiteral("Zoom")), "11:50–12:20 · Zoom", true, five.mid(0, 3), "+2", "record"},
        {meeting(30, {"Анна"}), "12:30–13:00", false, {"Анна"}, "", "armed"},
        {meeting(30, {"Анна", "Борис"}), "12:30–13:00", false, {"Анна", "Борис"}, "", "remind"},  // changed since armed
        {meeting(60, five.mid(0, 4)), "13:00–13:30", false, five.mid(0, 3), "+1", "remind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        const QVariantMap card = MeetingsBlock::card(c.meeting, armed, now);
        EXPECT_EQ(card["timeText"].toString(), QString::fromUtf8(c.time));
        EXPECT_EQ(card["started"].toBool(), c.started);
        EXPECT_EQ(card["chips"].toStringList(), c.chips);
        EXPECT_EQ(card["moreText"].toString(), QString::fromUtf8(c.more));
        EXPECT_EQ(card["action"].toString(), QString::fromUtf8(c.action));
    }
}

// The block over the watcher's demo calendars.
TEST(MeetingsBlock, FollowsTheWatcher) {
    QTemporaryDir dir;
    QSettings defaults(dir.filePath("Zelmor.conf"), QSettings::IniFormat);  // never written
    // Its calendar store's worker is stopped and joined at the end of the test: left running into
    // the process's exit, it raced the static destructors.
    CalendarWatcher watcher(defaults);
    MeetingsBlock block;
    block.setCalendar(&watcher);
    // Attached after setCalendar, so it counts only the signals that loading causes.
    QSignalSpy changed(&block, &MeetingsBlock::changed);

    watcher.loadDemo(1);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(block.state(), QStringLiteral("full"));
    EXPECT_EQ(block.countText(), QString());  // one meeting: no count
    EXPECT_EQ(block.listHeight(), 112);

    watcher.loadDemo(3);
    EXPECT_EQ(block.countText(), QStringLiteral("3"));
    EXPECT_EQ(block.listHeight(), 330);  // 3 x 112 is capped
    QStringList actions;
    for (const QVariant& c : block.cards()) actions << c.toMap()["action"].toString();
    EXPECT_EQ(actions, (QStringList{"record", "remind", "remind"}));

    // Arming and recording go to the model's callbacks with the card's meeting.
    std::optional<Meeting> armed, recorded;
    block.onArm = [&](const Meeting& m) { armed = m; };
    block.onRecord = [&](const Meeting& m) { recorded = m; };
    block.arm(1);
    ASSERT_TRUE(armed);
    EXPECT_EQ(*armed, watcher.today()[1]);
    // The card turns armed once the block is given the armed meeting; the other upcoming card must
    // stay at "remind".
    block.setArmedValue(QVariant::fromValue(*armed));
    EXPECT_EQ(block.cards()[1].toMap()["action"].toString(), QStringLiteral("armed"));
    EXPECT_EQ(block.cards()[2].toMap()["action"].toString(), QStringLiteral("remind"));

    block.setRecording(true);
    EXPECT_FALSE(block.canRecord());
    // During a recording the request must not reach the callback; the same call gets through once
    // the flag is cleared.
    block.record(0);
    EXPECT_FALSE(recorded);
    block.setRecording(false);
    block.record(0);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, watcher.today()[0]);
    block.record(7);  // no such card
    watcher.loadDemo(2);
    // Two cards take 2 x 112 = 224, below the cap of 330.
    EXPECT_EQ(block.listHeight(), 224);
}

// "Подключить календарь" without a calendar server (none answers on the test desktop's bus)
// says why nothing came of it, and the sentence goes once the calendars answer.
TEST(MeetingsBlock, ConnectingWithoutACalendarServerSaysSo) {
    QTemporaryDir dir;
    QSettings defaults(dir.filePath("Zelmor.conf"), QSettings::IniFormat);
    CalendarWatcher watcher(defaults);
    MeetingsBlock block;
    block.setCalendar(&watcher);
    ASSERT_EQ(block.state(), QStringLiteral("connect"));
    EXPECT_EQ(block.connectProblem(), QString());
    block.connectCalendar();
    // The answer arrives later, so the event loop runs until the text appears, for 30 seconds at
    // most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !block.connectProblem().isEmpty(); }, 30000));
    EXPECT_EQ(block.connectProblem(), CalendarWatcher::unavailableText());
    // A failed attempt leaves the state at "connect", unlike a refusal, which gives "closed".
    EXPECT_EQ(block.state(), QStringLiteral("connect"));
    // A day without meetings still counts as an answer from the calendars.
    watcher.loadDemo(0);
    EXPECT_EQ(block.connectProblem(), QString());
}
