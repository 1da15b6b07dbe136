// The island's history tab with the call row widgets, as the user meets them: renaming a call
// with Return, Escape and a click elsewhere (the title lands in meta.json), the preview after
// the pointer rests on a row, and none after an early exit.
#include "CallRecord.h"
#include "IslandTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace zelmor;
using namespace zelmor::test;

namespace {

class HistoryTabTest : public IslandTest {
protected:
    void SetUp() override {
        IslandTest::SetUp();
        if (IsSkipped()) return;
        first = makeCall(QStringLiteral("2026-03-02_09-30-00"), {{"duration_sec", 600}, {"title", "Планёрка"}});
        writeFile(first + QStringLiteral("/transcript.json"),
                  R"({"segments": [{"start": 0, "end": 2, "speaker": "Я", "text": "Привет"},
                                   {"start": 2, "end": 4, "speaker": "Анна", "text": "Привет"}]})");
        second = makeCall(QStringLiteral("2026-03-01_15-00-00"), {{"duration_sec", 90}, {"title", "Созвон с Анной"}});
        reload();
        model->openTranscript = [this](const CallRecord& call) { opened << call.id(); };
        showIsland();
        model->prompts().show(IslandPanel::history());
        awaitPanel();
    }
    QQuickItem* row(const QString& folder) { return item(qPrintable(QStringLiteral("row:") + QFileInfo(folder).fileName())); }
    QPoint centreOf(QQuickItem* i, double x = 0.5) {
        return screenPoint(i, QPointF(i->width() * x, i->height() / 2)).value_or(QPoint(-1, -1));
    }
    static QJsonObject meta(const QString& folder) {
        return QJsonDocument::fromJson(readFile(folder + QStringLiteral("/meta.json"))).object();
    }
    // Opens the row's menu and chooses "Переименовать"; the title's field then has the keyboard.
    void startRename(const QString& folder) {
        // The row is found again when the list made it anew while its place was read.
        QPoint at;
        ASSERT_TRUE(waitUntil([&] {
            QQuickItem* r = row(folder);
            if (!r || r->width() <= 0) return false;
            const std::optional<QPoint> p = screenPoint(r, QPointF(r->width() * 0.7, r->height() / 2));
            if (p) at = *p;
            return p.has_value();
        }));
        ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"}));
        QQuickItem* menuItem = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            menuItem = findItem(island->window().contentItem(), QStringLiteral("rename:") + QFileInfo(folder).fileName());
            return menuItem && menuItem->isVisible() && menuItem->width() > 0;
        }));
        ASSERT_TRUE(clickAt(centreOf(menuItem)));
        ASSERT_TRUE(waitUntil([&] { return panelState("renaming") == QFileInfo(folder).fileName(); }));
        ASSERT_TRUE(waitUntil([&] { return island->window().overlay()->hasFocus(); }));
    }
    QString panelState(const char* name) {
        QQuickItem* history = item("history");
        return history ? history->property(name).toString() : QStringLiteral("?");
    }
    QString first, second;
    QStringList opened;
};

