// The three pages in the history window on the test display, clicked with xdotool.
#include "AppModel.h"
#include "CalendarWatcher.h"
#include "CallRecord.h"
#include "CoreTestSupport.h"
#include "KeyboardSupport.h"
#include "Palette.h"
#include "QuickSupport.h"
#include "StorageInfo.h"
#include "TestSupport.h"
#include "HistoryWindow.h"
#include "SettingsPages.h"
#include "TranscriptWindowController.h"
#include "TrashedCall.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSemaphore>
#include <QSettings>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

class PagesWindowTest : public HistoryWindowTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
        launch();
    }

    // The program's start: the model over the settings file of the scratch folder, and its window.
    void launch() {
        AppServices s = standIns();
        defaults = s.settings.get();
        watcher = std::make_unique<CalendarWatcher>(*defaults);
        s.calendar = std::make_unique<DemoCalendar>(*watcher);
        model = std::make_unique<AppModel>(std::move(s));
        startModel();
        controller = makeHistoryWindow(*model);
    }
    // The program's end: the window, the model with its settings file, the calendar.
    void quit() {
        controller.reset();
        runTask(session().quit());
        model.reset();
        defaults = nullptr;
        watcher.reset();
    }

    SettingsPages* pages() const { return controller->findChild<SettingsPages*>(); }

    // Shown at the page and active, with the keyboard where the window puts it first: in the
    // sidebar's list.
    QQuickWindow& openWithKeyboard(const QString& anchor) {
        QQuickWindow& window = open(anchor);
        window.requestActivate();
        if (!waitUntil([&] { return window.isActive(); }, 20000)) throw std::runtime_error("the window took no keyboard");
        if (!waitUntil([&] { return holdsKeyboard(window, "rows"); })) throw std::runtime_error("the list took no keyboard");
        return window;
    }
    static QColor ring() { return palette::blue().dark; }
    // Presses a key where the keyboard is.
    static bool key(const QString& name) { return xdotool({"key", name}); }

    // A shown item by its object name, dialogs included.
    QQuickItem* item(const QString& name) const {
        QQuickItem* top = controller->window()->contentItem();
        while (top->parentItem()) top = top->parentItem();
        return findShown(top, name);
    }
    bool click(const QString& name) {
        if (!waitUntil([&] { return item(name) != nullptr; }, 10000)) return false;
        // Rows made anew are placed when the window next draws.
        if (!waitDrawn(*controller->window())) return false;
        return clickItem(item(name));
    }
    // A call moved to the trash the way the model does it.
    void trashed(const QString& name, const QString& title) {
        writeFile(makeCall(name, {{"duration_sec", 900}, {"title", title.toStdString()}}) + "/me.m4a", QByteArray(40000, 'a'));
        reload();
        model->deleteCall(listed(name));
        await([&] { return !model->trash().empty() && model->trash().front().id() == name; }, "the trash list");
    }

    QSettings* defaults = nullptr;
    std::unique_ptr<CalendarWatcher> watcher;
};

}  // namespace

