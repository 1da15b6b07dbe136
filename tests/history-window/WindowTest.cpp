// The history window on the test display, driven as its user drives it: xdotool clicks and keys.
#include "AppModel.h"
#include "CalendarWatcher.h"
#include "CallRecord.h"
#include "CoreTestSupport.h"
#include "ModelStore.h"
#include "ModelTestSupport.h"
#include "QuickSupport.h"
#include "TestSupport.h"
#include "TextHelpers.h"
#include "HistoryWindow.h"
#include "KeyboardSupport.h"
#include "IslandView.h"
#include "TranscriptWindowController.h"
#include "WindowTestSupport.h"
#include "WhisperModel.h"
#include "SidebarModel.h"
#include "CallSelection.h"

#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <memory>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// Kept to the end of the process, as the program keeps its watcher: the calendar store's worker
// may miss its stop when the store goes right after its start.
CalendarWatcher& watcher() {
    static QSettings* defaults = new QSettings(QSettings::IniFormat, QSettings::UserScope, "ZelmorTest", "calendar");
    static CalendarWatcher* w = new CalendarWatcher(*defaults);
    return *w;
}

// Counts the mouse releases a window receives.
struct ReleaseCounter : QObject {
    explicit ReleaseCounter(QWindow& window) { window.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) ++count;
        return false;
    }
    int count = 0;
};

// A screen of a given size for a child copy of this test program: an X server of its own with a
// window manager, so that the window gets a frame as on a desktop.
class OwnScreen {
public:
    explicit OwnScreen(QSize size) {
        server_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0",
                                               QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                               "-nolisten", "tcp"});
        if (!waitUntil([&] { return server_.canReadLine() || server_.state() == QProcess::NotRunning; }, 20000)) return;
        const QByteArray number = server_.readLine().trimmed();
        if (number.isEmpty()) return;
        display_ = QStringLiteral(":") + QString::fromLatin1(number);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        manager_.setProcessEnvironment(env);
        manager_.setProcessChannelMode(QProcess::MergedChannels);
        manager_.start(QStringLiteral("openbox"), {"--sm-disable"});
        ready_ = waitUntil([&] {
            return runProcess(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}, env).out.contains("window id");
        }, 10000);
    }
    ~OwnScreen() {
        for (QProcess* p : {&manager_, &server_}) {
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished();
        }
    }
    bool ready() const { return ready_; }
    QString log() { return QString::fromUtf8(server_.readAllStandardError() + manager_.readAll()); }
    QString display() const { return display_; }

private:
    QProcess server_, manager_;
    QString display_;
    bool ready_ = false;
};

class WindowTest : public HistoryWindowTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
        first = makeCall("2026-03-10_14-00-00", {{"duration_sec", 600}, {"title", "Планёрка"}});
        second = makeCall("2026-03-10_09-30-00", {{"duration_sec", 1200}, {"title", "Созвон с Анной (Zoom)"}});
        writeFile(first + "/me.m4a", QByteArray(300'000, 'x'));
        AppServices s = standIns();
        s.calendar = std::make_unique<DemoCalendar>(watcher());
        // The catalogues' entries with small files of the loopback server.
        QList<WhisperModel> speech = whisperCatalog(), language = llmCatalog();
        for (QList<WhisperModel>* list : {&speech, &language})
            for (WhisperModel& m : *list) {
                const QByteArray body = randomBytes(int(m.bytes % 400'000) + 100'000, quint32(m.bytes));
                m.bytes = body.size();
                m.sha256 = sha256Hex(body);
                server.route(m.id, {200, body, m.speed == 4 ? Route::Mode::Hold : Route::Mode::Whole});
            }
        s.models = std::make_unique<ModelStore>(scratch.filePath("models"), std::nullopt, server.host(), speech,
                                                *s.settings, "model");
        s.llm = std::make_unique<ModelStore>(scratch.filePath("models"), std::nullopt, server.host(), language,
                                             *s.settings, "llm");
        model = std::make_unique<AppModel>(std::move(s));
        model->transcriber();
        startModel();
        controller = makeHistoryWindow(*model);
        model->openPage = [this](const QString& anchor) { controller->show(anchor); };
    }

    // A shown item of the window by its object name, through the visual tree (list delegates and
    // popups have no object parent to find them by).
    QQuickItem* item(const QString& name) const { return findShown(controller->window()->contentItem(), name); }
    QPoint centre(QQuickItem* i) const { return screenPoint(i).value_or(QPoint(-1, -1)); }
    // Where the item is once the window has drawn what it last laid out.
    bool click(const QString& name, int button = 1, int repeat = 1) {
        if (!item(name) || !waitDrawn(*controller->window())) return false;
        return clickItem(item(name), std::nullopt, button, repeat);
    }
    QString id(const QString& folder) const { return QFileInfo(folder).fileName(); }
    bool menuShown() const {
        auto* menu = controller->window()->findChild<QObject*>("rowMenu");
        return menu && menu->property("visible").toBool();
    }

    ModelServer server;
    QString first, second;
};

}  // namespace

