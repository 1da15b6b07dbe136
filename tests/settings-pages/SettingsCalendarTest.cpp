/*
 * Runs a settings page against a live calendar server and checks how calendars are grouped by
 * account, switched and folded. Calendars come from the server through the watcher, which the test
 * has to start itself, into the groups the page returns. A switch goes the other way, through the
 * page into the user defaults, and shows at once in the group's count.
 */
#include "PageTestSupport.h"
#include "EdsCalendars.h"
#include "SettingsPageFixture.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

struct WithCalendarServer {
    EdsCalendars eds;
};

// Each test runs beside its own calendar server, which is up before the watcher is made (bases
// are made in the order they are named).
class SettingsCalendarTest : protected WithCalendarServer, public SettingsPageFixture {};

const QString localAccount = QStringLiteral("On This Computer");
const QString anna = QStringLiteral("anna@example.org");

}  // namespace

TEST_F(SettingsCalendarTest, OneGroupPerAccountWithItsSwitches) {
    watcher.start();
    ASSERT_TRUE(waitFor([&] { return page.access() == "granted" && page.groups().size() == 2; }))
        << page.access().toStdString() << " " << field(page.groups(), "account").join(", ").toStdString();
    // Code-point order: a capital Latin letter before a small one.
    EXPECT_EQ(field(page.groups(), "account"), (QStringList{localAccount, anna}));
    EXPECT_EQ(field(page.groups(), "count"), (QStringList{QStringLiteral(u"2 из 2"), QStringLiteral(u"1 из 1")}));
    EXPECT_EQ(field(page.groups(), "open"), (QStringList{"true", "true"}));
    const QVariantList local = group(localAccount).value("calendars").toList();
    EXPECT_EQ(field(local, "title"), (QStringList{"Personal", QStringLiteral(u"Дом")}));
    EXPECT_EQ(local[1].toMap().value("color").value<QColor>(), QColor("#e01b24"));
    EXPECT_EQ(page.calendarNote(),
              QStringLiteral(u"Выключенные не попадают во «Встречи сегодня», напоминания и названия звонков. "
                             u"Нет нужного? Добавь его в сетевых учётных записях системы или в программе календаря."));

    QSignalSpy changed(&page, &SettingsPage::calendarChanged);
    // The defaults keep the ids of calendars that are off, not of those that are on. The calendar
    // stays listed with "on" false, and only the count drops, from 2 of 2 to 1 of 2.
    page.setCalendarOn("home", false);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(group(localAccount).value("count").toString(), QStringLiteral(u"1 из 2"));
    EXPECT_EQ(field(group(localAccount).value("calendars").toList(), "on"), (QStringList{"true", "false"}));
    EXPECT_EQ(defaults.value("calendars.off").toStringList(), QStringList{"home"});
    page.setCalendarOn("home", true);
    EXPECT_EQ(group(localAccount).value("count").toString(), QStringLiteral(u"2 из 2"));

    // Six more calendars make the account's group start closed; opened by hand, it stays open.
    for (int i = 1; i <= 6; ++i) eds.createCalendar(QStringLiteral("Лишний %1").arg(i));
    // Every poll reloads again, so one early reading that misses the last calendars doesn't fail
    // the test. The 2 old and 6 new ones make 8 of 8: a calendar absent from "calendars.off"
    // counts as on.
    ASSERT_TRUE(waitFor([&] {
        watcher.reload(true);
        return group(localAccount).value("count").toString() == QStringLiteral(u"8 из 8");
    }));
    EXPECT_FALSE(group(localAccount).value("open").toBool());
    EXPECT_TRUE(group(anna).value("open").toBool());
    page.setGroupOpen(localAccount, true);
    watcher.refresh();
    EXPECT_TRUE(group(localAccount).value("open").toBool());
}

