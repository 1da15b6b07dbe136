// The delegate and the tray on the test desktop, and one whole call through the real engine:
// hot key, both devices playing the test voices, hot key, the transcription helper and
// llama-server with the tiny models, and the call in the list.
#include "AppDelegate.h"
#include "CoreTestSupport.h"
#include "PortalProcess.h"
#include "StatusItem.h"

#include "ModelStore.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <optional>

namespace zelmor {
inline void PrintTo(const HotKeyState& key, std::ostream* os) {
    *os << "{kind " << int(key.kind) << ", \"" << key.trigger.toStdString() << "\"}";
}
}  // namespace zelmor

using namespace zelmor;
using namespace zelmor::test;

namespace {

const QStringList menu = {QStringLiteral(u"Начать запись (Ctrl+Alt+Super+R)"),
                          QStringLiteral(u"Открыть Zelmor"),
                          QStringLiteral(u"История звонков"),
                          QStringLiteral(u"Настройки"),
                          QString(),
                          QStringLiteral(u"Открыть папку с записями"),
                          QString(),
                          QStringLiteral(u"Выйти")};

TEST(StatusItemTest, TheMenuAndTheToolTipFollowTheRecording) {
    bool recording = false;
    QStringList chosen;
    StatusItem::Actions actions;
    const auto note = [&](const char* what) { return [&chosen, what] { chosen << QLatin1String(what); }; };
    actions.toggle = note("toggle"), actions.openWindow = note("window"), actions.history = note("history");
    actions.settings = note("settings"), actions.openFolder = note("folder"), actions.quit = note("quit");
    StatusItem item(actions, [&] { return recording; });
    EXPECT_EQ(item.menuTitles(), menu);
    const QList<QAction*> items = item.menu()->actions();
    EXPECT_EQ(items[3]->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(items[5]->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(items[7]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    for (QAction* a : items) a->trigger();
    EXPECT_EQ(chosen, (QStringList{"toggle", "window", "history", "settings", "folder", "quit"}));

    item.render(true, 3725);
    EXPECT_EQ(item.menuTitles().first(), QStringLiteral(u"Остановить запись (Ctrl+Alt+Super+R)"));
    EXPECT_EQ(item.toolTip(), QStringLiteral(u"Идёт запись 1:02:05"));
    item.render(false, 0);
    EXPECT_EQ(item.menuTitles().first(), menu.first());
    EXPECT_EQ(item.toolTip(), QString());
    // The title is read again whenever the menu opens.
    recording = true;
    Q_EMIT item.menu()->aboutToShow();
    EXPECT_EQ(item.menuTitles().first(), QStringLiteral(u"Остановить запись (Ctrl+Alt+Super+R)"));
}

using Keys = std::pair<HotKeyState, HotKeyState>;

// The history window's place, as its controller will fill it: the pages it opens and what its
// settings are told of the keys.
struct WindowStandIn final : TranscriptWindow {
    QStringList* shown;
    std::vector<Keys>* keys;
    WindowStandIn(QStringList* into, std::vector<Keys>* keysInto) : shown(into), keys(keysInto) {}
    void show(const std::optional<QString>& id) override { *shown << id.value_or(QStringLiteral("<none>")); }
    void hotKeysRegistered(const HotKeyState& record, const HotKeyState& island) override { keys->emplace_back(record, island); }
};

class DelegateTest : public ModelTest {
protected:
    void launch(int recovered = 0) {
        AppServices s = standIns();
        recorder->recovered = recovered;
        ViewFactories views;
        views.makeWindow = [this](AppModel&) { return std::make_unique<WindowStandIn>(&windows, &keys); };
        views.makeIsland = [this](AppModel&) {
            ++islands;
            return std::make_unique<QObject>();
        };
        delegate = std::make_unique<AppDelegate>(std::move(s), std::move(views));
        delegate->launch();
        app = &delegate->model();
    }
    void TearDown() override {
        if (delegate) {
            runTask(app->recording().quit());
            delegate.reset();
        }
        ModelTest::TearDown();
    }

    // Launches with a running recording, for a quit.
    void launchRecording() {
        launch();
        delegate->hotKey(1);
        await([&] { return app->recording().isRecording() && !app->recording().isBusy(); }, "the start");
        QObject::connect(delegate.get(), &AppDelegate::readyToQuit, [this] { quitDone = true; });
    }
    void expectQuitFinishedTheRecording() {
        await([&] { return quitDone; }, "the quit");
        EXPECT_EQ(transcriber->cleared, 1);
        EXPECT_EQ(recorder->stops, 1);
        EXPECT_FALSE(app->recording().isRecording());
        EXPECT_TRUE(transcriber->enqueued.isEmpty());
    }

    std::unique_ptr<AppDelegate> delegate;
    AppModel* app = nullptr;
    bool quitDone = false;
    QStringList windows;
    std::vector<Keys> keys;
    int islands = 0;
};

TEST_F(DelegateTest, TheLaunchRecoversLoadsTheListsAndSaysWhenACallWasRecovered) {
    makeCall(QStringLiteral("2026-02-01_10-00-01"));
    launch(1);
    EXPECT_EQ(islands, 1);
    await([&] { return app->notice().has_value() && !app->calls().empty(); }, "the recovery");
    EXPECT_EQ(app->notice(), QStringLiteral(u"Восстановил прерванную запись, она в истории"));
}

// In a Wayland session the tests' portal binds the keys. A portal that ends takes them along and
// the next one gets them bound again; a portal that closes the session gets them bound at once.
// Meanwhile the settings say that they do nothing.
TEST_F(DelegateTest, KeysThePortalDropsAreNotWorkingUntilBoundAgain) {
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    qputenv("XDG_SESSION_TYPE", "wayland");
    const auto restore = qScopeGuard([&] { qputenv("XDG_SESSION_TYPE", session); });
    const QStringList both = {QStringLiteral("record"), QStringLiteral("island")};
    const Keys working{{HotKeyState::Kind::Registered, QStringLiteral("CTRL+ALT+LOGO+r")},
                       {HotKeyState::Kind::Registered, QStringLiteral("CTRL+ALT+LOGO+g")}};
    const Keys lost{{HotKeyState::Kind::Lost}, {HotKeyState::Kind::Lost}};
    std::optional<Portal> portal(std::in_place);
    launch();
    await([&] { return keys == std::vector<Keys>{working}; }, "the binding");

    portal.reset();
    await([&] { return keys.size() == 2; }, "the portal's end");
    EXPECT_EQ(keys.back(), lost);
    portal.emplace();
    await([&] { return keys.size() == 3 && portal->bound() == both; }, "the binding in the new portal");
    EXPECT_EQ(keys.back(), working);

    ASSERT_TRUE(portal->close());
    await([&] { return keys.size() == 5 && portal->bound() == both; }, "the binding after the closed session");
    EXPECT_EQ(keys[3], lost);
    EXPECT_EQ(keys[4], working);
    // The keys answer in the new session.
    ASSERT_TRUE(portal->activate(QStringLiteral("island")));
    await([&] { return app->prompts().panel() == IslandPanel::record(); }, "the panel key");
}

TEST_F(DelegateTest, NothingRecoveredShowsNoNotice) {
    makeCall(QStringLiteral("2026-02-01_10-00-01"));
    launch(0);
    await([&] { return listings >= 2; }, "the start's and the recovery's lists");
    EXPECT_EQ(app->notice(), std::nullopt);
}

TEST_F(DelegateTest, HotKeysToggleTheRecordingAndThePanel) {
    launch();
    delegate->hotKey(2);
    EXPECT_EQ(app->prompts().panel(), IslandPanel::record());
    delegate->hotKey(2);
    EXPECT_EQ(app->prompts().panel(), IslandPanel::none());
    app->debug(QStringLiteral("meeting"));
    delegate->hotKey(2);
    EXPECT_EQ(app->prompts().panel(), IslandPanel::none());

    delegate->hotKey(1);
    await([&] { return app->recording().isRecording() && !app->recording().isBusy(); }, "the start");
    EXPECT_EQ(delegate->statusItem()->menuTitles().first(), QStringLiteral(u"Остановить запись (Ctrl+Alt+Super+R)"));
    EXPECT_EQ(delegate->statusItem()->toolTip(), QStringLiteral(u"Идёт запись 00:00"));
    delegate->hotKey(1);
    await([&] { return !app->recording().isRecording() && !app->recording().isBusy(); }, "the stop");
    EXPECT_EQ(delegate->statusItem()->toolTip(), QString());
}

TEST_F(DelegateTest, TheMenuAndTheModelOpenTheWindowThroughItsSeam) {
    makeCall(QStringLiteral("2026-02-01_10-00-01"));
    launch();
    await([&] { return !app->calls().empty(); }, "the list");
    const QList<QAction*> items = delegate->statusItem()->menu()->actions();
    items[1]->trigger();
    items[3]->trigger();
    app->debug(QStringLiteral("storage"));
    app->debug(QStringLiteral("window"));
    EXPECT_EQ(windows, (QStringList{"<none>", "#settings", "#storage", "2026-02-01_10-00-01"}));
    items[2]->trigger();
    EXPECT_EQ(app->prompts().panel(), IslandPanel::history());
}

// The desktop's opener, xdg-open, stands in for the file manager that cannot run here.
TEST_F(DelegateTest, TheFolderItemMakesAMissingRecordingsRootAndOpensIt) {
    const QString bin = scratch.filePath(QStringLiteral("bin")), opened = scratch.filePath(QStringLiteral("opened"));
    ASSERT_TRUE(QDir().mkpath(bin));
    writeFile(bin + QStringLiteral("/xdg-open"), QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" > '%1.part' && mv '%1.part' '%1'\n").arg(opened).toUtf8());
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);
    launch();
    await([&] { return listings >= 2; }, "the start's lists");
    ASSERT_TRUE(QDir(root()).removeRecursively());
    delegate->openFolder();
    qputenv("PATH", path);
    EXPECT_TRUE(QFileInfo(root()).isDir());
    await([&] { return QFileInfo::exists(opened); }, "the opener");
    EXPECT_EQ(readFile(opened).trimmed(), QUrl::fromLocalFile(root()).toEncoded());
}

// With nothing to open a folder, the item says so, and where the folder is, in the island's
// panel: without the desktop's opener at all, and with the real opener where no program on the
// desktop's lists opens a folder.
TEST_F(DelegateTest, TheFolderItemSaysSoWhenNothingOpensTheFolder) {
    const QString empty = scratch.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    const struct {
        const char* name;
        std::vector<std::pair<const char*, QString>> environment;
    } cases[] = {
        {"no opener", {{"PATH", empty}}},
        {"no file manager",
         {{"XDG_DATA_HOME", empty}, {"XDG_DATA_DIRS", empty}, {"XDG_CONFIG_HOME", empty}, {"XDG_CONFIG_DIRS", empty},
          {"XDG_CURRENT_DESKTOP", QString()}, {"BROWSER", QString()}}},
    };
    launch();
    await([&] { return listings >= 2; }, "the start's lists");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<EnvGuard>> guards;
        for (const auto& [name, value] : c.environment) guards.push_back(std::make_unique<EnvGuard>(name, value.toUtf8()));
        app->setNotice(std::nullopt);
        app->prompts().show(IslandPanel::none());
        delegate->openFolder();
        await([&] { return app->notice().has_value(); }, "the notice");
        EXPECT_EQ(app->notice().value_or(QString()), QStringLiteral(u"Папку с записями нечем открыть: не установлен файловый менеджер. "
                                                 u"Записи лежат в ") + root());
        EXPECT_EQ(app->prompts().panel(), IslandPanel::record());
    }
}

// Last in this file: they stop every helper of the process for good.
TEST_F(DelegateTest, QuitEmptiesTheQueueStopsTheHelpersAndFinishesTheRecording) {
    launchRecording();
    delegate->statusItem()->menu()->actions().last()->trigger();
    delegate->requestQuit();  // a second request joins the first
    expectQuitFinishedTheRecording();
}

// The application's own quit request, as the end of the session sends it, is held back until the
// recording is finished.
TEST_F(DelegateTest, TheApplicationsQuitRequestFinishesTheRecordingFirst) {
    launchRecording();
    QEvent quit(QEvent::Quit);
    EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit));
    expectQuitFinishedTheRecording();
}

}  // namespace