TEST_F(WindowTest, ShowSelectsCentresOnceAndKeepsTheWindow) {
    model->setNotice(QStringLiteral("старое"));
    model->prompts().show(IslandPanel::record());
    QQuickWindow& window = open();
    EXPECT_EQ(controller->selection()->idText(), QStringLiteral("#record"));
    EXPECT_EQ(model->prompts().panel().kind, IslandPanel::Kind::none);
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(window.minimumSize(), QSize(980, 560));
    grab(window);

    window.setPosition(window.position() + QPoint(-40, 30));
    const QPoint moved = window.position();
    open(QStringLiteral("#models"));
    EXPECT_EQ(controller->selection()->idText(), QStringLiteral("#models"));
    open();  // none keeps what is selected
    EXPECT_EQ(controller->selection()->idText(), QStringLiteral("#models"));
    EXPECT_EQ(&window, controller->window());
    EXPECT_EQ(window.position(), moved);
    EXPECT_EQ(item("page")->width(), 820);
    grab(window);

    // Ctrl+W hides the window; the next show brings the same one back.
    window.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return window.isActive(); }, 20000));
    ASSERT_TRUE(xdotool({"key", "ctrl+w"}));
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }, 20000));
    open(id(first));
    EXPECT_EQ(controller->window(), &window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(controller->root()->page(), QStringLiteral("call"));
}

// At most its own size, within the screen's free area with its frame, so that the search field
// at its top and the end of the sidebar are on the screen.
TEST_F(WindowTest, OpensInsideTheScreen) {
    QQuickWindow& window = open();
    const QRect area = window.screen()->availableGeometry();
    std::printf("screen %dx%d\n", window.screen()->geometry().width(), window.screen()->geometry().height());
    EXPECT_TRUE(waitUntil([&] { return area.contains(window.frameGeometry()); }, 20000))
        << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    const QSize room = area.size().shrunkBy(window.frameMargins());
    EXPECT_EQ(window.size(), QSize(1280, 840).boundedTo(room).expandedTo(QSize(980, 560)));
    for (const char* name : {"search", "rows"}) {
        QQuickItem* i = item(QString::fromLatin1(name));
        ASSERT_TRUE(i) << name;
        const QRectF shown(i->mapToGlobal(QPointF(0, 0)), i->size());
        EXPECT_TRUE(QRectF(area).contains(shown)) << name;
    }
    grab(window);
}

// Closed and opened again, the window is fitted to the screen anew: inside its free area, at the
// size the user gave it while that size fits.
TEST_F(WindowTest, ReopensInsideTheScreen) {
    QQuickWindow& window = open();
    const QRect area = window.screen()->availableGeometry();
    const auto inside = [&] { return area.contains(window.frameGeometry()); };
    const auto where = [&] {
        const QRect f = window.frameGeometry();
        return QStringLiteral("frame %1,%2 %3x%4 in %5x%6").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height())
            .arg(area.width()).arg(area.height()).toStdString();
    };
    ASSERT_TRUE(waitUntil(inside, 20000)) << where();
    const auto reopen = [&] {
        window.requestActivate();
        if (!waitUntil([&] { return window.isActive(); }, 20000) || !xdotool({"key", "ctrl+w"}) ||
            !waitUntil([&] { return !window.isVisible(); }, 20000))
            return false;
        open();
        // The window manager places a window it maps again; the window then settles inside.
        return waitUntil([&] { return inside() && waitDrawn(window) && inside(); }, 20000);
    };
    const QSize fitted = window.size();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(reopen()) << where();
        EXPECT_EQ(window.size(), fitted);
    }
    // A size the user chose that fits is kept.
    const QSize chosen(1000, 600);
    window.resize(chosen);
    ASSERT_TRUE(waitUntil([&] { return window.size() == chosen; }, 20000));
    EXPECT_TRUE(reopen()) << where();
    EXPECT_EQ(window.size(), chosen);
    for (const char* name : {"search", "rows"}) {
        QQuickItem* i = item(QString::fromLatin1(name));
        ASSERT_TRUE(i) << name;
        EXPECT_TRUE(QRectF(area).contains(QRectF(i->mapToGlobal(QPointF(0, 0)), i->size()))) << name;
    }
    grab(window);
}