TEST_F(PagesWindowTest, TrashRestoresAndErasesAfterTheConfirmations) {
    trashed("2026-03-01_10-00-00", "Первый");
    trashed("2026-03-02_10-00-00", "Второй");
    trashed("2026-03-03_10-00-00", "Третий");
    QQuickWindow& window = open("#trash");
    ASSERT_TRUE(waitUntil([&] { return item("trash:2026-03-01_10-00-00") != nullptr; }));
    grab(window);

    ASSERT_TRUE(click("restore:2026-03-02_10-00-00"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(root() + "/2026-03-02_10-00-00/meta.json"); }));
    ASSERT_TRUE(waitUntil([&] { return !item("trash:2026-03-02_10-00-00"); }));

    // Cancelled, then confirmed.
    ASSERT_TRUE(click("erase:2026-03-01_10-00-00"));
    ASSERT_TRUE(waitUntil([&] { return pages()->trash()->erasing() && item("cancel"); }));
    EXPECT_EQ(pages()->trash()->eraseTitle(), QStringLiteral(u"Удалить «Первый» навсегда?"));
    grab(window);
    ASSERT_TRUE(click("cancel"));
    ASSERT_TRUE(waitUntil([&] { return !item("cancel") && !pages()->trash()->erasing(); }));
    EXPECT_TRUE(QFileInfo::exists(root() + "/.Trash/2026-03-01_10-00-00"));
    ASSERT_TRUE(click("erase:2026-03-01_10-00-00"));
    ASSERT_TRUE(click("confirm"));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(root() + "/.Trash/2026-03-01_10-00-00"); }));
    ASSERT_TRUE(waitUntil([&] { return !item("trash:2026-03-01_10-00-00"); }));

    // Emptying names the count and takes the rest.
    ASSERT_TRUE(click("emptyTrash"));
    ASSERT_TRUE(waitUntil([&] { return pages()->trash()->emptying() && item("confirm"); }));
    grab(window);
    ASSERT_TRUE(click("confirm"));
    ASSERT_TRUE(waitUntil([&] { return model->trash().empty() && pages()->trash()->empty(); }));
    EXPECT_FALSE(QFileInfo::exists(root() + "/.Trash/2026-03-03_10-00-00"));
    ASSERT_TRUE(waitUntil([&] { return !item("emptyTrash"); }));
    // A notice of the model shows at the bottom.
    model->setNotice(QStringLiteral(u"Не удалил: Этой записи нет в корзине"));
    ASSERT_TRUE(waitUntil([&] { return pages()->trash()->notice() != QString(); }));
    ASSERT_TRUE(waitDrawn(window));
    grab(window);
}

