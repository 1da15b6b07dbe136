// The summary panel's view in a window of the inspector's width on the test display, over the
// panel of a real call folder and a real transcriber with stand-ins for llama-server, driven with
// xdotool clicks and keys.
#include "CallJobsSupport.h"
#include "StandInServer.h"

#include "CallExtras.h"
#include "CallLibrary.h"
#include "IconProvider.h"
#include "QuickSupport.h"
#include "SpeakersKit.h"
#include "Transcriber.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zelmor_KitPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_CallPlugin)

using namespace zelmor;
using namespace zelmor::test;

namespace {

const QString petr = QStringLiteral(u"Пётр");

class ExtrasView : public CallJobs {
protected:
    void SetUp() override {
        CallJobs::SetUp();
        if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
        installKit(engine);
    }
    void TearDown() override {
        window.reset();
        extras.reset();
        CallJobs::TearDown();
    }

    // The panel of the call in a window as wide as the inspector (240 to 360), in front.
    void show(const QString& folder, int width = 290) {
        extras = std::make_unique<CallExtras>(record(folder), *service, *language,
                                              CallExtras::Services{[this](const QString& a) { pages.append(a); },
                                                                   [this](double t) { seeks.push_back(t); }});
        engine.rootContext()->setContextProperty(QStringLiteral("panel"), extras.get());
        window = showWindow(engine, QByteArray(R"(
            import QtQuick
            import Zelmor.Call
            Window {
                width: )") + QByteArray::number(width) + R"(; height: 860
                color: "#121212"
                palette.window: "#262626"; palette.windowText: "white"; palette.base: "#1e1e1e"
                palette.text: "white"; palette.button: "#333333"; palette.buttonText: "white"
                palette.highlight: "#3d5a99"; palette.highlightedText: "white"
                palette.toolTipBase: "#262626"; palette.toolTipText: "white"
                CallExtrasView { objectName: "view"; anchors.fill: parent; extras: panel }
            })");
        ASSERT_TRUE(window);
        window->requestActivate();
        ASSERT_TRUE(waitUntil([&] { return window->isActive(); }, 20000));
    }

    // A shown item by its object name (list delegates and popups have no object parent to find
    // them by); any item of that name when none is shown.
    QQuickItem* item(const QString& name) const {
        QQuickItem* i = findShown(window->contentItem(), name);
        return i ? i : findItem(window->contentItem(), name);
    }
    bool shown(const QString& name) const {
        QQuickItem* i = findShown(window->contentItem(), name);
        return i && i->width() > 0 && i->height() > 0;
    }
    QString text(const QString& name) const {
        QQuickItem* i = item(name);
        return i ? i->property("text").toString() : QString();
    }
    bool click(const QString& name, int button = 1) {
        if (!waitUntil([&] { return shown(name); }, 20000)) {
            ADD_FAILURE() << "not shown: " << name.toStdString();
            return false;
        }
        // Columns place their items when the window draws.
        waitDrawn(*window);
        QQuickItem* i = item(name);
        // Scrolled into the window first when the panel runs longer than it.
        QQuickItem* flick = item(QStringLiteral("extras"));
        const QPointF inFlick = i->mapToItem(flick, QPointF(0, i->height()));
        if (flick->isAncestorOf(i) && inFlick.y() > flick->height()) {
            flick->setProperty("contentY", flick->property("contentY").toReal() + inFlick.y() - flick->height() + 20);
            waitDrawn(*window);
        }
        return clickItem(i, QPointF(std::min(i->width() / 2, 40.0), i->height() / 2), button);
    }
    bool type(const QString& what) { return xdotool({"type", "--delay", "30", what}); }

    QQmlEngine engine;
    std::unique_ptr<CallExtras> extras;
    std::unique_ptr<QQuickWindow> window;
    QStringList pages;
    std::vector<double> seeks;
};

QStringList tasksOf(const QString& folder, bool maybe) {
    QStringList out;
    const std::optional<CallSummary> s = CallSummary::tryRead(folder);
    if (!s) return {QStringLiteral("no summary")};
    if (maybe && !s->maybe) return out;
    for (const CallSummary::Item& i : maybe ? *s->maybe : s->tasks) out.append(i.what + QLatin1Char('/') + i.who);
    return out;
}

}  // namespace

// "Подвести итоги" brings the points; then each task control writes its decision.
TEST_F(ExtrasView, SummaryThenTaskDecisionsThroughMenusAndTheDialog) {
    // The stand-in is slow to become healthy, so the running state stays a moment to be seen.
    StandInServer server({StandInServer::content(R"({"title": "План", "line": "Обсудили план.", "summary": ["План недели утвердили целиком, без переносов", "Сроки"]})"),
                          StandInServer::content(R"({"tasks": []})"), StandInServer::content(R"({"names": []})")},
                         StandInServer::Program::Sleeps, 3);
    EnvGuard helpersHere("ZELMOR_HELPERS", server.helpersDir().toUtf8());
    const QString folder = makeCall("2026-03-01_10-00-00", planTalk(),
                                    R"({"duration_sec": 60, "attendees": ["Анна", "Я", "Пётр"]})");
    show(folder, 240);
    EXPECT_TRUE(shown("summaryButton"));
    EXPECT_EQ(text("summaryButton"), QStringLiteral(u"Подвести итоги"));
    EXPECT_FALSE(shown("point:0"));
    grab(*window);

    ASSERT_TRUE(click("summaryButton"));
    ASSERT_TRUE(waitUntil([&] { return extras->running() || extras->hasSummary(); }));
    if (extras->running()) {
        EXPECT_TRUE(shown("summaryProgress"));
        EXPECT_FALSE(shown("summaryButton"));
        grab(*window);
    }
    ASSERT_TRUE(waitUntil([&] { return shown("point:0"); }));
    EXPECT_EQ(text("point:1"), QStringLiteral(u"Сроки"));
    EXPECT_FALSE(shown("summaryProgress"));
    EXPECT_EQ(text("summaryButton"), QStringLiteral(u"Подвести заново"));

    // Tasks and possible tasks as a summary job leaves them.
    CallSummary summary = *CallSummary::tryRead(folder);
    summary.tasks = {task(QString(), QStringLiteral(u"прислать отчёт по итогам квартала"), 5, QStringLiteral(u"пришлю отчёт")),
                     task(me, QStringLiteral(u"созвониться с подрядчиком"), 10, QStringLiteral(u"созвонюсь"))};
    summary.tasks[1].due = QStringLiteral(u"до пятницы");
    summary.maybe = std::vector<CallSummary::Item>{task(QString(), QStringLiteral(u"купить сервер"), 15, QStringLiteral(u"куплю сервер")),
                                                   task(anna, QStringLiteral(u"позвонить"), 25, QStringLiteral(u"позвоню")),
                                                   task(QString(), QStringLiteral(u"обед"), 35, QStringLiteral(u"про обед"))};
    summary.save(folder);
    extras->reloadSummary();
    ASSERT_TRUE(shown("task:1"));
    EXPECT_FALSE(shown("maybe:0"));
    ASSERT_TRUE(click("maybeToggle"));
    ASSERT_TRUE(waitUntil([&] { return shown("maybe:2"); }));
    grab(*window);

    // The quote line moves the player.
    ASSERT_TRUE(click("quote:task:1"));
    ASSERT_TRUE(waitUntil([&] { return seeks == std::vector<double>{10}; }));

    // A name from the menu: the call's speakers, then the attendees who are none of them.
    ASSERT_TRUE(click("assignee:task:0"));
    ASSERT_TRUE(waitUntil([&] { return shown("name:" + anna); }));
    for (const QString& name : {me, one, petr}) EXPECT_TRUE(shown("name:" + name)) << name.toStdString();
    grab(*window);
    ASSERT_TRUE(click("name:" + anna));
    ASSERT_TRUE(waitUntil([&] { return tasksOf(folder, false).value(0) == QStringLiteral(u"прислать отчёт по итогам квартала/Анна"); }));

    // "Другой…" on a possible task: the dialog; a typed name makes it a task.
    ASSERT_TRUE(click("assignee:maybe:0"));
    ASSERT_TRUE(click("otherItem"));
    ASSERT_TRUE(waitUntil([&] { return shown("nameField") && item("nameField")->hasActiveFocus(); }));
    ASSERT_TRUE(type("Oleg"));
    ASSERT_TRUE(waitUntil([&] { return extras->otherName() == QStringLiteral("Oleg"); }));
    grab(*window);
    ASSERT_TRUE(click("assignButton"));
    ASSERT_TRUE(waitUntil([&] { return tasksOf(folder, false).size() == 3; }));
    EXPECT_EQ(tasksOf(folder, false),
              (QStringList{QStringLiteral(u"прислать отчёт по итогам квартала/Анна"), QStringLiteral(u"созвониться с подрядчиком/Я"),
                           QStringLiteral(u"купить сервер/Oleg")}));
    EXPECT_FALSE(window->findChild<QObject*>("namingDialog")->property("visible").toBool());

    // "В задачи" keeps the assignee; "Убрать" and the row menu's "Убрать из задач" drop.
    ASSERT_TRUE(click("keep:0"));  // "позвонить", Анна's
    ASSERT_TRUE(waitUntil([&] { return tasksOf(folder, true) == QStringList{QStringLiteral(u"обед/")}; }));
    ASSERT_TRUE(click("drop:0"));
    ASSERT_TRUE(waitUntil([&] { return tasksOf(folder, true).isEmpty(); }));
    // The file is written on the edit thread; the panel follows once the write is back.
    EXPECT_TRUE(waitUntil([&] { return !shown("maybeToggle"); }));
    ASSERT_TRUE(click("task:1", 3));
    ASSERT_TRUE(click("removeItem"));
    ASSERT_TRUE(waitUntil([&] { return tasksOf(folder, false).size() == 3; }));
    EXPECT_EQ(tasksOf(folder, false),
              (QStringList{QStringLiteral(u"прислать отчёт по итогам квартала/Анна"), QStringLiteral(u"купить сервер/Oleg"),
                           QStringLiteral(u"позвонить/Анна")}));
    EXPECT_EQ(CallSummary::tryRead(folder)->removed, (std::vector<double>{35, 10}));
    const std::vector<CallLibrary::Edit> expected{{QStringLiteral(u"пришлю отчёт"), true},
                                                  {QStringLiteral(u"куплю сервер"), true},
                                                  {QStringLiteral(u"позвоню"), true},
                                                  {QStringLiteral(u"про обед"), false},
                                                  {QStringLiteral(u"созвонюсь"), false}};
    // The decisions are kept after the summary's file, on the edit thread.
    std::optional<std::vector<CallLibrary::Edit>> decisions;
    ASSERT_TRUE(waitUntil([&] {
        decisions = SpeakersKit::loadPrivate<std::vector<CallLibrary::Edit>>(CallLibrary::taskEditsURL());
        return decisions && decisions->size() >= expected.size();
    }));
    EXPECT_EQ(*decisions, expected);
    EXPECT_TRUE(pages.isEmpty());
    grab(*window);
}

// A failed summary shows its error; a question typed and entered gets its answer row.
TEST_F(ExtrasView, AFailedSummaryThenAQuestionAnswered) {
    StandInServer broken({StandInServer::content("not json")});
    StandInServer answering({StandInServer::content(R"({"answer": "Договорились закончить план к пятнице и созвониться в понедельник."})")},
                            StandInServer::Program::Sleeps, 3);
    const StandInSequence launches({&broken, &answering});
    EnvGuard helpersHere("ZELMOR_HELPERS", launches.helpersDir().toUtf8());
    const QString folder = makeCall("2026-03-01_10-00-00", planTalk());
    show(folder);
    ASSERT_TRUE(click("summaryButton"));
    ASSERT_TRUE(waitUntil([&] { return shown("summaryError"); }));
    EXPECT_EQ(text("summaryError"), extras->summaryError());
    EXPECT_FALSE(extras->summaryError().isEmpty());
    EXPECT_EQ(text("summaryButton"), QStringLiteral(u"Подвести итоги"));
    grab(*window);

    ASSERT_TRUE(click("questionField"));
    ASSERT_TRUE(waitUntil([&] { return item("questionField")->hasActiveFocus(); }));
    // The field grows with a long question.
    const qreal oneLine = item("questionField")->height();
    const QString asked = QStringLiteral("What did we agree on about the plan, the dates and who calls the contractor?");
    ASSERT_TRUE(type(asked));
    ASSERT_TRUE(waitUntil([&] { return extras->question() == asked; }));
    EXPECT_GT(item("questionField")->height(), 2 * oneLine);
    grab(*window);
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return extras->asking() || !extras->answers().empty(); }));
    if (extras->asking()) {
        EXPECT_TRUE(shown("askingProgress"));
        EXPECT_FALSE(item("questionField")->isEnabled());
        grab(*window);
    }
    ASSERT_TRUE(waitUntil([&] { return shown("answer:0"); }));
    EXPECT_EQ(text("questionField"), QString());
    EXPECT_FALSE(shown("askingProgress"));
    EXPECT_EQ(extras->answers().at(0).first, asked);
    EXPECT_TRUE(item("questionField")->isEnabled());
    grab(*window);
}