// The common laptop screens, each on a display of its own for a child copy of this program.
TEST(SmallScreens, TheWindowOpensInsideLaptopScreens) {
    if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
    for (const QSize size : {QSize(1280, 800), QSize(1366, 768)}) {
        SCOPED_TRACE(size.width());
        // A server that another desktop of the machine raced for gets no window manager: another try.
        std::unique_ptr<OwnScreen> screen;
        for (int attempt = 0; attempt < 3 && !(screen && screen->ready()); ++attempt) {
            screen.reset();
            screen = std::make_unique<OwnScreen>(size);
        }
        ASSERT_TRUE(screen->ready()) << "Xvfb with openbox did not start on " << screen->display().toStdString() << ": "
                                     << screen->log().toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), screen->display());
        const ProcessResult run = runProcess(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=WindowTest.OpensInsideTheScreen:WindowTest.ReopensInsideTheScreen")}, env);
        const std::string out = run.out.toStdString();
        EXPECT_EQ(run.exitCode, 0) << out;
        EXPECT_NE(out.find("[       OK ] WindowTest.OpensInsideTheScreen"), std::string::npos) << out;
        EXPECT_NE(out.find("[       OK ] WindowTest.ReopensInsideTheScreen"), std::string::npos) << out;
        EXPECT_NE(out.find(QStringLiteral("screen %1x%2").arg(size.width()).arg(size.height()).toStdString()),
                  std::string::npos)
            << out;
    }
}

// On whatever screen it opens, the window lies within the screen's free area with its frame,
// its minimum too, and the keyboard reaches every control of every page within the window: Tab
// from the sidebar's list goes round each page's controls, each one scrolled into view.
TEST_F(WindowTest, EveryControlIsWithinReachOnItsScreen) {
    const struct {
        QString id;
        QStringList controls;  // some that must be among those reached
    } pages[] = {
        {QStringLiteral("#settings"), {"detectCalls:switch", "showIdleIsland:switch", "autoTranscribe:switch", "language", "connect"}},
        {QStringLiteral("#storage"), {}},
        {QStringLiteral("#trash"), {}},
        {QStringLiteral("#models"), {}},
        {QStringLiteral("#record"), {}},
        {id(first), {"extrasToggle", "deleteButton", "formatButton"}},
    };
    // Shown whole within the window: the inspector's column, a sentence that a press brought.
    const auto within = [&](QQuickItem* i) {
        const QRectF box = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
        return QRectF(0, 0, controller->window()->width(), controller->window()->height()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(box);
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.id.toStdString());
        QQuickWindow& window = open(page.id);
        window.requestActivate();
        ASSERT_TRUE(waitUntil([&] { return window.isActive(); }, 20000));
        const QRect area = window.screen()->availableGeometry();
        const auto describe = [&] {
            const QRect f = window.frameGeometry();
            return QStringLiteral("frame %1,%2 %3x%4 in %5,%6 %7x%8, minimum %9x%10")
                .arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height())
                .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                .arg(window.minimumWidth()).arg(window.minimumHeight()).toStdString();
        };
        ASSERT_TRUE(waitUntil([&] { return !window.frameMargins().isNull() && area.contains(window.frameGeometry()); }, 20000))
            << describe();
        const QSize least = window.minimumSize().grownBy(window.frameMargins());
        EXPECT_TRUE(least.width() <= area.width() && least.height() <= area.height()) << describe();
        ASSERT_TRUE(waitDrawn(window));
        ASSERT_TRUE(waitUntil([&] { return window.activeFocusItem() != nullptr; }));
        QStringList reached, outside;
        QQuickItem* start = nullptr;
        for (int i = 0; i < 80; ++i) {
            if (!pressToMove(window, QStringLiteral("Tab"))) break;
            QQuickItem* held = window.activeFocusItem();
            if (!held) break;
            if (held == start) break;
            if (!start) start = held;
            QQuickItem* named = focusedNamed(window);
            const QString name = named ? named->objectName() : QString::fromLatin1(held->metaObject()->className());
            reached << name;
            // Scrolled into view once its page has moved.
            if (!waitUntil([&] { return within(held); }, 3000)) {
                const QRectF box = held->mapRectToScene(QRectF(0, 0, held->width(), held->height()));
                outside << QStringLiteral("%1 at %2,%3 %4x%5").arg(name).arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height());
            }
        }
        std::printf("%s: %s\n", qPrintable(page.id), qPrintable(reached.join(QStringLiteral(", "))));
        EXPECT_EQ(outside, QStringList()) << "in a window of " << window.width() << "x" << window.height();
        for (const QString& control : page.controls) EXPECT_TRUE(reached.contains(control)) << control.toStdString();
        if (QQuickItem* inspector = item("inspector")) {
            EXPECT_TRUE(within(inspector));
        }
        if (page.id == "#settings") {
            ASSERT_TRUE(click("connect"));
            ASSERT_TRUE(waitUntil([&] { return item("connectProblem") != nullptr; }));
            EXPECT_TRUE(waitUntil([&] { return within(item("connectProblem")); }, 3000));
        }
        grab(window);
    }
}

