// A call whose every text is markup, as a calendar invite, a voice's name or the language model
// can make it, in each view that shows it: the island's history tab, the history window with the
// call page and its summary panel, the trash page and its dialog. No view fetches what the markup
// names, and every text is drawn as the characters it holds.
#include "AppModel.h"
#include "CallPage.h"
#include "CoreTestSupport.h"
#include "HistoryWindow.h"
#include "IslandController.h"
#include "IslandLayout.h"
#include "IslandView.h"
#include "IslandWindow.h"
#include "QuickSupport.h"
#include "SettingsPages.h"
#include "SpeakersKit.h"
#include "TestSupport.h"
#include "TranscriptWindowController.h"
#include "TrashPage.h"

#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocumentFragment>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// A text item that holds the marker: what it holds, and whether it was drawn as those characters.
struct Drawn {
    QString text;
    bool asWritten = false;
    QString how;  // the widths drawn and expected
};

// Laid out as plain characters, a line is as wide as their advance in its font; markup taken
// as such (tags gone, an image in their place, entities decoded) is not.
Drawn drawnText(QQuickItem* item, const QString& shown) {
    const QFont font = item->property("font").value<QFont>();
    const qreal padding = item->property("leftPadding").toReal() + item->property("rightPadding").toReal();
    qreal widest = 0;
    for (const QString& line : shown.split(QLatin1Char('\n')))
        widest = std::max(widest, QFontMetricsF(font).horizontalAdvance(line));
    return {shown, std::abs(item->implicitWidth() - padding - widest) < 4,
            QStringLiteral("%1 wide, %2 as written").arg(item->implicitWidth() - padding).arg(widest)};
}

// Every shown text item under `item` whose text holds `marker`. A text set in the view's own
// markup (a name in colour) holds the marker escaped, and shows what its markup stands for.
void collect(QQuickItem* item, const QString& marker, QList<Drawn>& out) {
    if (!item->isVisible()) return;
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
        const QString text = item->property("text").toString();
        if (text.contains(marker)) {
            const bool styled = item->property("textFormat").toInt() == 4;  // Text.StyledText
            const QString shown = styled ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
            out.append(drawnText(item, shown));
        }
    }
    for (QQuickItem* child : item->childItems()) collect(child, marker, out);
}

// An object of that name held by one of the items under `item` (a menu is no item itself).
QObject* objectNamed(QQuickItem* item, const QString& name) {
    if (QObject* held = item->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return held;
    for (QQuickItem* child : item->childItems())
        if (QObject* found = objectNamed(child, name)) return found;
    return nullptr;
}

// The root of every item of the window, popups and dialogs included.
QQuickItem* topOf(QQuickWindow& window) {
    QQuickItem* top = window.contentItem();
    while (top->parentItem()) top = top->parentItem();
    return top;
}

class MarkupViewsTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
        marker = listener.url(QString());
        name = markup("name");
        folder = makeCall(id, {{"duration_sec", 120},
                               {"title", markup("title").toStdString()},
                               {"summary", markup("line").toStdString()},
                               {"attendees", {name.toStdString()}}});
        nlohmann::json segments = nlohmann::json::array();
        const QString speakers[] = {QStringLiteral(u"Я"), QStringLiteral(u"Собеседник 1"), name, QStringLiteral(u"Собеседник 2")};
        for (int i = 0; i < 8; ++i)
            segments.push_back({{"start", i * 5.0}, {"end", i * 5.0 + 4}, {"speaker", speakers[i % 4].toStdString()},
                                {"text", markup(QStringLiteral("turn%1").arg(i)).toStdString()}});
        writeFile(folder + "/transcript.json", QByteArray::fromStdString(nlohmann::json{{"segments", segments}}.dump()));
        const nlohmann::json task = {{"who", name.toStdString()},          {"what", markup("what").toStdString()},
                                     {"due", markup("due").toStdString()}, {"quote", markup("quote").toStdString()},
                                     {"at", 5},                            {"confidence", 0.9}};
        const nlohmann::json summary = {{"title", markup("title").toStdString()},
                                        {"line", markup("line").toStdString()},
                                        {"summary", {markup("point").toStdString()}},
                                        {"tasks", {task}},
                                        {"maybe", nlohmann::json::array()},
                                        {"removed", nlohmann::json::array()}};
        writeFile(folder + "/summary.json", QByteArray::fromStdString(summary.dump()));
        // The voice library's guess for the unnamed second speaker: the page's suggestion card.
        Report report;
        Voice voice;
        voice.embedding = {1, 0};
        voice.seconds = 40;
        voice.guess = markup("guess");
        report.speakers = {{QStringLiteral(u"Собеседник 2"), voice}};
        SpeakersKit::savePrivate(report, folder + "/speakers.json");
        make();
        startModel();
    }
    void TearDown() override {
        island.reset();
        history.reset();
        ModelTest::TearDown();
    }

    // Every kind of markup a view could act on, the images at the listener (a styled text takes
    // only one whose source is quoted).
    QString markup(const QString& tag) const {
        return QStringLiteral(u"<img src=%1%2.png><img src=\"%1%2.png\"><a href=\"file:///etc/passwd\">ссылка</a> <b>жирно</b> "
                              "&amp; a<b")
            .arg(marker, tag);
    }
    // The same within the longest name one may type.
    QString shortMarkup(const QString& tag) const {
        return QStringLiteral(u"<img src=\"%1%2.png\"><b>ж</b> &amp; a<b").arg(marker, tag);
    }
    // Each text holding `part` is among the drawn ones of the window, and every drawn one shows its
    // characters. A view fills in as its data arrives, so the texts are read until every part is
    // there (or the wait ends, and the missing ones are told).
    void expectAsWritten(QQuickWindow& window, const QStringList& parts) {
        QList<Drawn> texts;
        const auto shows = [&](const QString& part) {
            return std::any_of(texts.begin(), texts.end(), [&](const Drawn& d) { return d.text.contains(part); });
        };
        waitUntil([&] {
            texts.clear();
            if (!waitDrawn(window)) return false;
            collect(topOf(window), marker, texts);
            return std::all_of(parts.begin(), parts.end(), shows);
        });
        for (const QString& part : parts) EXPECT_TRUE(shows(part)) << "no text shows " << part.toStdString();
        for (const Drawn& d : texts) EXPECT_TRUE(d.asWritten) << "drawn as markup (" << d.how.toStdString() << "): " << d.text.toStdString();
    }
    // No request reached the listener; a probe shows that the engine of `window` fetches nothing.
    void expectNothingFetched(QObject* view) {
        QQmlEngine* engine = qmlEngine(view);
        ASSERT_TRUE(engine);
        QQmlComponent probe(engine);
        probe.setData(QStringLiteral("import QtQuick\nImage { source: \"%1\" }").arg(listener.url("probe.png")).toUtf8(),
                      QUrl(QStringLiteral("qrc:/test/Probe.qml")));
        std::unique_ptr<QObject> image(probe.create());
        ASSERT_TRUE(image) << probe.errorString().toStdString();
        EXPECT_TRUE(waitUntil([&] { return image->property("status").toInt() == 3 || listener.connections() > 0; }));
        ASSERT_TRUE(listener.settle());
        EXPECT_EQ(listener.connections(), 0) << listener.received().toStdString();
    }

    RequestListener listener;
    QString marker, name, folder;
    const QString id = QStringLiteral("2026-03-10_14-00-00");
    std::unique_ptr<IslandController> island;
    std::unique_ptr<TranscriptWindowController> history;
};

}  // namespace