// The trash by keyboard alone: Tab walks the page in reading order, each control marked; Space
// restores. A confirmation opens with the keyboard on "Отмена", so Return at once erases nothing;
// Escape cancels too, and only Tab to the erasing button and Return erase.
TEST_F(PagesWindowTest, TrashAnswersTheKeyboardAndItsConfirmationsStartOnCancel) {
    trashed("2026-03-01_10-00-00", "Первый");
    trashed("2026-03-02_10-00-00", "Второй");
    trashed("2026-03-03_10-00-00", "Третий");
    QQuickWindow& window = openWithKeyboard("#trash");
    const auto inTrash = [&](const char* name) { return QFileInfo::exists(root() + "/.Trash/" + name); };
    const auto dialogClosed = [&] { return !item("confirm") && !pages()->trash()->erasing() && !pages()->trash()->emptying(); };
    const auto onCancel = [&] {
        return waitUntil([&] { return item("cancel") && item("cancel")->hasActiveFocus(); }, 5000) &&
               waitUntil([&] { return markDrawn(window, item("cancel"), ring()); }, 5000);
    };

    const std::vector<TabStep> steps = walkFocus(window, 7, ring());
    EXPECT_EQ(names(steps), (QStringList{"emptyTrash", "restore:2026-03-03_10-00-00", "erase:2026-03-03_10-00-00",
                                         "restore:2026-03-02_10-00-00", "erase:2026-03-02_10-00-00",
                                         "restore:2026-03-01_10-00-00", "erase:2026-03-01_10-00-00"}));
    EXPECT_EQ(unmarked(steps), QStringList());
    EXPECT_EQ(names(walkFocus(window, 2, ring(), {}, "shift+Tab")),
              (QStringList{"restore:2026-03-01_10-00-00", "erase:2026-03-02_10-00-00"}));
    ASSERT_EQ(focusedName(window), "erase:2026-03-02_10-00-00");

    // Each case from the row's erase button, which holds the keyboard again once the dialog closed.
    const struct {
        const char* how;
        QStringList keys;
        bool erases;
    } cases[] = {
        {"Return at once", {"Return"}, false},
        {"Escape", {"Escape"}, false},
        {"Space at once", {"space"}, false},
        {"Tab to the erasing button and back, Return", {"Tab", "shift+Tab", "Return"}, false},
        {"Tab to the erasing button, Return", {"Tab", "Return"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(waitUntil([&] { return focusedName(window) == "erase:2026-03-02_10-00-00"; }, 5000));
        ASSERT_TRUE(key("Return"));
        ASSERT_TRUE(waitUntil([&] { return pages()->trash()->erasing() && item("confirm"); }));
        EXPECT_TRUE(onCancel());
        for (const QString& k : c.keys) ASSERT_TRUE(key(k));
        EXPECT_TRUE(waitUntil(dialogClosed, 10000));
        EXPECT_TRUE(waitUntil([&] { return inTrash("2026-03-02_10-00-00") != c.erases; }, 10000));
    }
    EXPECT_TRUE(inTrash("2026-03-01_10-00-00"));
    EXPECT_TRUE(inTrash("2026-03-03_10-00-00"));

    // The erased row is gone with the keyboard: it is back in the list, and Tab goes on from there.
    ASSERT_TRUE(waitUntil([&] { return holdsKeyboard(window, "rows"); }, 5000));
    EXPECT_EQ(names(walkFocus(window, 2, ring())), (QStringList{"emptyTrash", "restore:2026-03-03_10-00-00"}));
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(root() + "/2026-03-03_10-00-00/meta.json"); }));
    EXPECT_FALSE(inTrash("2026-03-03_10-00-00"));

    // Emptying: Return at once keeps every call; Tab to the erasing button and Return take them.
    ASSERT_TRUE(waitUntil([&] { return holdsKeyboard(window, "rows"); }, 5000));
    ASSERT_EQ(names(walkFocus(window, 1, ring())), QStringList{"emptyTrash"});
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return pages()->trash()->emptying() && item("confirm"); }));
    EXPECT_TRUE(onCancel());
    grab(window);
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(waitUntil(dialogClosed, 10000));
    EXPECT_TRUE(inTrash("2026-03-01_10-00-00"));
    ASSERT_TRUE(waitUntil([&] { return focusedName(window) == "emptyTrash"; }, 5000));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return pages()->trash()->emptying() && item("confirm"); }));
    EXPECT_TRUE(onCancel());
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(waitUntil([&] { return item("confirm")->hasActiveFocus(); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return markDrawn(window, item("confirm"), ring()); }, 5000));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(waitUntil([&] { return model->trash().empty() && dialogClosed(); }));
    EXPECT_FALSE(inTrash("2026-03-01_10-00-00"));
}

// The storage page by keyboard alone: its buttons and its calls in reading order, each marked;
// Return moves a call to the trash, Space opens one.
TEST_F(PagesWindowTest, StorageAnswersTheKeyboard) {
    writeFile(makeCall("2026-03-01_10-00-00", {{"duration_sec", 900}, {"title", "Большой"}}) + "/me.m4a",
              QByteArray(900000, 'a'));
    writeFile(makeCall("2026-03-02_10-00-00", {{"duration_sec", 60}, {"title", "Малый"}}) + "/me.m4a",
              QByteArray(90000, 'a'));
    trashed("2026-02-01_10-00-00", "Старый");
    const QString caches = *StorageInfo::cachesFolder();
    QDir().mkpath(caches);
    writeFile(caches + "/a", QByteArray(20000, 'c'));
    QQuickWindow& window = open("#storage");
    ASSERT_TRUE(waitUntil([&] { return item("clearCaches") && item("openTrash") && item("big:2026-03-02_10-00-00"); }));
    openWithKeyboard("#storage");

    const std::vector<TabStep> steps = walkFocus(window, 6, ring());
    EXPECT_EQ(names(steps), (QStringList{"openTrash", "clearCaches", "openCall:2026-03-01_10-00-00",
                                         "toTrash:2026-03-01_10-00-00", "openCall:2026-03-02_10-00-00",
                                         "toTrash:2026-03-02_10-00-00"}));
    EXPECT_EQ(unmarked(steps), QStringList());

    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return !model->trash().empty() && model->trash().front().id() == "2026-03-02_10-00-00"; }));
    ASSERT_TRUE(waitUntil([&] { return !item("big:2026-03-02_10-00-00"); }));
    ASSERT_TRUE(waitUntil([&] { return holdsKeyboard(window, "rows"); }, 5000));
    EXPECT_EQ(names(walkFocus(window, 3, ring())),
              (QStringList{"openTrash", "clearCaches", "openCall:2026-03-01_10-00-00"}));
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil([&] { return controller->root()->callId() == "2026-03-01_10-00-00"; }));
}