// At 150 % on a 1366x768 screen (910x512 points) the window fits the screen with its minimum,
// and every control is within reach.
TEST(SmallScreens, AtOneAndAHalfEveryControlIsWithinReach) {
    if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
    std::unique_ptr<OwnScreen> screen;
    for (int attempt = 0; attempt < 3 && !(screen && screen->ready()); ++attempt) {
        screen.reset();
        screen = std::make_unique<OwnScreen>(QSize(1366, 768));
    }
    ASSERT_TRUE(screen->ready()) << "Xvfb with openbox did not start on " << screen->display().toStdString() << ": "
                                 << screen->log().toStdString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), screen->display());
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
    // The screen is the child's alone: its windows take the pointer and the keyboard.
    env.insert(QStringLiteral("ZELMOR_TEST_POINTER"), QStringLiteral("1"));
    env.insert(QStringLiteral("ZELMOR_TEST_KEYBOARD"), QStringLiteral("1"));
    const ProcessResult run = runProcess(QCoreApplication::applicationFilePath(),
                                         {QStringLiteral("--gtest_filter=WindowTest.EveryControlIsWithinReachOnItsScreen")}, env,
                                         240000);
    const std::string out = run.out.toStdString();
    EXPECT_EQ(run.exitCode, 0) << out;
    EXPECT_NE(out.find("[       OK ] WindowTest.EveryControlIsWithinReachOnItsScreen"), std::string::npos) << out;
}

TEST_F(WindowTest, RowMenuOnlyOnCallsAndDeleteOfAQueuedCall) {
    QQuickWindow& window = open();
    // The menu opens while the press is handled: once the window has had the release, it is too late.
    ReleaseCounter releases(window);
    ASSERT_TRUE(click("row:#settings", 3));
    ASSERT_TRUE(waitUntil([&] { return releases.count >= 1; }));
    EXPECT_FALSE(menuShown());

    transcriber->states[id(first)] = CallStatus::queued();
    ASSERT_TRUE(click("row:" + id(first)));
    ASSERT_TRUE(waitUntil([&] { return controller->selection()->idText() == id(first); }));
    ASSERT_TRUE(click("row:" + id(first), 3));
    ASSERT_TRUE(waitUntil([&] { return menuShown(); }));
    QQuickItem* del = item("deleteItem");
    ASSERT_TRUE(del);
    EXPECT_EQ(del->property("text").toString(),
              QStringLiteral(u"Удалить · ") + fileSizeText(model->calls().front().bytes));
    grab(window);
    ASSERT_TRUE(click("deleteItem"));
    // Refused while queued, and still the selection has moved to the record page.
    ASSERT_TRUE(waitUntil([&] { return controller->selection()->idText() == QStringLiteral("#record"); }));
    EXPECT_EQ(model->notice(), QStringLiteral(u"Звонок ещё расшифровывается, удали его чуть позже"));
    EXPECT_TRUE(QFile::exists(first));
    ASSERT_TRUE(waitUntil([&] { return item("notice") != nullptr; }));
    grab(window);
}

TEST_F(WindowTest, DoubleClickRenames) {
    QQuickWindow& window = open();
    window.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return window.isActive(); }, 20000));
    ASSERT_TRUE(click("row:" + id(second), 1, 2));
    ASSERT_TRUE(waitUntil([&] { return controller->root()->renaming() == id(second) && item("titleField"); }));
    EXPECT_FALSE(controller->root()->previewsEnabled());
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Retro 2"}));
    grab(window);
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitUntil([&] {
        const nlohmann::json meta = nlohmann::json::parse(readFile(second + "/meta.json").toStdString(), nullptr, false);
        return meta.is_object() && meta.value("title", "") == "Retro 2";
    }));
    EXPECT_EQ(controller->root()->renaming(), QString());
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* row = item("row:" + id(second));
        return row && row->property("title").toString() == QStringLiteral("Retro 2");
    }));
}