TEST_F(MarkupViewsTest, TheIslandsHistoryTab) {
    island = std::make_unique<IslandController>(*model);
    ASSERT_TRUE(waitDrawn(island->window()));
    model->prompts().show(IslandPanel::history());
    ASSERT_TRUE(waitUntil([&] { return findShown(island->window().contentItem(), QStringLiteral("row:") + id); }));
    // Once the spring has brought the panel to its measured size.
    ASSERT_TRUE(waitUntil([&] {
        const QSizeF target = island->layout().shapeSize();
        return target.width() == 600 && island->view().drawn().rect.size() == target;
    }));
    grab(island->window());
    expectAsWritten(island->window(), {markup("title"), markup("line")});
    expectNothingFetched(island->root());
}

TEST_F(MarkupViewsTest, TheHistoryWindowTheCallPageAndItsSummaryPanel) {
    history = makeHistoryWindow(*model);
    history->show(id);
    ASSERT_TRUE(history->window() && waitDrawn(*history->window()));
    QQuickWindow& window = *history->window();
    if (!history->root()->showExtras()) history->root()->toggleExtras();
    ASSERT_TRUE(waitUntil([&] { return findShown(window.contentItem(), QStringLiteral("callTitle")); }));
    ASSERT_TRUE(waitUntil([&] { return history->callPage() && history->callPage()->turnCount() == 8; }));
    // An edit to undo: its banner names the new name.
    history->callPage()->commitRename(QStringLiteral(u"Собеседник 1"), shortMarkup("rename"));
    ASSERT_TRUE(waitUntil([&] { return findShown(window.contentItem(), QStringLiteral("undoBanner")); }));
    ASSERT_TRUE(waitUntil([&] { return findShown(window.contentItem(), QStringLiteral("inspector")); }));
    ASSERT_TRUE(waitUntil([&] { return findShown(window.contentItem(), QStringLiteral("cardTitle")); }));
    grab(window);
    expectAsWritten(window, {markup("title"), markup("line"), markup("name"), shortMarkup("rename"), markup("turn0"),
                                    markup("point"), markup("what"), markup("due"), markup("quote"), markup("guess")});

    // A speaker's menu offers the others by name.
    QObject* menu = objectNamed(topOf(window), QStringLiteral("speakerMenu"));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(QMetaObject::invokeMethod(menu, "openFor", Q_ARG(QVariant, QStringLiteral(u"Собеседник 2")),
                                          Q_ARG(QVariant, QVariant())));
    QObject* merges = menu->findChild<QObject*>(QStringLiteral("mergeMenu"));
    ASSERT_TRUE(merges && QMetaObject::invokeMethod(merges, "open"));
    ASSERT_TRUE(waitUntil([&] { return findShown(topOf(window), QStringLiteral("merge:") + name); }));
    grab(window);
    expectAsWritten(window, {markup("name")});
    expectNothingFetched(&window);
}

TEST_F(MarkupViewsTest, TheTrashPageAndItsDialog) {
    reload();
    model->deleteCall(listed(id));
    await([&] { return !model->trash().empty(); }, "the trash list");
    history = makeHistoryWindow(*model);
    history->show(QStringLiteral("#trash"));
    ASSERT_TRUE(history->window() && waitDrawn(*history->window()));
    QQuickWindow& window = *history->window();
    ASSERT_TRUE(waitUntil([&] { return findShown(window.contentItem(), QStringLiteral("trash:") + id); }));
    auto* pages = history->findChild<SettingsPages*>();
    ASSERT_TRUE(pages);
    TrashPage* trash = pages->trash();
    trash->askErase(id);
    ASSERT_TRUE(waitUntil([&] { return findShown(topOf(window), QStringLiteral("confirm")); }));
    grab(window);
    expectAsWritten(window, {markup("title"), QStringLiteral(u"Удалить «") + markup("title") + QStringLiteral(u"» навсегда?")});
    expectNothingFetched(&window);
}

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