// The settings by keyboard alone: Tab and Shift+Tab walk the switches, the picker and the calendar
// rows in reading order, each marked; Space and Return turn a switch; the picker opens with Space,
// takes its choice with Return and closes with Escape; the account's row opens and closes.
TEST_F(PagesWindowTest, SettingsAnswerTheKeyboard) {
    QQuickWindow& window = openWithKeyboard("#settings");
    const std::vector<TabStep> steps = walkFocus(window, 5, ring());
    EXPECT_EQ(names(steps), (QStringList{"detectCalls:switch", "showIdleIsland:switch", "autoTranscribe:switch",
                                         "language", "connect"}));
    EXPECT_EQ(unmarked(steps), QStringList());
    EXPECT_EQ(names(walkFocus(window, 4, ring(), {}, "shift+Tab")),
              (QStringList{"language", "autoTranscribe:switch", "showIdleIsland:switch", "detectCalls:switch"}));

    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil([&] { return !model->settings().detectCalls(); }));
    EXPECT_FALSE(defaults->value("detectCalls").toBool());
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return model->settings().detectCalls(); }));
    EXPECT_TRUE(defaults->value("detectCalls").toBool());

    ASSERT_EQ(names(walkFocus(window, 3, ring())).last(), "language");
    QQuickItem* language = item("language");
    const auto popupOpen = [&] { return language->property("popup").value<QObject*>()->property("opened").toBool(); };
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil(popupOpen));
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return model->settings().language() == "en" && !popupOpen(); }));
    ASSERT_TRUE(waitUntil([&] { return focusedName(window) == "language"; }, 5000));
    // The divider is no stop of the keyboard: Down goes from "Английский" to the next choice.
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil(popupOpen));
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return model->settings().language() == "auto" && !popupOpen(); }));
    EXPECT_EQ(language->property("currentText").toString(), QStringLiteral(u"Определять автоматически"));
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil(popupOpen));
    ASSERT_TRUE(key("Up"));
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(waitUntil([&] { return !popupOpen(); }));
    EXPECT_EQ(model->settings().language(), "auto");
    ASSERT_TRUE(waitUntil([&] { return focusedName(window) == "language"; }, 5000));

    // With calendars: each account's row and its calendars' switches follow the picker.
    model->debug(QStringLiteral("meetings"));
    ASSERT_TRUE(waitUntil([&] { return !item("connect") && !pages()->settings()->groups().isEmpty(); }));
    QStringList calendarStops;
    QString lastId;
    for (const QVariant& g : pages()->settings()->groups()) {
        const QVariantMap group = g.toMap();
        ASSERT_TRUE(group.value("open").toBool());
        calendarStops << "disclose:" + group.value("account").toString();
        for (const QVariant& c : group.value("calendars").toList()) {
            lastId = c.toMap().value("id").toString();
            calendarStops << "calendar:" + lastId;
        }
    }
    const std::vector<TabStep> calendarSteps = walkFocus(window, int(calendarStops.size()), ring());
    EXPECT_EQ(names(calendarSteps), calendarStops);
    EXPECT_EQ(unmarked(calendarSteps), QStringList());
    const bool wasOn = !watcher->off().count(lastId);
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil([&] { return watcher->off().count(lastId) == (wasOn ? 1u : 0u); }));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return watcher->off().count(lastId) == (wasOn ? 0u : 1u); }));
    const QString account = pages()->settings()->groups().last().toMap().value("account").toString();
    const qsizetype inLast = pages()->settings()->groups().last().toMap().value("calendars").toList().size();
    ASSERT_EQ(names(walkFocus(window, int(inLast), ring(), {}, "shift+Tab")).last(), "disclose:" + account);
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return !pages()->settings()->groups().last().toMap().value("open").toBool(); }));
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil([&] { return pages()->settings()->groups().last().toMap().value("open").toBool(); }));
    grab(window);
}