// Rows and pages take no keyboard focus, so the field never loses it to them: a click anywhere
// else in the window, or Tab, ends the edit and saves, as Return does.
TEST_F(WindowTest, AClickElsewhereOrTabEndsTheTitleEdit) {
    QQuickWindow& window = open();
    window.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return window.isActive(); }, 20000));
    const struct {
        const char* how;
        std::function<bool()> end;
    } cases[] = {
        {"a click on the toolbar", [&] {
             QQuickItem* detail = item("detail");
             return detail && clickItem(detail, QPointF(detail->width() / 2, 19));
         }},
        {"a click on another call", [&] { return click("row:" + id(first)); }},
        {"a click below the list's rows", [&] {
             QQuickItem* rows = item("rows");
             return rows && clickItem(rows, QPointF(rows->width() / 2, rows->height() - 10));
         }},
        {"Tab", [&] { return xdotool({"key", "Tab"}); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const QString title = QStringLiteral("Retro %1").arg(++n);
        ASSERT_TRUE(click("row:" + id(second), 1, 2));
        ASSERT_TRUE(waitUntil([&] { return controller->root()->renaming() == id(second) && item("titleField"); }));
        ASSERT_TRUE(waitUntil([&] { return item("titleField")->hasActiveFocus(); }));
        ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
        ASSERT_TRUE(xdotool({"type", "--delay", "30", title}));
        ASSERT_TRUE(waitUntil([&] { return item("titleField")->property("text").toString() == title; }));
        ASSERT_TRUE(c.end());
        EXPECT_TRUE(waitUntil([&] { return controller->root()->renaming().isEmpty() && !item("titleField"); }, 10000));
        EXPECT_TRUE(controller->root()->previewsEnabled());
        EXPECT_TRUE(waitUntil([&] {
            const nlohmann::json meta = nlohmann::json::parse(readFile(second + "/meta.json").toStdString(), nullptr, false);
            return meta.is_object() && meta.value("title", "") == title.toStdString();
        }, 10000));
        ASSERT_TRUE(waitUntil([&] {
            QQuickItem* row = item("row:" + id(second));
            return row && row->property("title").toString() == title;
        }));
    }
}

TEST_F(WindowTest, ATitleFieldOutlivesTheWindowLosingActivation) {
    QQuickWindow& window = open();
    window.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return window.isActive(); }, 20000));
    ASSERT_TRUE(click("row:" + id(second), 1, 2));
    ASSERT_TRUE(waitUntil([&] { return item("titleField") != nullptr; }));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "half"}));
    ASSERT_TRUE(waitUntil([&] { return item("titleField")->property("text").toString().endsWith("half"); }));

    // Another window takes the keyboard: the field stays open and nothing is saved.
    QWindow other;
    other.resize(200, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return other.isActive() && !window.isActive(); }, 20000));
    EXPECT_EQ(controller->root()->renaming(), id(second));
    ASSERT_TRUE(item("titleField"));
    other.hide();
    EXPECT_EQ(readFile(second + "/meta.json").contains("half"), false);
}

// Up and Down move the selection through the page entries and the calls, and stop at the ends.
TEST_F(WindowTest, ArrowKeysMoveTheSidebarSelection) {
    QQuickWindow& window = open(QStringLiteral("#storage"));
    window.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return window.isActive(); }, 20000));
    ASSERT_TRUE(click("row:#settings"));
    ASSERT_TRUE(waitUntil([&] { return controller->selection()->idText() == QStringLiteral("#settings"); }));
    const struct {
        const char* key;
        QString then;
    } steps[] = {
        {"Up", "#record"},  {"Up", "#record"},     {"Down", "#record"},   {"Down", "#settings"}, {"Down", "#models"},
        {"Down", "#storage"}, {"Down", "#trash"},  {"Down", id(first)},   {"Down", id(second)},
        {"Down", id(second)}, {"Up", id(first)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.then.toStdString());
        ASSERT_TRUE(xdotool({"key", step.key}));
        EXPECT_TRUE(waitUntil([&] { return controller->selection()->idText() == step.then; }, 5000))
            << controller->selection()->idText().toStdString();
    }
    EXPECT_EQ(controller->root()->page(), QStringLiteral("call"));
}