// A call too short to sum up: the click says why where an error would stand, and the button
// stays for a later try; the folder is left as it was.
TEST_F(ExtrasView, ACallTooShortSaysWhy) {
    const QString folder = makeCall("2026-03-01_10-00-00", {{1, 3, me, "Привет, слышно?"}, {4, 6, one, "Да, слышно хорошо."}});
    show(folder);
    ASSERT_TRUE(shown("summaryButton"));
    EXPECT_FALSE(shown("summaryError"));
    ASSERT_TRUE(click("summaryButton"));
    ASSERT_TRUE(waitUntil([&] { return shown("summaryError"); }));
    EXPECT_EQ(text("summaryError"), QStringLiteral(u"Итоги не подвести: в звонке меньше 40 слов."));
    EXPECT_EQ(text("summaryButton"), QStringLiteral(u"Подвести итоги"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_FALSE(QFile::exists(folder + "/summary.json"));
    grab(*window);
}

// Without the language model the button leads to the models page and no question can be asked.
TEST_F(ExtrasView, WithoutTheModelTheButtonOpensTheModelsPage) {
    dropLanguageModel();
    show(makeCall("2026-03-01_10-00-00", planTalk()), 360);
    EXPECT_EQ(text("summaryButton"), QStringLiteral(u"Скачать модель"));
    EXPECT_FALSE(item("questionField")->isEnabled());
    grab(*window);
    ASSERT_TRUE(click("summaryButton"));
    ASSERT_TRUE(waitUntil([&] { return pages == QStringList{"#models"}; }));

    // No panel: nothing shown.
    item(QStringLiteral("view"))->setProperty("extras", QVariant::fromValue<CallExtras*>(nullptr));
    EXPECT_FALSE(shown("extras"));
}