// Without a calendar server, "Подключить" says so under its row, in place of saying nothing.
TEST_F(PagesWindowTest, ConnectingWithoutACalendarServerSaysSo) {
    QQuickWindow& window = open("#settings");
    ASSERT_TRUE(waitUntil([&] { return item("connect") != nullptr; }));
    EXPECT_FALSE(item("connectProblem"));
    // Where the window settles on a small screen, so that the click lands on the button.
    ASSERT_TRUE(waitUntil([&] { return window.screen()->availableGeometry().contains(window.frameGeometry()); }));
    ASSERT_TRUE(click("connect"));
    ASSERT_TRUE(waitUntil([&] { return item("connectProblem") != nullptr; }));
    EXPECT_EQ(item("connectProblem")->property("text").toString(), CalendarWatcher::unavailableText());
    EXPECT_TRUE(item("connect"));
    grab(window);
}

// A title with line breaks takes one line on the storage page's and the trash's rows, the dialog
// names it on one line, and the row's other parts keep their places beside it.
TEST_F(PagesWindowTest, AMultiLineTitleTakesOneLine) {
    const QString title = QStringLiteral(u"Первая строка\nвторая строка\r\nтретья\u2028строка");
    const QString flat = QStringLiteral(u"Первая строка вторая строка третья строка");
    writeFile(makeCall("2026-03-01_10-00-00", {{"duration_sec", 900}, {"title", title.toStdString()}}) + "/me.m4a",
              QByteArray(90000, 'a'));
    trashed("2026-02-01_10-00-00", title);
    const auto oneLine = [&](QQuickItem* row, const char* beside) {
        QQuickItem* text = findShown(row, "title");
        if (!text) return ::testing::AssertionFailure() << "no title";
        const QRectF box = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
        QQuickItem* other = findShown(row, QString::fromLatin1(beside));
        const QRectF next = other->mapRectToScene(QRectF(0, 0, other->width(), other->height()));
        if (text->property("lineCount").toInt() != 1 || text->height() > text->property("font").value<QFont>().pixelSize() * 1.6)
            return ::testing::AssertionFailure() << text->property("lineCount").toInt() << " lines, " << text->height() << " high";
        if (!text->property("text").toString().startsWith(flat.left(20)) || text->property("text").toString().contains('\n'))
            return ::testing::AssertionFailure() << text->property("text").toString().toStdString();
        if (box.right() > next.left()) return ::testing::AssertionFailure() << "runs under " << beside;
        return ::testing::AssertionSuccess();
    };

    QQuickWindow& window = open("#storage");
    ASSERT_TRUE(waitUntil([&] { return item("big:2026-03-01_10-00-00") != nullptr; }));
    ASSERT_TRUE(waitDrawn(window));
    EXPECT_TRUE(oneLine(item("big:2026-03-01_10-00-00"), "bigSize"));
    grab(window);

    open("#trash");
    ASSERT_TRUE(waitUntil([&] { return item("trash:2026-02-01_10-00-00") != nullptr; }));
    ASSERT_TRUE(waitDrawn(window));
    EXPECT_TRUE(oneLine(item("trash:2026-02-01_10-00-00"), "restore:2026-02-01_10-00-00"));
    grab(window);
    pages()->trash()->askErase("2026-02-01_10-00-00");
    ASSERT_TRUE(waitUntil([&] { return item("confirm") != nullptr; }));
    EXPECT_EQ(pages()->trash()->eraseTitle(), QStringLiteral(u"Удалить «") + flat + QStringLiteral(u"» навсегда?"));
    grab(window);
}