// Down from the search field goes into the list: at its first row while nothing is typed, at the
// first match while a search is typed, without passing (and so opening) the page entries; Up from
// there goes back to the field, which takes the typing again.
TEST_F(WindowTest, ArrowKeysBetweenTheSearchFieldAndTheList) {
    QQuickWindow& window = open(QStringLiteral("#storage"));
    window.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return window.isActive(); }, 20000));
    QStringList passed;
    QObject::connect(controller->selection(), &CallSelection::idChanged, &window,
                     [&] { passed << controller->selection()->idText(); });
    const auto inField = [&] { return item("search") && item("search")->property("editing").toBool(); };
    const auto inList = [&] { return item("rows") && item("rows")->hasActiveFocus(); };
    ASSERT_TRUE(click("search"));
    ASSERT_TRUE(waitUntil(inField));
    ASSERT_TRUE(xdotool({"key", "Down"}));
    EXPECT_TRUE(waitUntil([&] { return controller->selection()->idText() == QStringLiteral("#record") && inList(); }, 5000))
        << controller->selection()->idText().toStdString();
    ASSERT_TRUE(xdotool({"key", "Down"}));
    EXPECT_TRUE(waitUntil([&] { return controller->selection()->idText() == QStringLiteral("#settings"); }, 5000));
    ASSERT_TRUE(xdotool({"key", "Up"}));
    EXPECT_TRUE(waitUntil([&] { return controller->selection()->idText() == QStringLiteral("#record"); }, 5000));
    ASSERT_TRUE(xdotool({"key", "Up"}));
    ASSERT_TRUE(waitUntil(inField));

    ASSERT_TRUE(xdotool({"type", "--delay", "40", "zoom"}));
    ASSERT_TRUE(waitUntil([&] { return controller->root()->sidebar()->shownIds() == QStringList{id(second)}; }));
    passed.clear();
    ASSERT_TRUE(xdotool({"key", "Down"}));
    EXPECT_TRUE(waitUntil([&] { return controller->selection()->idText() == id(second) && inList(); }, 5000))
        << controller->selection()->idText().toStdString();
    EXPECT_EQ(passed, QStringList{id(second)});
    EXPECT_EQ(controller->root()->page(), QStringLiteral("call"));
    // The first match is the list's top while searching: Up and Home stay among the matches.
    ASSERT_TRUE(xdotool({"key", "Home"}));
    ASSERT_TRUE(xdotool({"key", "Up"}));
    ASSERT_TRUE(waitUntil(inField));
    EXPECT_EQ(passed, QStringList{id(second)});
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "x"}));
    EXPECT_TRUE(waitUntil([&] { return controller->root()->sidebar()->query() == QStringLiteral("zoomx"); }));
    // Nothing matches: Down leaves the keyboard in the field.
    ASSERT_TRUE(waitUntil([&] { return controller->root()->sidebar()->shownIds().isEmpty(); }));
    ASSERT_TRUE(xdotool({"key", "Down"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "y"}));
    EXPECT_TRUE(waitUntil([&] { return controller->root()->sidebar()->query() == QStringLiteral("zoomxy"); }));
    EXPECT_EQ(passed, QStringList{id(second)});
    grab(window);
}

// Home and End go to the ends of the list; Page Down and Page Up move by what the list shows, to
// the row at its far edge, and select only where they land: no row on the way opens.
TEST_F(WindowTest, HomeEndAndPageKeysMoveTheSidebarSelection) {
    for (int i = 0; i < 40; ++i)
        makeCall(QStringLiteral("2026-02-%1_1%2-00-00").arg(1 + i / 4, 2, 10, QLatin1Char('0')).arg(i % 4),
                 {{"duration_sec", 60 + i}, {"title", QStringLiteral(u"Созвон %1").arg(i).toStdString()}});
    reload();
    QQuickWindow& window = open(QStringLiteral("#storage"));
    window.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return window.isActive(); }, 20000));
    // The window puts the keyboard in the list first.
    ASSERT_TRUE(waitUntil([&] { return item("rows")->hasActiveFocus(); }));
    SidebarModel* list = controller->root()->sidebar();
    const int last = list->rowCount() - 1;
    ASSERT_EQ(last, 4 + 42);
    QStringList passed;
    QObject::connect(controller->selection(), &CallSelection::idChanged, &window,
                     [&] { passed << controller->selection()->idText(); });
    const auto selectedRow = [&] { return list->rowOf(controller->selection()->idText()); };
    QQuickItem* rows = item("rows");
    // The selected row's place in the list's view; empty when it is not drawn.
    const auto shownAt = [&]() -> QRectF {
        QQuickItem* row = item("row:" + controller->selection()->idText());
        return row ? row->mapRectToItem(rows, QRectF(0, 0, row->width(), row->height())) : QRectF();
    };
    // The selected row's place among all the list's rows.
    const auto inList = [&]() -> QRectF {
        QQuickItem* row = item("row:" + controller->selection()->idText());
        return row ? QRectF(row->x(), row->y(), row->width(), row->height()) : QRectF();
    };
    const auto press = [&](const char* key, const std::function<bool()>& until) {
        passed.clear();
        return xdotool({"key", key}) && waitUntil(until, 5000);
    };
    const auto fullyShown = [&] {
        const QRectF r = shownAt();
        return !r.isEmpty() && r.top() >= -0.5 && r.bottom() <= rows->height() + 0.5;
    };

    ASSERT_TRUE(press("End", [&] { return selectedRow() == last && fullyShown(); }));
    EXPECT_EQ(passed, QStringList{list->idAt(last)});
    ASSERT_TRUE(press("Home", [&] { return selectedRow() == 0 && fullyShown(); }));
    EXPECT_EQ(passed, QStringList{QStringLiteral("#record")});

    // Down by pages to the end, then up by pages to the top: each press lands on one row, more than
    // one row on, less than a listful away, shown whole.
    for (const char* key : {"Next", "Prior"}) {
        SCOPED_TRACE(key);
        const bool down = std::string(key) == "Next";
        int presses = 0;
        while (selectedRow() != (down ? last : 0) && presses++ < 30) {
            const int from = selectedRow();
            const QRectF was = inList();
            ASSERT_TRUE(press(key, [&] { return selectedRow() != from && fullyShown(); })) << from;
            const int to = selectedRow();
            EXPECT_EQ(passed.size(), 1) << passed.join(", ").toStdString();
            if (to != (down ? last : 0)) {
                EXPECT_GT(std::abs(to - from), 1) << from << " to " << to;
            }
            // Both rows fit in one listful: the one left and the one reached.
            const QRectF now = inList();
            EXPECT_LE(down ? now.bottom() - was.top() : was.bottom() - now.top(), rows->height() + 0.5) << from << " to " << to;
        }
        EXPECT_EQ(selectedRow(), down ? last : 0);
        passed.clear();
        ASSERT_TRUE(xdotool({"key", key}));
        ASSERT_TRUE(xdotool({"key", down ? "End" : "Home"}));
        ASSERT_TRUE(waitDrawn(window));
        EXPECT_EQ(passed, QStringList());  // already at that end
    }
    grab(window);
}

