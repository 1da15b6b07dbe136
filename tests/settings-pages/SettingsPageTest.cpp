/*
 * Checks the settings page without a calendar server: stored choices, the connect button and the
 * hot key rows. A choice set on the page goes through the settings into the defaults file, and a
 * change made directly in the settings comes back to the page as settingsChanged. Connecting gives
 * its answer later, through the event loop, so that test waits for it. Hot key states are handed
 * to the page by the test, and the page turns them into sentences.
 */
#include "PageTestSupport.h"
#include "HotKeys.h"
#include "SettingsPageFixture.h"
#include "TestSupport.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// No calendar server answers on the test desktop's bus.
using SettingsPageTest = SettingsPageFixture;

}  // namespace

TEST_F(SettingsPageTest, EachSettingIsWrittenThroughAndReadBack) {
    // These starting values matter to the table below, whose rows are chosen to differ from them.
    EXPECT_TRUE(page.detectCalls());
    EXPECT_TRUE(page.showIdleIsland());
    EXPECT_TRUE(page.autoTranscribe());
    EXPECT_EQ(page.language(), "ru");
    EXPECT_EQ(field(SettingsPage::languages(), "text"),
              (QStringList{QStringLiteral(u"Русский"), QStringLiteral(u"Английский"), QString(),
                           QStringLiteral(u"Определять автоматически")}));
    EXPECT_EQ(field(SettingsPage::languages(), "value"), (QStringList{"ru", "en", QString(), "auto"}));

    // Each row differs from the value in force when its turn comes: language goes from "ru" to
    // "auto" to "en", and detectCalls from true to false and back. So six rows give exactly six
    // signals; a row repeating the current value would break the count.
    const struct {
        const char* key;
        QVariant value;
    } cases[] = {
        {"detectCalls", false}, {"showIdleIsland", false}, {"autoTranscribe", false}, {"language", "auto"},
        {"language", "en"},     {"detectCalls", true},
    };
    QSignalSpy changed(&page, &SettingsPage::settingsChanged);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // QObject::setProperty returns true only for a property the class declares, so a
        // misspelled key stops the test here instead of quietly making a dynamic property.
        ASSERT_TRUE(page.setProperty(c.key, c.value));
        EXPECT_EQ(page.property(c.key), c.value);
        defaults.sync();
        // A second reader of the same file, as another process would see it.
        QSettings file(defaults.fileName(), QSettings::NativeFormat);
        // A settings file holds text, so a stored bool may come back as the string "false".
        // Comparing both sides as strings makes the two forms equal.
        EXPECT_EQ(file.value(QLatin1String(c.key)).toString(), c.value.toString());
    }
    EXPECT_EQ(changed.count(), int(std::size(cases)));
    page.setLanguage("en");  // unchanged: no news
    EXPECT_EQ(changed.count(), int(std::size(cases)));

    // A change made elsewhere, through the model's settings, reaches the page at once.
    settings.setShowIdleIsland(true);
    // The second row left showIdleIsland false, so true is a real change and brings the seventh
    // signal.
    EXPECT_EQ(changed.count(), int(std::size(cases)) + 1);
    EXPECT_TRUE(page.showIdleIsland());
}

// "Подключить" without a calendar server says why nothing came of it; the next press starts
// again without the old sentence.
TEST_F(SettingsPageTest, WhileNoCalendarServerAnswersOnlyTheConnectButtonShowsAndItsPressSaysWhy) {
    EXPECT_EQ(page.access(), "ask");
    EXPECT_TRUE(page.groups().isEmpty());
    EXPECT_EQ(page.calendarNote(), QString());
    EXPECT_EQ(page.connectProblem(), QString());
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        QSignalSpy changed(&page, &SettingsPage::calendarChanged);
        page.connectCalendars();
        // The call returns before the answer is known, so the problem is empty at this point. On
        // the second pass this also proves that the sentence from the first press was cleared.
        EXPECT_EQ(page.connectProblem(), QString());
        ASSERT_TRUE(waitFor([&] { return !page.connectProblem().isEmpty(); }));
        EXPECT_EQ(page.connectProblem(), CalendarWatcher::unavailableText());
        EXPECT_GE(changed.count(), 1);
        EXPECT_EQ(page.access(), "ask");
    }
}

// The page does not find out by itself whether a key is held: the grabs show what the X server
// answers, and setHotKeys then passes the matching states to the page.
TEST_F(SettingsPageTest, HotKeysNameTheirKeysAndSayWhenAnotherClientHoldsOne) {
    EXPECT_EQ(field(page.hotKeys(), "title"),
              (QStringList{QStringLiteral(u"Начать и остановить запись"), QStringLiteral(u"Развернуть остров")}));
    EXPECT_EQ(field(page.hotKeys(), "keys"), (QStringList{"Ctrl+Alt+Super+R", "Ctrl+Alt+Super+G"}));
    EXPECT_EQ(field(page.hotKeys(), "problem"), (QStringList{QString(), QString()}));

    // Another X client holds Ctrl+Alt+Super+G; ours gets the other key only.
    x11::HotKeys other;
    if (!other.available()) GTEST_SKIP() << "no X display: run inside scripts/test-env.sh";
    // The second argument is an X keysym, which for Latin letters equals the character code: 0x67
    // is g and 0x72 is r. A grab returns 0 when it succeeds.
    ASSERT_EQ(other.grab(2, 0x67), 0);
    x11::HotKeys ours;
    const int record = ours.grab(1, 0x72);
    const int island = ours.grab(2, 0x67);
    EXPECT_EQ(record, 0);
    EXPECT_NE(island, 0);
    page.setHotKeys(SettingsPage::KeyState::Registered, SettingsPage::KeyState::Taken);
    EXPECT_EQ(field(page.hotKeys(), "problem"),
              (QStringList{QString(), QStringLiteral(u"Не работает: это сочетание заняла другая программа")}));

    page.setHotKeys(SettingsPage::KeyState::NoDisplay, SettingsPage::KeyState::NoDisplay);
    EXPECT_EQ(field(page.hotKeys(), "problem")[0],
              QStringLiteral(u"Не работает: без X11 (в чистом Wayland) глобальные клавиши недоступны"));
    // Two different states in one call show that the first argument belongs to the recording key
    // and the second to the island key.
    page.setHotKeys(SettingsPage::KeyState::NoDesktopKeys, SettingsPage::KeyState::Refused);
    EXPECT_EQ(field(page.hotKeys(), "problem"),
              (QStringList{QStringLiteral(u"Не работает: этот рабочий стол Wayland не даёт программам глобальных клавиш"),
                           QStringLiteral(u"Не работает: рабочий стол не назначил эти клавиши")}));
    page.setHotKeys(SettingsPage::KeyState::Lost, SettingsPage::KeyState::Lost);
    EXPECT_EQ(field(page.hotKeys(), "problem")[1],
              QStringLiteral(u"Не работает: портал рабочего стола снял клавиши, назначаю их заново"));
    // Keys the user chose in the desktop's own dialog are the ones shown.
    page.setHotKeys(SettingsPage::KeyState::Registered, SettingsPage::KeyState::Registered, QStringLiteral("Meta+F9"));
    // Only the recording key was given a new combination; the island key, left out of the call,
    // keeps showing its usual one.
    EXPECT_EQ(field(page.hotKeys(), "keys"), (QStringList{"Meta+F9", "Ctrl+Alt+Super+G"}));
}