TEST_F(PagesWindowTest, StorageClearsTheCachesUnlessARecordingRuns) {
    writeFile(makeCall("2026-03-01_10-00-00", {{"duration_sec", 900}, {"title", "Большой"}}) + "/me.m4a",
              QByteArray(900000, 'a'));
    reload();
    const QString caches = *StorageInfo::cachesFolder();
    QDir().mkpath(caches + "/thumbs");
    writeFile(caches + "/thumbs/a", QByteArray(20000, 'c'));
    // The first measurement is held: only "Считаю…" and the biggest calls show. The hold is a
    // gate: a second measurement that starts before the first is let go passes once it opens.
    QSemaphore held;
    pages()->storage()->setMeasure([&](qint64 shared) {
        held.acquire();
        held.release();
        return StorageInfo::measure(shared);
    });
    QQuickWindow& window = open("#storage");
    ASSERT_TRUE(waitUntil([&] { return item("counting") && item("big:2026-03-01_10-00-00"); }));
    grab(window);
    pages()->storage()->setMeasure(&StorageInfo::measure);
    held.release();
    ASSERT_TRUE(waitUntil([&] { return pages()->storage()->measured() && item("clearCaches"); }));
    ASSERT_TRUE(item("big:2026-03-01_10-00-00"));
    grab(window);

    record();
    ASSERT_TRUE(click("clearCaches"));
    ASSERT_TRUE(waitUntil([&] { return item("problem") != nullptr; }));
    EXPECT_EQ(pages()->storage()->problem(),
              QStringLiteral(u"Сейчас идёт запись или расшифровка, очисти кэши чуть позже"));
    EXPECT_TRUE(QFileInfo::exists(caches + "/thumbs/a"));
    grab(window);
    stopAndWait();

    // The stop's new call sets off a measurement whose "Считаю…" line shifts the page while it
    // runs: a click that lands in the shift is made again.
    bool cleared = false;
    for (int i = 0; i < 20 && !cleared; ++i) {
        ASSERT_TRUE(waitUntil([&] { return pages()->storage()->measured() && item("clearCaches"); }));
        click("clearCaches");
        cleared = waitUntil([&] { return !item("clearCaches") && !item("problem"); }, 3000);
    }
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(QFileInfo::exists(caches + "/thumbs"));
    grab(window);

    ASSERT_TRUE(click("openCall:2026-03-01_10-00-00"));
    ASSERT_TRUE(waitUntil([&] { return controller->root()->callId() == "2026-03-01_10-00-00"; }));
}

TEST_F(PagesWindowTest, SettingsWriteThroughTheModelAndShowAccountsAndKeys) {
    QQuickWindow& window = open("#settings");
    ASSERT_TRUE(waitUntil([&] { return item("connect") != nullptr; }));
    grab(window);

    ASSERT_TRUE(click("detectCalls:switch"));
    ASSERT_TRUE(waitUntil([&] { return !model->settings().detectCalls(); }));
    EXPECT_FALSE(defaults->value("detectCalls").toBool());
    model->settings().setAutoTranscribe(false);
    EXPECT_FALSE(pages()->settings()->autoTranscribe());
    QQuickItem* language = item("language");
    ASSERT_TRUE(language);
    EXPECT_EQ(language->property("currentText").toString(), QStringLiteral(u"Русский"));
    // Chosen from the open picker: the last entry, below the divider.
    ASSERT_TRUE(click("language"));
    ASSERT_TRUE(waitUntil([&] { return language->property("popup").value<QObject*>()->property("opened").toBool(); }));
    ASSERT_TRUE(waitDrawn(window));
    grab(window);
    ASSERT_TRUE(click("language:auto"));
    ASSERT_TRUE(waitUntil([&] { return model->settings().language() == "auto"; }));
    EXPECT_EQ(language->property("currentText").toString(), QStringLiteral(u"Определять автоматически"));

    model->debug(QStringLiteral("meetings"));
    ASSERT_TRUE(waitUntil([&] { return !item("connect") && !pages()->settings()->groups().isEmpty(); }));
    // Closed by hand, an account's group keeps its choice.
    const QString account = pages()->settings()->groups().last().toMap().value("account").toString();
    ASSERT_TRUE(click("disclose:" + account));
    ASSERT_TRUE(waitUntil([&] { return !pages()->settings()->groups().last().toMap().value("open").toBool(); }));
    controller->hotKeysRegistered({}, {HotKeyState::Kind::Taken});
    ASSERT_TRUE(waitUntil([&] { return item("keyProblem") != nullptr; }));
    grab(window);
    controller->hotKeysRegistered({HotKeyState::Kind::NoDisplay}, {HotKeyState::Kind::NoDisplay});
    grab(window);
    // A Wayland desktop without global shortcuts: the row says so in place of the keys' promise.
    controller->hotKeysRegistered({HotKeyState::Kind::NoDesktopKeys}, {HotKeyState::Kind::NoDesktopKeys});
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* problem = item("keyProblem");
        return problem && problem->property("text").toString() ==
                              QStringLiteral(u"Не работает: этот рабочий стол Wayland не даёт программам глобальных клавиш");
    }));
}