// A title with line breaks takes one line in its sidebar row and in its page's header.
TEST_F(WindowTest, AMultiLineTitleTakesOneLineInTheSidebarAndTheHeader) {
    const QString name = QStringLiteral("2026-03-11_10-00-00");
    makeCall(name, {{"duration_sec", 60}, {"title", "Первая строка\nвторая строка\r\nтретья строка"}});
    reload();
    QQuickWindow& window = open(name);
    ASSERT_TRUE(waitUntil([&] { return item("row:" + name) && item("callTitle"); }));
    ASSERT_TRUE(waitDrawn(window));
    const struct {
        const char* where;
        std::function<QQuickItem*()> text;
    } places[] = {
        {"sidebar row", [&] { return findShown(item("row:" + name), "titleLabel"); }},
        {"page header", [&] { return item("callTitle"); }},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.where);
        QQuickItem* text = place.text();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->property("lineCount").toInt(), 1);
        EXPECT_EQ(text->property("text").toString(), QStringLiteral(u"Первая строка вторая строка третья строка"));
        EXPECT_LT(text->height(), text->property("font").value<QFont>().pixelSize() * 1.6);
    }
    grab(window);
}

// Without a calendar server, "Подключить календарь" says so on the record page, where it was pressed.
TEST_F(WindowTest, ConnectingWithoutACalendarServerSaysSo) {
    QQuickWindow& window = open();
    ASSERT_TRUE(waitUntil([&] { return item("connectCalendar") != nullptr; }));
    EXPECT_FALSE(item("connectProblem"));
    // Where the window settles on a small screen, so that the click lands on the button.
    ASSERT_TRUE(waitUntil([&] { return window.screen()->availableGeometry().contains(window.frameGeometry()); }));
    ASSERT_TRUE(click("connectCalendar"));
    ASSERT_TRUE(waitUntil([&] { return item("connectProblem") != nullptr; }));
    EXPECT_EQ(item("connectProblem")->property("text").toString(), CalendarWatcher::unavailableText());
    EXPECT_TRUE(item("connectCalendar"));
    grab(window);
}

TEST_F(WindowTest, InspectorChoiceHoldsAcrossCalls) {
    QQuickWindow& window = open(id(first));
    ASSERT_TRUE(waitUntil([&] { return item("inspector") && item("extrasToggle"); }));
    ASSERT_TRUE(click("extrasToggle"));
    ASSERT_TRUE(waitUntil([&] { return !item("inspector"); }));
    ASSERT_TRUE(click("row:" + id(second)));
    ASSERT_TRUE(waitUntil([&] { return controller->selection()->idText() == id(second); }));
    EXPECT_FALSE(item("inspector"));
    ASSERT_TRUE(click("row:#models"));
    ASSERT_TRUE(waitUntil([&] { return !item("extrasToggle"); }));
    ASSERT_TRUE(click("extrasToggle") == false);
    ASSERT_TRUE(click("row:" + id(first)));
    ASSERT_TRUE(waitUntil([&] { return item("extrasToggle") != nullptr; }));
    EXPECT_FALSE(item("inspector"));
    ASSERT_TRUE(click("extrasToggle"));
    ASSERT_TRUE(waitUntil([&] { return item("inspector") != nullptr; }));
    grab(window);
}

