// The three pages in the history window on the test display, clicked with xdotool.
#include "AppModel.h"
#include "CalendarWatcher.h"
#include "CoreTestSupport.h"
#include "QuickSupport.h"
#include "StorageInfo.h"
#include "TestSupport.h"
#include "HistoryWindow.h"
#include "SettingsPages.h"
#include "TranscriptWindowController.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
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
        AppServices s = standIns();
        defaults = s.settings.get();
        watcher = std::make_unique<CalendarWatcher>(*defaults);
        s.calendar = std::make_unique<DemoCalendar>(*watcher);
        model = std::make_unique<AppModel>(std::move(s));
        startModel();
        controller = makeHistoryWindow(*model);
    }

    SettingsPages* pages() const { return controller->findChild<SettingsPages*>(); }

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

// The confirmations by keyboard alone: Return takes the default, the confirmation; Tab reaches
// "Отмена", which Return then takes; Escape cancels.
TEST_F(PagesWindowTest, TrashConfirmationsAnswerTheKeyboard) {
    trashed("2026-03-01_10-00-00", "Первый");
    trashed("2026-03-02_10-00-00", "Второй");
    trashed("2026-03-03_10-00-00", "Третий");
    QQuickWindow& window = open("#trash");
    window.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return window.isActive(); }, 20000));
    const auto inTrash = [&](const char* name) { return QFileInfo::exists(root() + "/.Trash/" + name); };
    const auto dialogClosed = [&] { return !item("confirm") && !pages()->trash()->erasing() && !pages()->trash()->emptying(); };

    const struct {
        const char* how;
        QStringList keys;
        bool erases;
    } cases[] = {
        {"Escape", {"Escape"}, false},
        {"Tab to the cancel button, Return", {"Tab", "Return"}, false},
        {"Tab there and back, Return", {"Tab", "shift+Tab", "Return"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const char* call = c.erases ? "2026-03-02_10-00-00" : "2026-03-01_10-00-00";
        ASSERT_TRUE(click(QStringLiteral("erase:") + call));
        ASSERT_TRUE(waitUntil([&] { return pages()->trash()->erasing() && item("confirm"); }));
        EXPECT_TRUE(waitUntil([&] { return item("confirm")->hasActiveFocus(); }, 5000));
        for (const QString& key : c.keys) ASSERT_TRUE(xdotool({"key", key}));
        EXPECT_TRUE(waitUntil(dialogClosed, 10000));
        EXPECT_TRUE(waitUntil([&] { return inTrash(call) != c.erases; }, 10000));
    }
    EXPECT_TRUE(inTrash("2026-03-01_10-00-00"));

    // Emptying: Return at once takes the default.
    ASSERT_TRUE(click("emptyTrash"));
    ASSERT_TRUE(waitUntil([&] { return pages()->trash()->emptying() && item("confirm"); }));
    grab(window);
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(waitUntil([&] { return model->trash().empty() && dialogClosed(); }));
    EXPECT_FALSE(inTrash("2026-03-01_10-00-00"));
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
    ASSERT_TRUE(waitUntil([&] { return !model->detectCalls(); }));
    EXPECT_FALSE(defaults->value("detectCalls").toBool());
    model->setAutoTranscribe(false);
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
    ASSERT_TRUE(waitUntil([&] { return model->language() == "auto"; }));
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

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