// Each of the four settings chosen on the page, the switches and the picker clicked, is still
// chosen after a restart: the settings file holds it under the key users' files already have, a
// new model over that file reads it back and its page shows it.
TEST_F(PagesWindowTest, EverySettingClickedOnThePageHoldsAfterARestart) {
    const struct {
        const char* key;
        bool (Settings::*on)() const;
    } switches[] = {
        {"detectCalls", &Settings::detectCalls},
        {"showIdleIsland", &Settings::showIdleIsland},
        {"autoTranscribe", &Settings::autoTranscribe},
    };
    QQuickWindow& window = open("#settings");
    ASSERT_TRUE(waitUntil([&] { return item("language") != nullptr; }));
    // Where the window settles on a small screen, so that the clicks land on the controls.
    ASSERT_TRUE(waitUntil([&] { return window.screen()->availableGeometry().contains(window.frameGeometry()); }));
    for (const auto& s : switches) {
        SCOPED_TRACE(s.key);
        ASSERT_TRUE((model->settings().*s.on)());
        ASSERT_TRUE(click(QString::fromLatin1(s.key) + ":switch"));
        ASSERT_TRUE(waitUntil([&] { return !(model->settings().*s.on)(); }));
    }
    QQuickItem* language = item("language");
    ASSERT_EQ(model->settings().language(), "ru");
    ASSERT_TRUE(click("language"));
    ASSERT_TRUE(waitUntil([&] { return language->property("popup").value<QObject*>()->property("opened").toBool(); }));
    ASSERT_TRUE(click("language:en"));
    ASSERT_TRUE(waitUntil([&] { return model->settings().language() == "en"; }));

    const QString file = defaults->fileName();
    quit();
    const QByteArray stored = readFile(file);
    for (const auto& s : switches) EXPECT_TRUE(stored.contains(QByteArray(QByteArray(s.key) + "=false"))) << stored.constData();
    EXPECT_TRUE(stored.contains("language=en")) << stored.constData();

    launch();
    ASSERT_EQ(defaults->fileName(), file);
    for (const auto& s : switches) EXPECT_FALSE((model->settings().*s.on)()) << s.key;
    EXPECT_EQ(model->settings().language(), "en");
    open("#settings");
    ASSERT_TRUE(waitUntil([&] { return item("language") != nullptr; }));
    for (const auto& s : switches) {
        QQuickItem* control = item(QString::fromLatin1(s.key) + ":switch");
        ASSERT_TRUE(control) << s.key;
        EXPECT_FALSE(control->property("checked").toBool()) << s.key;
    }
    EXPECT_EQ(item("language")->property("currentText").toString(), QStringLiteral(u"Английский"));
}

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