TEST_F(WindowTest, RecordPageWithMeetingsAndSearch) {
    model->debug(QStringLiteral("meetings"));
    QQuickWindow& window = open();
    ASSERT_TRUE(waitUntil([&] { return item("expand") != nullptr; }));
    grab(window);
    ASSERT_TRUE(click("expand"));
    ASSERT_TRUE(waitUntil([&] { return item("meetingList") && item("collapse"); }));
    grab(window);

    // While recording: the live row, and the record page's card turns into the recording panel.
    record();
    ASSERT_TRUE(waitUntil([&] { return item("recordingPanel") && !item("idlePanel"); }));
    QQuickItem* live = item("row:#record");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->property("title").toString(), QStringLiteral(u"Идёт запись"));
    EXPECT_TRUE(live->property("live").toBool());
    grab(window);
    stopAndWait();
    ASSERT_TRUE(waitUntil([&] { return item("idlePanel") && !item("recordingPanel"); }));

    // A search typed in capitals, keystroke by keystroke, leaves the second call alone.
    ASSERT_TRUE(click("search"));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "ZOOM"}));
    ASSERT_TRUE(waitUntil([&] { return controller->root()->sidebar()->shownIds() == QStringList{id(second)}; }));
    EXPECT_TRUE(waitUntil([&] { return !item("row:" + id(first)); }));
    grab(window);
}

// The record page says the other side is not heard only until the island has shown it speaking,
// named or not; a voice the recognizer names later changes nothing of that.
TEST_F(WindowTest, TheRecordPageNeverSaysNobodyIsHeardWhileTheIslandShowsTheOtherSide) {
    auto* island = qobject_cast<IslandView*>(controller->hosted(QStringLiteral("record"))->state());
    ASSERT_TRUE(island);
    record();
    QQuickWindow& window = open();
    ASSERT_TRUE(waitUntil([&] { return item("silentHint") != nullptr; }));
    EXPECT_EQ(item("silentHint")->property("text").toString(), QStringLiteral(u"Собеседников пока не слышно"));

    recorder->them = 0.5f;
    recorder->me = 0.1f;
    recorder->fedAt = clock;
    session().tick();
    EXPECT_EQ(island->compactText(), QStringLiteral(u"Собеседник"));
    EXPECT_TRUE(waitUntil([&] { return !item("silentHint"); }));
    grab(window);
    // Silent again: the other side was heard all the same.
    recorder->them = 0;
    clock += 1;
    recorder->fedAt = clock;
    session().tick();
    EXPECT_EQ(island->compactText(), QStringLiteral(u"Запись"));
    waitDrawn(window);
    EXPECT_FALSE(item("silentHint"));

    // The next recording starts with nobody heard.
    stopAndWait();
    record();
    EXPECT_TRUE(waitUntil([&] { return item("silentHint") != nullptr; }));
    stopAndWait();
}

TEST_F(WindowTest, ModelsPageAndOfferFollowADownload) {
    ModelStore& store = model->models();
    const QString light = store.catalog().first().id;  // the fastest: its server holds it half-sent
    QQuickWindow& window = open(QStringLiteral("#models"));
    ASSERT_TRUE(click("download:" + light));
    ASSERT_TRUE(waitUntil([&] { return store.state(light).fraction > 0.4; }));
    ASSERT_TRUE(waitUntil([&] { return item("stop:" + light) != nullptr; }));
    grab(window);

    // The record page's card shows the same download; its stop ends it.
    ASSERT_TRUE(click("row:#record"));
    ASSERT_TRUE(waitUntil([&] { return item("offerStop") != nullptr; }));
    grab(window);
    ASSERT_TRUE(click("offerStop"));
    ASSERT_TRUE(waitUntil([&] { return store.state(light).kind == ModelState::Kind::Absent && item("offerDownload"); }));
    server.release();

    // The card's download: checked, selected, and the card is gone.
    ASSERT_TRUE(click("offerDownload"));
    ASSERT_TRUE(waitUntil([&] { return !item("offerCard"); }));
    EXPECT_EQ(store.selected(), store.recommended().id);
    ASSERT_TRUE(click("row:#models"));
    ASSERT_TRUE(waitUntil([&] { return item("trash:" + store.selected()) != nullptr; }));
    grab(window);

    // "В Корзину" on the only installed model: nothing is selected, and the card comes back.
    ASSERT_TRUE(click("trash:" + store.selected()));
    ASSERT_TRUE(waitUntil([&] { return store.selected().isEmpty() || !store.isInstalled(store.selected()); }));
    ASSERT_TRUE(click("row:#record"));
    ASSERT_TRUE(waitUntil([&] { return item("offerCard") != nullptr; }));
}

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