TEST_F(HistoryTabTest, ReturnSavesTheNewTitleInMetaJson) {
    startRename(first);
    ASSERT_TRUE(xdotool({"type", "Retro"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(waitUntil([&] { return meta(first).value("title").toString() == QLatin1String("Retro"); }));
    EXPECT_TRUE(meta(first).value("titleByUser").toBool());
    EXPECT_EQ(panelState("renaming"), QString());
    // The list shows the new title once the model has its new call list.
    EXPECT_TRUE(waitUntil([&] {
        return row(first) && findItem(row(first), QStringLiteral("title"))->property("call").toMap().value("title") ==
                                 QLatin1String("Retro");
    }));
}

TEST_F(HistoryTabTest, EscapeEndsTheEditWithoutWriting) {
    const QByteArray before = readFile(first + QStringLiteral("/meta.json"));
    startRename(first);
    ASSERT_TRUE(xdotool({"type", "Nope"}));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitUntil([&] { return panelState("renaming").isEmpty(); }));
    EXPECT_EQ(readFile(first + QStringLiteral("/meta.json")), before);
    // Rows open again.
    ASSERT_TRUE(clickAt(centreOf(row(second), 0.7)));
    EXPECT_TRUE(waitUntil([&] { return opened == QStringList{QFileInfo(second).fileName()}; }));
}

TEST_F(HistoryTabTest, AClickElsewhereSavesAndOpensNothing) {
    startRename(second);
    ASSERT_TRUE(xdotool({"type", "Sync"}));
    // The other row: the click only ends the edit.
    ASSERT_TRUE(clickAt(centreOf(row(first), 0.7)));
    EXPECT_TRUE(waitUntil([&] { return meta(second).value("title").toString() == QLatin1String("Sync"); }));
    EXPECT_TRUE(meta(second).value("titleByUser").toBool());
    EXPECT_EQ(opened, QStringList());
    // An edit left unchanged writes nothing.
    const QByteArray before = readFile(first + QStringLiteral("/meta.json"));
    startRename(first);
    ASSERT_TRUE(clickAt(centreOf(item("search"))));
    ASSERT_TRUE(waitUntil([&] { return panelState("renaming").isEmpty(); }));
    EXPECT_EQ(readFile(first + QStringLiteral("/meta.json")), before);
}

// Another window taking the keyboard takes the focus from the title's field, and that ends no
// edit: the field stays open and nothing is written.
TEST_F(HistoryTabTest, AnotherWindowTakingTheKeyboardSavesNothing) {
    startRename(first);
    ASSERT_TRUE(xdotool({"type", "half"}));
    ASSERT_TRUE(waitUntil([&] { return island->window().isActive(); }));
    QWindow other;
    other.resize(200, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return other.isActive() && !island->window().isActive(); }, 20000));
    EXPECT_EQ(panelState("renaming"), QFileInfo(first).fileName());
    EXPECT_TRUE(findItem(row(first), QStringLiteral("title"))->property("editing").toBool());
    other.hide();
    EXPECT_EQ(meta(first).value("title").toString(), QStringLiteral(u"Планёрка"));
}

TEST_F(HistoryTabTest, AnOpenMenuTakesClicksBeyondTheCard) {
    ASSERT_TRUE(clickAt(centreOf(item("person"))));
    QQuickItem* anna = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (anna = item("person:Анна")) && anna->isVisible() && anna->width() > 0; }));
    // The menu hangs over the card's right edge; its part beyond the card takes the pointer too.
    const QRect card = sensitiveRect(island->layout().shapeSize(), 0, island->window().width());
    const QPoint beyond = screenPoint(anna, QPointF(anna->width() - 6, anna->height() / 2)).value_or(QPoint(-1, -1));
    const QPoint inWindow = beyond - global(QPoint(0, 0));
    ASSERT_GT(inWindow.x(), card.right());
    const auto shape = [&] {
        QRegion r;
        for (const QRect& rect : input()) r += rect;
        return r;
    };
    EXPECT_TRUE(shape().contains(inWindow));
    ASSERT_TRUE(clickAt(beyond));
    EXPECT_TRUE(waitUntil([&] { return panelState("person") == QStringLiteral(u"Анна"); }));
    // Closed, the menu leaves the input shape.
    EXPECT_TRUE(waitUntil([&] { return shape() == QRegion(sensitiveRect(island->layout().shapeSize(), 0, 760)); }));
    EXPECT_EQ(model->prompts().panel(), IslandPanel::history());
}

TEST_F(HistoryTabTest, APreviewOpensAfterThePointerRestsAndNotAfterAnEarlyExit) {
    QQuickItem* r = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (r = row(first)) && r->width() > 0; }));
    QQuickItem* preview = findItem(r, QStringLiteral("preview"));
    ASSERT_TRUE(preview);
    const QPoint on = centreOf(r, 0.7), off = desktopPoint();
    // In and out again at once, in one run of xdotool.
    ASSERT_TRUE(xdotool({"mousemove", QString::number(on.x()), QString::number(on.y()), "sleep", "0.1", "mousemove",
                         QString::number(off.x()), QString::number(off.y())}));
    waitUntil([] { return false; }, 1500);
    EXPECT_FALSE(preview->property("shown").toBool());
    // Resting on the row opens it; leaving closes it.
    ASSERT_TRUE(xdotool({"mousemove", QString::number(on.x()), QString::number(on.y())}));
    EXPECT_TRUE(waitUntil([&] { return preview->property("shown").toBool(); }));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(off.x()), QString::number(off.y())}));
    EXPECT_TRUE(waitUntil([&] { return !preview->property("shown").toBool(); }));
}

}  // namespace
