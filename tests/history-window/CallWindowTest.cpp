// The call page in the history window on the test display, driven as its user drives it: xdotool
// clicks and keys on a real call folder, its tracks played through the private sound server.
#include "AppModel.h"
#include "CallLibrary.h"
#include "CallExtras.h"
#include "CallPage.h"
#include "CallRecord.h"
#include "OutsideText.h"
#include "CallTrash.h"
#include "CoreTestSupport.h"
#include "FileLock.h"
#include "KeyboardSupport.h"
#include "NameHints.h"
#include "Paths.h"
#include "Palette.h"
#include "PlayerBar.h"
#include "QuickSupport.h"
#include "SpeakersKit.h"
#include "TestSupport.h"
#include "TextHelpers.h"
#include "HistoryWindow.h"
#include "TranscriptWindowController.h"
#include "VoiceLockHolder.h"
#include "TrashedCall.h"
#include "WindowTestSupport.h"
#include "WhisperModel.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QMutex>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// The warnings of the call page's and the sidebar's views (script errors among them) while it lives.
class QmlWarnings {
public:
    QmlWarnings() {
        QMutexLocker lock(&mutex());
        previous() = qInstallMessageHandler(&record);
    }
    ~QmlWarnings() {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(previous());
    }
    static QStringList taken() {
        QMutexLocker lock(&mutex());
        return std::exchange(list(), {});
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        {
            QMutexLocker lock(&mutex());
            if (type != QtDebugMsg && type != QtInfoMsg && ours(text)) list() << text;
        }
        if (previous()) previous()(type, context, text);
    }
    // The call page's views and the sidebar's.
    static bool ours(const QString& text) {
        return text.contains(QStringLiteral("/Zelmor/Call/")) || text.contains(QStringLiteral("/Sidebar.qml"));
    }
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static QStringList& list() {
        static QStringList l;
        return l;
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler h = nullptr;
        return h;
    }
};

const QString me = QStringLiteral(u"Я");
const QString one = QStringLiteral(u"Собеседник 1");
const QString two = QStringLiteral(u"Собеседник 2");
constexpr int turnCount = 30;  // 5 s apart, 4 s long, speakers in turn: none merge
constexpr double length = 150;

// The voice library's guess (at first "Борис" for the second speaker) for the call in `folder`.
void writeGuess(const QString& folder, std::vector<Segment> segments = {}, const QString& label = two,
                const QString& name = QStringLiteral(u"Борис")) {
    Report report;
    report.segments = std::move(segments);
    Voice voice;
    voice.embedding = {1, 0};
    voice.seconds = 40;
    voice.guess = name;
    report.speakers = {{label, voice}};
    SpeakersKit::savePrivate(report, folder + "/speakers.json");
}

// The analysis' hint that the first speaker is "Пётр".
void writeHint(const QString& folder) {
    NameHints hints;
    hints.hints = {NameHint{one, QStringLiteral(u"Пётр"), QStringLiteral(u"Реплика номер 1")}};
    hints.save(folder);
}

class CallWindowTest : public HistoryWindowTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
        // Where the last test left the pointer, the new window would open under it, hovered.
        ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
        folder = makeCall("2026-03-10_14-00-00", {{"duration_sec", length},
                                                  {"title", "Планёрка"},
                                                  {"app", "Zoom"},
                                                  {"attendees", {"Анна", "Пётр"}}});
        nlohmann::json segments = nlohmann::json::array();
        QString md;
        for (int i = 0; i < turnCount; ++i) {
            const QString speaker = i % 3 == 0 ? me : i % 3 == 1 ? one : two;
            const QString text = QStringLiteral(u"Реплика номер %1 о плане работ на неделю.").arg(i);
            segments.push_back({{"start", i * 5.0}, {"end", i * 5.0 + 4}, {"speaker", speaker.toStdString()},
                                {"text", text.toStdString()}});
            md += speaker + QStringLiteral(": ") + text + QLatin1Char('\n');
        }
        writeFile(folder + "/transcript.json", QByteArray::fromStdString(nlohmann::json{{"segments", segments}}.dump()));
        writeFile(folder + "/transcript.md", md.toUtf8());
        for (const char* track : {"me", "them"}) {
            const ProcessResult made = runProcess("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                             QStringLiteral("sine=frequency=440:duration=%1").arg(length),
                                                             "-c:a", "aac", folder + "/" + track + ".m4a"});
            ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        }
        bare = makeCall("2026-03-09_10-00-00", {{"duration_sec", 30}, {"title", "Без звука"}});
        if (withLongCall) makeLongCall();
        if (withLanguageModel) {
            // Installed as the store counts it: a file of the catalogue's size.
            WhisperModel llm;
            llm.id = QStringLiteral("llm.gguf");
            llm.title = QStringLiteral("LLM");
            llm.bytes = 1500;
            languageModels = {llm};
            QDir().mkpath(scratch.filePath("models"));
            writeFile(scratch.filePath("models/llm.gguf"), QByteArray(llm.bytes, 'x'));
        }
        make();
        startModel();
        controller = makeHistoryWindow(*model);
    }

    // Shown and holding the keyboard.
    QQuickWindow& openActive(const std::optional<QString>& id) {
        QQuickWindow* w = &open(id);
        w->requestActivate();
        if (!waitUntil([&] { return w->isActive(); }, 20000)) throw std::runtime_error("the window took no keyboard");
        return *w;
    }
    // Where the window manager leaves it: on a small screen the window is fitted again once its
    // frame is known, and a point worked out before that move misses.
    static bool placed(QQuickWindow& w) {
        return waitUntil([&] {
            const QScreen* screen = w.screen();
            return screen && !w.frameMargins().isNull() && screen->availableGeometry().contains(w.frameGeometry());
        }) && waitDrawn(w);
    }
    QQuickItem* item(const QString& name, QQuickItem* under = nullptr) const {
        return findShown(under ? under : controller->window()->contentItem(), name);
    }
    // The point of the screen, through where the window is at this moment.
    static QPoint at(QQuickItem* i, QPointF local) { return screenPoint(i, local).value_or(QPoint(-1, -1)); }
    // Where the item is once the window has drawn what it last laid out.
    bool click(QQuickItem* i, int button = 1) {
        return i && waitDrawn(*controller->window()) && clickItem(i, std::nullopt, button);
    }
    bool click(const QString& name, int button = 1) { return click(item(name), button); }
    bool shown(const QString& name) { return waitUntil([&] { return item(name) != nullptr; }, 20000); }
    QString id(const QString& path) const { return QFileInfo(path).fileName(); }
    CallPage* page() const { return controller->callPage(); }
    // The page's edits and reads under way have ended: the files an edit wrote show on the page
    // only then.
    bool settled() const {
        return waitUntil([&] { return page() && page()->idle(); });
    }
    // The chip's name field, opened from its edit button's menu, with the keyboard in it.
    bool openNameField(const QString& label) {
        return click(item("editButton", item("chip:" + label))) && shown("speakerRename") && click("speakerRename") &&
               waitUntil([&] {
                   QQuickItem* field = item("nameField");
                   return field && field->hasActiveFocus();
               });
    }
    // The text of the tooltip on screen, or none: the attached tooltips share one, which belongs
    // to the engine; those of names and titles belong to their item and draw their text as
    // written (one that would read markup answers as such).
    QString tooltip() const {
        QObject* tip = shownTip();
        if (!tip) return QString();
        const auto* shown = tip->property("contentItem").value<QQuickItem*>();
        if (!shown || shown->property("textFormat").toInt() != 0) return QStringLiteral("(read as markup)");
        return tip->property("text").toString();
    }
    // The tooltip on screen, or none.
    QObject* shownTip() const {
        QQuickItem* content = controller->window()->contentItem();
        QList<QObject*> tips = qmlEngine(content->childItems().value(0))->findChildren<QObject*>();
        // Through the visual tree: a delegate's objects have no object parent to find them by.
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            for (QObject* child : item->children())
                if (child->inherits("QQuickToolTip")) tips.append(child);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(content);
        for (QObject* o : tips)
            if (o->inherits("QQuickToolTip") && o->property("visible").toBool() && o->property("opacity").toReal() == 1) return o;
        return nullptr;
    }

    // A call of 2,500 turns over almost three hours, five speakers by turns, bubbles of one to nine
    // sentences: rows of many heights.
    void makeLongCall() {
        longCall = makeCall("2026-03-08_09-00-00", {{"duration_sec", longLength}, {"title", "Длинный звонок"}});
        const QStringList speakers{me, one, two, QStringLiteral(u"Собеседник 3"), QStringLiteral(u"Собеседник 4")};
        nlohmann::json segments = nlohmann::json::array();
        for (int i = 0; i < longTurns; ++i) {
            QString text;
            for (int k = 0; k <= (i * 7) % 9; ++k) text += QStringLiteral(u"Предложение %1 реплики %2 о сроках и планах. ").arg(k).arg(i);
            segments.push_back({{"start", i * 4.0}, {"end", i * 4.0 + 3}, {"speaker", speakers[i % 5].toStdString()},
                                {"text", text.trimmed().toStdString()}});
        }
        writeFile(longCall + "/transcript.json", QByteArray::fromStdString(nlohmann::json{{"segments", segments}}.dump()));
        for (const char* track : {"me", "them"}) {
            const ProcessResult made =
                runProcess("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t",
                                      QString::number(longLength), "-c:a", "aac", "-b:a", "8k", longCall + "/" + track + ".m4a"});
            ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        }
    }
    // The active row in the middle of the list, as far as the list's ends allow.
    bool centred(int turnId) {
        QQuickItem* list = item("turns");
        QQuickItem* row = item(QStringLiteral("turn:%1").arg(turnId));
        if (!list || !row || !row->property("active").toBool()) return false;
        const double middle = row->mapToItem(list, QPointF(0, row->height() / 2)).y();
        return std::abs(middle - list->height() / 2) < 2;
    }

    static constexpr int longTurns = 2500;
    static constexpr double longLength = longTurns * 4.0;
    bool withLongCall = false;
    bool withLanguageModel = false;
    QString folder, bare, longCall;
};

class LongCallWindowTest : public CallWindowTest {
protected:
    void SetUp() override {
        withLongCall = true;
        CallWindowTest::SetUp();
    }
};

// With a language model installed, so that the summary panel offers «Подвести итоги».
class SummaryWindowTest : public CallWindowTest {
protected:
    void SetUp() override {
        withLanguageModel = true;
        CallWindowTest::SetUp();
    }
    // A copy of the call with the transcript of `phrases` (as the transcriber writes it), listed.
    QString copyCall(const QString& name, const std::vector<QString>& texts = {}) {
        const QString copy = makeCall(name, {{"duration_sec", length}, {"title", "Копия"}});
        if (texts.empty()) {
            QFile::copy(folder + "/transcript.json", copy + "/transcript.json");
            QFile::copy(folder + "/transcript.md", copy + "/transcript.md");
        } else {
            writeTranscript(copy, texts);
        }
        reload();
        listed(id(copy));
        return copy;
    }
    // Replaces the transcript as a writer does: a new file renamed over the old one.
    static void writeTranscript(const QString& call, const std::vector<QString>& texts) {
        nlohmann::json segments = nlohmann::json::array();
        QString md;
        for (size_t i = 0; i < texts.size(); ++i) {
            const QString speaker = i % 2 ? one : me;
            segments.push_back({{"start", i * 5.0}, {"end", i * 5.0 + 4}, {"speaker", speaker.toStdString()},
                                {"text", texts[i].toStdString()}});
            md += QStringLiteral("**[00:%1] ").arg(i * 5, 2, 10, QLatin1Char('0')) + speaker + QStringLiteral(":** ") + texts[i] + "\n\n";
        }
        for (const auto& [name, bytes] : {std::pair{QStringLiteral("transcript.json"),
                                                    QByteArray::fromStdString(nlohmann::json{{"segments", segments}}.dump())},
                                          std::pair{QStringLiteral("transcript.md"), md.toUtf8()}}) {
            writeFile(call + "/" + name + ".new", bytes);
            QFile::remove(call + "/" + name);
            QFile::rename(call + "/" + name + ".new", call + "/" + name);
        }
    }
    QString summaryButtonText() {
        QQuickItem* button = item("summaryButton");
        return button ? button->property("text").toString() : QString();
    }
    QString summaryErrorText() {
        QQuickItem* line = item("summaryError");
        return line ? line->property("text").toString() : QString();
    }
};

}  // namespace

// Selecting a call shows its page; a speaker renamed through the chip's field, then the undo
// banner brings every file back.
TEST_F(CallWindowTest, RenameThroughTheChipAndUndoThroughTheBanner) {
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("chip:" + one));
    EXPECT_EQ(item("callTitle")->property("text").toString(), QStringLiteral(u"Планёрка"));
    EXPECT_TRUE(item("callSubtitle")->property("text").toString().contains(QStringLiteral(u" · Zoom · ")));
    const std::vector<QByteArray> before{readFile(folder + "/transcript.json"), readFile(folder + "/transcript.md")};

    ASSERT_TRUE(click(item("editButton", item("chip:" + one))));
    ASSERT_TRUE(shown("speakerRename"));
    grab(window);
    ASSERT_TRUE(click("speakerRename"));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* field = item("nameField");
        return field && field->hasActiveFocus();
    }));
    EXPECT_EQ(item("nameField")->property("placeholder").toString(), QStringLiteral(u"Как зовут Говорящий 1?"));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Anna"}));
    ASSERT_TRUE(waitUntil([&] { return item("nameField")->property("text").toString() == QStringLiteral(u"Anna"); }));
    grab(window);
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return readFile(folder + "/transcript.json").contains("Anna"); }));
    ASSERT_TRUE(shown("undoBanner"));
    EXPECT_EQ(page()->undoText(), QStringLiteral(u"Говорящий 1 теперь Anna"));
    ASSERT_TRUE(shown(QStringLiteral(u"chip:Anna")));
    EXPECT_FALSE(item("nameField"));
    grab(window);

    ASSERT_TRUE(click("undoButton"));
    ASSERT_TRUE(waitUntil([&] { return !item("undoBanner"); }));
    EXPECT_EQ(readFile(folder + "/transcript.json"), before[0]);
    EXPECT_EQ(readFile(folder + "/transcript.md"), before[1]);
    EXPECT_TRUE(shown("chip:" + one));
}

// "Это сказал…" of a turn's menu gives it to the chosen speaker.
TEST_F(CallWindowTest, ReassignATurnThroughItsMenu) {
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("turn:1"));
    ASSERT_TRUE(click(item("bubble", item("turn:1")), 3));
    ASSERT_TRUE(shown("reassignItem"));
    ASSERT_TRUE(click("reassignItem"));
    ASSERT_TRUE(shown("reassign:" + two));
    EXPECT_FALSE(item("reassign:" + one));  // never the turn's own speaker
    EXPECT_TRUE(item("reassign:" + me));
    grab(window);
    ASSERT_TRUE(click("reassign:" + two));
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<Turn> turns = CallLibrary::turns(folder);
        return turns.size() > 1 && turns[1].start == 5 && turns[1].speaker == two;
    }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(page()->undoText(), QStringLiteral(u"Реплика 00:05: теперь Говорящий 2"));
    // The turn joined its new speaker's next turn, as the library rebuilds them.
    ASSERT_TRUE(waitUntil([&] { return page()->turnCount() == turnCount - 1; }));
}

// Playback outlines the turn being played; a click on the timeline moves there and the list
// centres that turn, then follows as playback goes on. The timeline is in the speakers' colours.
TEST_F(CallWindowTest, PlaybackFollowsTheActiveTurnAndASeekCentresIt) {
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->duration() > length - 1; }, 30000));
    QQuickItem* timeline = item("timeline");
    ASSERT_TRUE(timeline);

    // Each turn's bar in its speaker's colour.
    const QImage picture = grab(window);
    const QVariantList bars = page()->timelineBars(timeline->width());
    ASSERT_EQ(bars.size(), turnCount);
    const QHash<QString, AdaptiveColor> colors = speakerColors(page()->speakers());
    for (int i : {0, 1, 2}) {
        const QVariantMap bar = bars[i].toMap();
        const QPointF centre(bar["x"].toDouble() + bar["width"].toDouble() / 2, timeline->height() / 2);
        const QPoint p = (timeline->mapToScene(centre) * window.devicePixelRatio()).toPoint();
        const QColor want = colors.value(bar["speaker"].toString()).dark;
        const QColor got = picture.pixelColor(p);
        EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) + std::abs(got.blue() - want.blue()), 12)
            << i << ": " << got.name().toStdString() << " for " << want.name().toStdString();
    }

    // Nothing outlined while paused at 0.
    EXPECT_EQ(page()->activeTurnId(), -1);
    ASSERT_TRUE(click("playButton"));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->playing() && page()->activeTurnId() == 0; }));

    const double target = 77.5;  // in the 16th turn, at 75 s
    ASSERT_TRUE(clickItem(timeline, QPointF(timeline->width() * target / length, timeline->height() / 2)));
    ASSERT_TRUE(waitUntil([&] { return page()->activeTurnId() == 15; }));
    QQuickItem* list = item("turns");
    ASSERT_TRUE(list);
    const auto centred = [&](int turnId) {
        QQuickItem* row = item(QStringLiteral("turn:%1").arg(turnId));
        if (!row || !row->property("active").toBool()) return false;
        const double middle = row->mapToItem(list, QPointF(0, row->height() / 2)).y();
        return std::abs(middle - list->height() / 2) < 2;
    };
    EXPECT_TRUE(waitUntil([&] { return centred(15); }));
    grab(window);
    // Playback goes on into the next turn, which is centred in its turn.
    ASSERT_TRUE(waitUntil([&] { return page()->activeTurnId() == 16; }, 20000));
    EXPECT_TRUE(waitUntil([&] { return centred(16); }));
    EXPECT_FALSE(item("turn:15")->property("active").toBool());
    ASSERT_TRUE(click("playButton"));
    EXPECT_TRUE(waitUntil([&] { return !page()->player()->playing(); }));
}

// The white playhead where the grabbed window draws it, against where the time puts it: paused at
// the start, while playing, after a click on the timeline, after a click on a turn, at the end and
// after the window was resized.
TEST_F(CallWindowTest, ThePlayheadIsDrawnAtThePlayersTime) {
    const QmlWarnings warnings;
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->duration() > length - 1; }, 30000));
    // On a small screen the window is fitted again once its frame is known: clicks go after that.
    ASSERT_TRUE(waitUntil([&] { return window.screen()->availableGeometry().contains(window.frameGeometry()); }));
    QQuickItem* timeline = item("timeline");
    ASSERT_TRUE(timeline);
    const auto scene = [&] { return timeline->mapRectToScene(QRectF(0, 0, timeline->width(), timeline->height())); };
    // Grabs the window and reads the head's left edge in the timeline's points from its pixels: in
    // a row 7 points above the middle only the 20-point head is drawn, the track and the turns'
    // bars are 6 high. Beside it, where the time read at the grab puts it.
    struct Reading {
        double drawn = -1, wanted = 0, time = 0;
    };
    const auto read = [&] {
        Reading r;
        r.time = page()->player()->time();
        r.wanted = PlayerBar::layout({}, page()->player()->duration(), r.time, timeline->width()).playhead;
        const QImage picture = window.grabWindow().convertToFormat(QImage::Format_ARGB32);
        const double ratio = window.devicePixelRatio();
        const QRectF box = scene();
        const int y = int((box.center().y() - 7) * ratio);
        for (int x = int(box.left() * ratio); x < int(std::ceil(box.right() * ratio)); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (std::min({c.red(), c.green(), c.blue()}) > 200) {
                r.drawn = x / ratio - box.left();
                break;
            }
        }
        return r;
    };
    // Half a pixel of rounding either way, and the grabbed frame is at most one step of the time
    // behind it (the player publishes ten a second).
    const auto where = [&](const Reading& r) {
        return QStringLiteral("drawn at %1, the time %2 s puts it at %3 of %4")
            .arg(r.drawn)
            .arg(r.time)
            .arg(r.wanted)
            .arg(timeline->width())
            .toStdString();
    };
    const auto drawnAtTheTime = [&](double atLeast) {
        Reading r;
        const bool ok = waitUntil([&] {
            r = read();
            const double step = PlayerBar::scale(page()->player()->duration(), timeline->width()) * 0.1;
            return r.drawn >= atLeast && r.drawn >= r.wanted - 1 - step && r.drawn <= r.wanted + 1;
        }, 10000);
        EXPECT_TRUE(ok) << where(r);
        return r;
    };

    // Paused at the start: at the left end.
    drawnAtTheTime(0);
    EXPECT_NEAR(read().drawn, 0, 1);

    // Playing, it moves with the time.
    ASSERT_TRUE(click("playButton"));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->time() > 3; }, 20000));
    const Reading playing = drawnAtTheTime(1);
    ASSERT_TRUE(waitUntil([&] { return page()->player()->time() > playing.time + 2; }, 20000));
    EXPECT_GT(drawnAtTheTime(1).drawn, playing.drawn) << "the head stood still";
    grab(window);

    // A click on the timeline.
    ASSERT_TRUE(clickAt(at(timeline, QPointF(timeline->width() * 0.6, timeline->height() / 2))));
    ASSERT_TRUE(waitUntil([&] { return std::abs(page()->player()->time() - 0.6 * length) < 5; }));
    drawnAtTheTime(timeline->width() * 0.55);
    grab(window);

    // A click on a turn on screen, two before the one being played: its start.
    ASSERT_TRUE(click("playButton"));
    ASSERT_TRUE(waitUntil([&] { return !page()->player()->playing(); }));
    const QString turn = QStringLiteral("turn:%1").arg(page()->activeTurnId() - 2);
    const double start = (page()->activeTurnId() - 2) * 5.0;
    ASSERT_TRUE(shown(turn));
    const auto atTheTurn = [&] {
        return click(item("bubble", item(turn))) &&
               waitUntil([&] { return std::abs(page()->player()->time() - start) < 0.2; });
    };
    ASSERT_TRUE(atTheTurn());
    EXPECT_NEAR(drawnAtTheTime(1).drawn, timeline->width() * start / page()->player()->duration(), 1);

    // A narrower window: the timeline shrinks, the head keeps to the time.
    const double wide = timeline->width();
    const int width = window.width();
    window.resize(window.minimumWidth(), window.height());
    ASSERT_TRUE(waitUntil([&] { return timeline->width() < wide - 50; }));
    EXPECT_NEAR(drawnAtTheTime(1).drawn, timeline->width() * start / page()->player()->duration(), 1);
    window.resize(width, window.height());
    ASSERT_TRUE(waitUntil([&] { return timeline->width() == wide; }));
    EXPECT_NEAR(drawnAtTheTime(1).drawn, timeline->width() * start / page()->player()->duration(), 1);

    // At the end: flush with the right end.
    ASSERT_TRUE(clickAt(at(timeline, QPointF(timeline->width() - 1, timeline->height() / 2))));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->time() > page()->player()->duration() - 2; }));
    EXPECT_NEAR(drawnAtTheTime(timeline->width() - 10).drawn, timeline->width() - PlayerBar::playheadWidth, 1);

    EXPECT_EQ(QmlWarnings::taken(), QStringList());
}

// On a long call every seek centres the turn being played: clicks far apart on the timeline,
// back and forth, and "Послушать" on the guess card.
TEST_F(LongCallWindowTest, EverySeekCentresTheActiveTurn) {
    writeGuess(longCall);

    QQuickWindow& window = openActive(id(longCall));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->duration() > longLength - 1; }, 60000));
    ASSERT_EQ(page()->turnCount(), longTurns);
    QQuickItem* timeline = item("timeline");
    ASSERT_TRUE(timeline);
    for (const double fraction : {0.37, 0.81, 0.12, 0.55, 0.56, 0.3}) {
        SCOPED_TRACE(fraction);
        ASSERT_TRUE(clickItem(timeline, QPointF(timeline->width() * fraction, timeline->height() / 2)));
        const int expected = int(page()->player()->time() / 4);
        ASSERT_TRUE(waitUntil([&] { return std::abs(page()->player()->time() - fraction * longLength) < 60; }))
            << "at " << page()->player()->time() << " s of " << page()->player()->duration();
        EXPECT_EQ(page()->activeTurnId(), int(page()->player()->time() / 4)) << expected;
        EXPECT_TRUE(waitUntil([&] { return centred(page()->activeTurnId()); }, 10000))
            << "turn " << page()->activeTurnId() << " of " << longTurns;
    }
    grab(window);
    // A position request inside the turn being played, after the list was scrolled away from it.
    QQuickItem* list = item("turns");
    const int active = page()->activeTurnId();
    ASSERT_TRUE(xdotool({"mousemove", QString::number(at(list, {list->width() / 2, list->height() / 2}).x()),
                         QString::number(at(list, {list->width() / 2, list->height() / 2}).y())}));
    ASSERT_TRUE(xdotool({"click", "--repeat", "15", "--delay", "20", "4"}));
    ASSERT_TRUE(waitUntil([&] { return !list->property("moving").toBool() && !centred(active); }));
    // As the summary panel asks for a moment of the call: a pixel of the timeline spans turns.
    controller->selection()->setSeek(active * 4.0 + 1);
    EXPECT_TRUE(waitUntil([&] { return page()->activeTurnId() == active && centred(active); }, 10000));

    ASSERT_TRUE(shown("listenButton"));
    const int listen = page()->card().value("listenTurn").toInt();
    ASSERT_TRUE(click("listenButton"));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->playing(); }));
    EXPECT_TRUE(waitUntil([&] { return page()->activeTurnId() >= listen && centred(page()->activeTurnId()); }, 10000))
        << "turn " << page()->activeTurnId() << ", listened from " << listen;
    ASSERT_TRUE(click("playButton"));
}

// The time beside the timeline keeps its width for the call's length: the timeline does not
// shrink when the time passes an hour.
TEST_F(LongCallWindowTest, TheTimeKeepsItsWidthPastAnHour) {
    openActive(id(longCall));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->duration() > longLength - 1; }, 60000));
    QQuickItem* timeline = item("timeline");
    QQuickItem* time = item("timeText");
    ASSERT_TRUE(timeline && time);
    const double width = timeline->width();
    for (const double at : {3599.0, 3601.0, longLength, 0.0}) {
        SCOPED_TRACE(at);
        page()->seek(at);
        const QString shown = clockText(at) + " / " + clockText(page()->player()->duration());
        ASSERT_TRUE(waitUntil([&] { return time->property("text").toString() == shown; }))
            << time->property("text").toString().toStdString();
        EXPECT_EQ(timeline->width(), width);
    }
}

// With the timeline or the play button holding the keyboard, Left and Right move the player by
// 5 s, Home and End to the start and the end; the timeline takes the keyboard by Tab after the
// play button, marked.
TEST_F(CallWindowTest, TheTimelineAndThePlayButtonSeekByKeys) {
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->duration() > length - 1; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return holdsKeyboard(window, "rows"); }));
    const QColor ring = palette::blue().dark;
    for (int i = 0; i < 15 && focusedName(window) != "playButton"; ++i) ASSERT_TRUE(pressToMove(window, "Tab"));
    ASSERT_EQ(focusedName(window), "playButton");
    const std::vector<TabStep> next = walkFocus(window, 1, ring);
    ASSERT_EQ(names(next), QStringList{"timeline"});
    EXPECT_EQ(unmarked(next), QStringList());
    const double end = page()->player()->duration();
    const struct {
        const char* key;
        double time;
    } keys[] = {{"Right", 5}, {"Right", 10}, {"Left", 5}, {"End", end}, {"Left", end - 5}, {"Right", end}, {"Home", 0}, {"Left", 0}};
    for (const char* holder : {"timeline", "playButton"}) {
        SCOPED_TRACE(holder);
        if (std::string(holder) == "playButton") {
            ASSERT_EQ(names(walkFocus(window, 1, ring, {}, "shift+Tab")), QStringList{holder});
        }
        for (const auto& k : keys) {
            SCOPED_TRACE(k.key);
            ASSERT_TRUE(xdotool({"key", k.key}));
            EXPECT_TRUE(waitUntil([&] { return std::abs(page()->player()->time() - k.time) < 0.01; }, 5000))
                << page()->player()->time() << " for " << k.time;
            EXPECT_EQ(focusedName(window), holder);
        }
    }
    EXPECT_FALSE(page()->player()->playing());
}

// Tab goes on from the timeline into the summary panel and reaches the question field, marked;
// there it types, and Tab and Shift+Tab leave it as from any other control.
TEST_F(SummaryWindowTest, TabReachesTheQuestionField) {
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(waitUntil([&] { return controller->callExtras() && controller->callExtras()->questionEnabled(); }));
    ASSERT_TRUE(waitUntil([&] { return holdsKeyboard(window, "rows"); }));
    QStringList passed;
    for (int i = 0; i < 40 && focusedName(window) != "questionField"; ++i) {
        ASSERT_TRUE(pressToMove(window, "Tab")) << passed.join(", ").toStdString();
        passed << focusedName(window);
    }
    ASSERT_EQ(focusedName(window), "questionField") << passed.join(", ").toStdString();
    const QColor ring = palette::blue().dark;
    EXPECT_TRUE(waitUntil([&] { return markDrawn(window, item("questionBox"), ring); }, 3000));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "kto"}));
    ASSERT_TRUE(waitUntil([&] { return controller->callExtras()->question() == "kto"; }));
    ASSERT_TRUE(pressToMove(window, "Tab"));
    EXPECT_NE(focusedName(window), "questionField");
    ASSERT_TRUE(pressToMove(window, "shift+Tab"));
    EXPECT_EQ(focusedName(window), "questionField");
    ASSERT_TRUE(pressToMove(window, "shift+Tab"));
    EXPECT_NE(focusedName(window), "questionField");
    EXPECT_EQ(controller->callExtras()->question(), "kto");
}

// A delete refused while the call is queued leaves the page with the reason; once it may go,
// the call moves to the trash and the window shows the new-recording page.
TEST_F(CallWindowTest, DeleteGoesToTheRecordPage) {
    transcriber->states[id(folder)] = CallStatus::queued();
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("deleteButton"));
    EXPECT_FALSE(item("editButton", item("chip:" + one))->isEnabled());  // no edits while the job may rewrite the files
    ASSERT_TRUE(click("deleteButton"));
    ASSERT_TRUE(shown("errorLine"));
    EXPECT_EQ(item("errorLine")->property("text").toString(),
              QStringLiteral(u"Звонок ещё расшифровывается, удали его чуть позже"));
    EXPECT_EQ(controller->selection()->idText(), id(folder));
    grab(window);

    transcriber->states.erase(id(folder));
    ASSERT_TRUE(click("deleteButton"));
    ASSERT_TRUE(waitUntil([&] { return controller->selection()->idText() == QStringLiteral("#record"); }));
    EXPECT_FALSE(QFileInfo::exists(folder));
    ASSERT_TRUE(waitUntil([&] { return model->trash().size() == 1; }));
    EXPECT_EQ(model->trash().front().call.id(), id(folder));
    EXPECT_TRUE(waitUntil([&] { return !item("callPage"); }));
}

// The status area of a call without turns, for each state, and a call without sound.
TEST_F(CallWindowTest, StatusAreaForEachState) {
    struct Case {
        std::optional<CallStatus> status;  // none: the model's own, audio only
        QString shows;                     // an object name, or a text of the area
        QString button;
    };
    const std::vector<Case> cases{
        {std::nullopt, QStringLiteral(u"Пока только запись"), QStringLiteral(u"Расшифровать")},
        {CallStatus::queued(), QStringLiteral(u"В очереди на расшифровку"), {}},
        {CallStatus::working(42), QStringLiteral(u"Расшифровка 42%"), {}},
        {CallStatus::failed(QStringLiteral(u"whisper упал с кодом 3")), QStringLiteral(u"Звук не записался."),
         QStringLiteral(u"Повторить")},
        {CallStatus::ready(), QStringLiteral(u"В записи не нашлось речи"), {}},
    };
    const auto texts = [&] {
        QStringList out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
            if (!i->isVisible()) return;
            if (const QVariant t = i->property("text"); t.isValid() && !t.toString().isEmpty()) out << t.toString();
            for (QQuickItem* c : i->childItems()) walk(c);
        };
        if (QQuickItem* area = item("statusArea")) walk(area);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows.toStdString());
        if (c.status) transcriber->states[id(bare)] = *c.status;
        else transcriber->states.erase(id(bare));
        openActive(QStringLiteral("#record"));
        QQuickWindow& window = openActive(id(bare));
        ASSERT_TRUE(waitUntil([&] { return texts().contains(c.shows); }));
        EXPECT_EQ(texts().contains(c.button), !c.button.isEmpty());
        // No sound: the player has nothing to play.
        EXPECT_FALSE(item("playButton")->isEnabled());
        EXPECT_FALSE(item("copyButton")->isEnabled());
        grab(window);
        if (!c.button.isEmpty()) {
            ASSERT_TRUE(click("transcribeButton"));
            ASSERT_TRUE(waitUntil([&] { return transcriber->enqueued.contains(bare); }));
            transcriber->enqueued.clear();
        }
    }
}

// A call whose stop found the disk full: the page says so and finishes it when asked.
TEST_F(CallWindowTest, AnUnfinishedCallIsFinishedFromItsPage) {
    const QString cut = QDir(paths::recordingsRoot()).filePath(QStringLiteral("2026-03-11_09-00-00"));
    QDir().mkpath(cut);
    writeFile(cut + "/recording.json", R"({"title": "Не дописан", "duration_sec": 2})");
    const ProcessResult made = runProcess("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                                                     "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", cut + "/me.caf"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    recorder->realRecovery = true;
    model->reload();
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(model->calls().begin(), model->calls().end(), [&](const CallRecord& c) { return c.url == cut; });
    }));
    openActive(id(cut));
    ASSERT_TRUE(waitUntil([&] { return item("finishButton") != nullptr; }));
    EXPECT_EQ(page()->statusKind(), QStringLiteral("unfinished"));
    ASSERT_TRUE(click("finishButton"));
    ASSERT_TRUE(waitUntil([&] { return model->notice() == QStringLiteral(u"Запись дописана"); }))
        << model->notice().value_or(QString()).toStdString();
    EXPECT_TRUE(QFileInfo::exists(cut + "/me.m4a"));
    EXPECT_TRUE(QFileInfo::exists(cut + "/meta.json"));
    EXPECT_FALSE(QFileInfo::exists(cut + "/me.caf"));
    EXPECT_TRUE(waitUntil([&] { return page()->statusKind() == QStringLiteral("audioOnly"); }));
}

// By keyboard alone: Tab from the sidebar's list walks the header's actions, the chips' edit
// buttons, the suggestion card, the undo banner and the play button in reading order, each marked;
// Space or Return presses what holds the keyboard, and Escape closes the menu or field it opened,
// handing the keyboard back to the button that opened it.
TEST_F(CallWindowTest, TheKeyboardAloneReachesAndPressesEveryControl) {
    writeGuess(folder, {Segment{0, length, two}});
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("listenButton"));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->duration() > length - 1; }, 30000));
    // The window puts the keyboard in the sidebar's list first.
    ASSERT_TRUE(waitUntil([&] { return holdsKeyboard(window, "rows"); }));
    const QColor ring = palette::blue().dark;
    // An edit button by its chip.
    const auto name = [](QQuickItem* i) -> QString {
        if (i->objectName() != "editButton") return i->objectName();
        for (QQuickItem* p = i->parentItem(); p; p = p->parentItem())
            if (p->objectName().startsWith("chip:")) return p->objectName() + "/edit";
        return i->objectName();
    };
    const auto walk = [&](int count, const QString& key = QStringLiteral("Tab")) {
        return walkFocus(window, count, ring, name, key);
    };
    const auto key = [](const QString& k) { return xdotool({"key", k}); };
    const auto at = [&](const QString& expected) {
        return waitUntil([&] { return focusedNamed(window) && name(focusedNamed(window)) == expected; }, 5000);
    };

    const std::vector<TabStep> steps = walk(11);
    EXPECT_EQ(names(steps), (QStringList{"extrasToggle", "deleteButton", "copyButton", "exportButton", "formatButton",
                                         "chip:" + one + "/edit", "chip:" + two + "/edit", "listenButton", "noButton",
                                         "yesButton", "playButton"}));
    EXPECT_EQ(unmarked(steps), QStringList());

    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil([&] { return page()->player()->playing(); }));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return !page()->player()->playing(); }));

    // The format menu: Space opens it, Escape closes it.
    ASSERT_EQ(names(walk(6, "shift+Tab")).last(), "formatButton");
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(shown("format:md"));
    grab(window);
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(waitUntil([&] { return !item("format:md"); }));
    EXPECT_TRUE(at("formatButton"));

    // A chip's menu: Return opens it, Escape closes it; its rename opens the name field, and
    // Escape there gives the keyboard back to the chip's edit button.
    ASSERT_EQ(names(walk(1)), QStringList{"chip:" + one + "/edit"});
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(shown("speakerRename"));
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(waitUntil([&] { return !item("speakerRename"); }));
    EXPECT_TRUE(at("chip:" + one + "/edit"));
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(shown("speakerRename"));
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return item("nameField") && item("nameField")->hasActiveFocus(); }));
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(waitUntil([&] { return !item("nameField"); }));
    EXPECT_TRUE(at("chip:" + one + "/edit"));
    EXPECT_TRUE(waitUntil([&] { return markDrawn(window, focusedNamed(window), ring); }, 3000));

    // Copy by Return.
    QApplication::clipboard()->clear();
    ASSERT_EQ(names(walk(3, "shift+Tab")).last(), "copyButton");
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return page()->copied(); }));
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral(u"Реплика номер 29")));

    // "Нет" on the card by Space; the undo banner's button then takes it back by Return.
    ASSERT_EQ(names(walk(6)).last(), "noButton");
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil([&] { return item("undoButton") && !item("card"); }));
    ASSERT_TRUE(waitUntil([&] { return holdsKeyboard(window, "rows"); }, 5000))
        << focusedName(window).toStdString() << " " << (window.activeFocusItem() ? window.activeFocusItem()->metaObject()->className() : "none");
    EXPECT_EQ(names(walk(8)).last(), "undoButton");
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitUntil([&] { return !item("undoButton") && item("card"); }));
    grab(window);
}

// The suggestion cards: a voice like a saved one, then, once refused, the analysis' name hint;
// "Да" renames the speaker.
TEST_F(CallWindowTest, SuggestionCards) {
    writeGuess(folder, {Segment{0, length, two}});
    writeHint(folder);

    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("card"));
    EXPECT_EQ(page()->card().value("kind"), QStringLiteral("guess"));
    EXPECT_TRUE(item("listenButton"));
    grab(window);
    ASSERT_TRUE(click("noButton"));
    ASSERT_TRUE(waitUntil([&] { return page()->card().value("kind") == QStringLiteral("hint"); }));
    EXPECT_FALSE(item("listenButton"));
    grab(window);
    ASSERT_TRUE(click("yesButton"));
    ASSERT_TRUE(waitUntil([&] { return readFile(folder + "/transcript.json").contains("Пётр"); }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(page()->undoText(), QStringLiteral(u"Говорящий 1 теперь Пётр"));
}

// An edit and its undo change the rows they change: the list stays where the user scrolled it,
// and a row the edit left alone is the very row it was.
TEST_F(CallWindowTest, AnEditKeepsTheListWhereItWas) {
    QQuickWindow& window = openActive(id(folder));
    QQuickItem* list = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (list = item("turns")) && item("turn:0"); }));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(at(list, {list->width() / 2, list->height() / 2}).x()),
                         QString::number(at(list, {list->width() / 2, list->height() / 2}).y())}));
    ASSERT_TRUE(xdotool({"click", "--repeat", "12", "--delay", "20", "5"}));
    ASSERT_TRUE(waitUntil([&] { return list->property("contentY").toDouble() > 300 && !list->property("moving").toBool(); }));
    const double scrolled = list->property("contentY").toDouble();
    // A turn of "Я" in view: the rename of Собеседник 1 leaves it alone.
    QPointer<QQuickItem> kept;
    for (int i = 0; i < turnCount && !kept; i += 3)
        if (QQuickItem* row = item(QStringLiteral("turn:%1").arg(i))) {
            const double y = row->mapToItem(list, QPointF(0, 0)).y();
            if (y > 0 && y < list->height()) kept = row;
        }
    ASSERT_TRUE(kept);
    const QString keptName = kept->objectName();
    const double keptY = kept->mapToItem(list, QPointF(0, 0)).y();
    const auto stayed = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(kept) << "the row was made anew";
        if (kept) {
            EXPECT_EQ(kept->objectName(), keptName);
            EXPECT_NEAR(kept->mapToItem(list, QPointF(0, 0)).y(), keptY, 1);
        }
        EXPECT_NEAR(list->property("contentY").toDouble(), scrolled, 1);
    };

    ASSERT_TRUE(openNameField(one));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Anna"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return page()->speakers().contains(QStringLiteral("Anna")); }));
    ASSERT_TRUE(waitDrawn(window));
    stayed("rename");

    ASSERT_TRUE(click("undoButton"));
    ASSERT_TRUE(waitUntil([&] { return page()->speakers().contains(one); }));
    ASSERT_TRUE(waitDrawn(window));
    stayed("undo");
    grab(window);
}

// "Нет" on a voice guess, then "Нет" on the name hint that comes next, then "Отменить": the guess
// is back in speakers.json and the hint stays dismissed. Once something else has rewritten the
// file, "Отменить" says why it cannot and takes its banner away.
TEST_F(CallWindowTest, UndoSurvivesTheHintDismissedAfterTheEdit) {
    writeGuess(folder, {Segment{0, length, two}});
    writeHint(folder);
    const QByteArray guessed = readFile(folder + "/speakers.json");

    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("card"));
    ASSERT_EQ(page()->card().value("kind"), QStringLiteral("guess"));
    ASSERT_TRUE(click("noButton"));
    ASSERT_TRUE(waitUntil([&] { return page()->card().value("kind") == QStringLiteral("hint"); }));
    ASSERT_NE(readFile(folder + "/speakers.json"), guessed);
    ASSERT_TRUE(shown("undoBanner"));
    ASSERT_TRUE(click("noButton"));
    ASSERT_TRUE(waitUntil([&] { return page()->card().isEmpty(); }));
    ASSERT_TRUE(settled());
    const QByteArray dismissed = readFile(folder + "/names.json");
    ASSERT_TRUE(NameHints::tryRead(folder) && !NameHints::tryRead(folder)->dismissed.isEmpty());
    grab(window);

    ASSERT_TRUE(click("undoButton"));
    EXPECT_TRUE(waitUntil([&] { return readFile(folder + "/speakers.json") == guessed; }));
    EXPECT_TRUE(waitUntil([&] { return !item("undoBanner"); }));
    EXPECT_EQ(readFile(folder + "/names.json"), dismissed);
    EXPECT_TRUE(waitUntil([&] { return page()->card().value("kind") == QStringLiteral("guess"); }));
    EXPECT_FALSE(item("errorLine"));

    // The guess refused again, then speakers.json rewritten behind the page's back.
    ASSERT_TRUE(click("noButton"));
    ASSERT_TRUE(shown("undoBanner"));
    ASSERT_TRUE(waitUntil([&] { return readFile(folder + "/speakers.json") != guessed; }));
    SpeakersKit::savePrivate(Report{}, folder + "/speakers.json");
    const QByteArray foreign = readFile(folder + "/speakers.json");
    ASSERT_TRUE(click("undoButton"));
    ASSERT_TRUE(shown("errorLine"));
    EXPECT_EQ(item("errorLine")->property("text").toString(),
              QStringLiteral(u"Эту правку уже не отменить: файлы звонка изменились после неё."));
    EXPECT_TRUE(waitUntil([&] { return !item("undoBanner"); }));
    EXPECT_EQ(readFile(folder + "/speakers.json"), foreign);
    grab(window);
}

// Every item of every menu of the page and of the sidebar does what it says, from the chips' edit
// buttons and context menus, the turns' menus, the export menu and the sidebar's row menu: the
// call folder's files show each edit, "Отменить" gives them back byte for byte, and no view
// reports a script error on the way.
TEST_F(CallWindowTest, EveryMenuItemActs) {
    const QmlWarnings warnings;
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("chip:" + one));
    const QStringList edited{"transcript.json", "transcript.md", "speakers.json", "names.json", "summary.json"};
    const auto files = [&] {
        std::vector<QByteArray> out;
        for (const QString& name : edited) out.push_back(readFile(folder + "/" + name));
        out.push_back(readFile(ModelTest::root() + "/voices.json"));
        return out;
    };
    const std::vector<QByteArray> original = files();
    // Who speaks at that second, by the files.
    const auto speakerAt = [&](double seconds) {
        for (const Turn& t : CallLibrary::turns(folder))
            if (t.start <= seconds && seconds <= t.end) return t.speaker;
        return QString();
    };
    // A click while a menu is still open only closes it.
    const auto menusClosed = [&] {
        return waitUntil([&] {
            for (QObject* o : window.contentItem()->findChildren<QObject*>())
                if (o->inherits("QQuickPopup") && o->property("visible").toBool()) return false;
            return true;
        });
    };
    const auto undoBack = [&] {
        ASSERT_TRUE(menusClosed());
        ASSERT_TRUE(shown("undoButton"));
        // A click that lands while the banner still settles under load is made again.
        bool gone = false;
        for (int i = 0; i < 5 && !gone; ++i) {
            if (item("undoButton")) click("undoButton");
            gone = waitUntil([&] { return !item("undoBanner"); }, 4000);
        }
        ASSERT_TRUE(gone) << page()->errorText().toStdString();
        EXPECT_TRUE(files() == original);
        EXPECT_TRUE(waitUntil([&] { return page()->speakers() == QStringList({me, one, two}); }));
        ASSERT_TRUE(shown("chip:" + two));
    };

    // The chips' menus, by turns from the edit button and from the context menu.
    struct Pick {
        QString chip, submenu, item;
        QString gets;  // the label the chip's phrases then carry
    };
    const QString anna = QStringLiteral(u"Анна"), petr = QStringLiteral(u"Пётр");
    const std::vector<Pick> picks{
        {one, "attendeeItem", "attendee:" + anna, anna}, {one, "attendeeItem", "attendee:" + petr, petr},
        {one, "mergeItem", "merge:" + me, me},           {one, "mergeItem", "merge:" + two, two},
        {two, "attendeeItem", "attendee:" + anna, anna}, {two, "attendeeItem", "attendee:" + petr, petr},
        {two, "mergeItem", "merge:" + me, me},           {two, "mergeItem", "merge:" + one, one},
    };
    const double first = 6, second = 11;  // in the first turns of Собеседник 1 and 2
    int n = 0;
    const auto openChipMenu = [&](const QString& chip) {
        QQuickItem* c = item("chip:" + chip);
        if (n++ % 2 == 0) return click(item("editButton", c));
        return click(c, 3);
    };
    for (const Pick& p : picks) {
        SCOPED_TRACE(QString(p.chip + " " + p.item).toStdString());
        ASSERT_TRUE(openChipMenu(p.chip));
        ASSERT_TRUE(shown(p.submenu));
        ASSERT_TRUE(click(p.submenu));
        ASSERT_TRUE(shown(p.item));
        grab(window);
        ASSERT_TRUE(click(p.item));
        const double at = p.chip == one ? first : second;
        EXPECT_TRUE(waitUntil([&] { return speakerAt(at) == p.gets; }, 20000)) << speakerAt(at).toStdString();
        EXPECT_EQ(QmlWarnings::taken(), QStringList());
        undoBack();
    }
    // "Переименовать" opens the name field; Escape closes it and changes nothing.
    for (const QString& chip : {one, two}) {
        ASSERT_TRUE(openChipMenu(chip));
        ASSERT_TRUE(shown("speakerRename"));
        ASSERT_TRUE(click("speakerRename"));
        ASSERT_TRUE(waitUntil([&] {
            QQuickItem* field = item("nameField");
            return field && field->hasActiveFocus();
        }));
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        ASSERT_TRUE(waitUntil([&] { return !item("nameField"); }));
        ASSERT_TRUE(menusClosed());
        EXPECT_TRUE(files() == original);
    }

    // The turn's menu: each other speaker, and the copy.
    for (const QString& to : {me, two}) {
        SCOPED_TRACE(to.toStdString());
        ASSERT_TRUE(click(item("bubble", item("turn:1")), 3));
        ASSERT_TRUE(shown("reassignItem"));
        ASSERT_TRUE(click("reassignItem"));
        ASSERT_TRUE(shown("reassign:" + to));
        ASSERT_TRUE(click("reassign:" + to));
        EXPECT_TRUE(waitUntil([&] { return speakerAt(first) == to; }, 20000));
        EXPECT_EQ(QmlWarnings::taken(), QStringList());
        undoBack();
        ASSERT_TRUE(shown("turn:1"));
    }
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(menusClosed());
    ASSERT_TRUE(click(item("bubble", item("turn:1")), 3));
    ASSERT_TRUE(shown("copyTurnItem"));
    ASSERT_TRUE(click("copyTurnItem"));
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == page()->turns()[1].text; }));

    // The export menu: each format asks where to save, under the call's title.
    for (const QString raw : {"md", "txt", "srt", "docx", "m4a"}) {
        SCOPED_TRACE(raw.toStdString());
        ASSERT_TRUE(menusClosed());
        ASSERT_TRUE(click("formatButton"));
        ASSERT_TRUE(shown("format:" + raw));
        ASSERT_TRUE(click("format:" + raw));
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
            return dialog != nullptr;
        }, 20000));
        EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral(u"/Планёрка.") + raw));
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    }
    EXPECT_TRUE(files() == original);

    // The sidebar's row menu: rename gives the call the title typed into its row, delete moves
    // it to the trash.
    const auto openRowMenu = [&](const QString& rowId) {
        return menusClosed() && click(item("row:" + rowId), 3) && shown("renameItem");
    };
    ASSERT_TRUE(openRowMenu(id(bare)));
    ASSERT_TRUE(shown("renameItem"));
    ASSERT_TRUE(click("renameItem"));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* field = item("titleField", item("row:" + id(bare)));
        return field && field->hasActiveFocus();
    }));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Retro"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(waitUntil([&] { return CallLibrary::metadata(bare).value("title", "") == "Retro"; }));
    ASSERT_TRUE(openRowMenu(id(bare)));
    ASSERT_TRUE(shown("deleteItem"));
    ASSERT_TRUE(click("deleteItem"));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(bare); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return model->trash().size() == 1; }));
    EXPECT_EQ(model->trash().front().call.id(), id(bare));
    EXPECT_TRUE(files() == original);
    EXPECT_EQ(QmlWarnings::taken(), QStringList());
}

// A guessed name longer than the card's line wraps onto the next line instead of being cut off.
TEST_F(CallWindowTest, TheGuessCardShowsTheWholeName) {
    const QString name = QStringLiteral(u"Борис Смирнов-Оболенский из отдела закупок");
    Report report;
    Voice voice;
    voice.embedding = {1, 0};
    voice.seconds = 40;
    voice.guess = name;
    report.speakers = {{two, voice}};
    SpeakersKit::savePrivate(report, folder + "/speakers.json");

    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("card"));
    QQuickItem* card = item("card");
    QStringList texts;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
        if (!i->isVisible()) return;
        if (i->inherits("QQuickText")) {
            texts << i->property("text").toString();
            EXPECT_FALSE(i->property("truncated").toBool()) << i->property("text").toString().toStdString();
            const QRectF box = i->mapRectToItem(card, QRectF(0, 0, i->width(), i->height()));
            EXPECT_LE(box.right(), card->width()) << i->property("text").toString().toStdString();
        }
        for (QQuickItem* c : i->childItems()) walk(c);
    };
    ASSERT_TRUE(waitDrawn(window));
    walk(card);
    EXPECT_TRUE(texts.join(QString()).contains(name)) << texts.join(QStringLiteral(" | ")).toStdString();
    grab(window);

    // A name is shown as typed, never read as markup.
    voice.guess = QStringLiteral(u"<b>Вера</b> & Ко");
    report.speakers = {{two, voice}};
    SpeakersKit::savePrivate(report, folder + "/speakers.json");
    page()->reload();
    ASSERT_TRUE(waitUntil([&] { return page()->card().value("name") == voice.guess; }));
    QQuickItem* title = item("cardTitle");
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->property("text").toString().endsWith(QStringLiteral(u"&lt;b&gt;Вера&lt;/b&gt; &amp; Ко")))
        << title->property("text").toString().toStdString();
}

// "Скачать" suggests the call's title as the file name, and Return saves under the very name the
// dialog shows: quotes, markup and a title longer than a file name can be.
TEST_F(CallWindowTest, ExportSavesUnderTheNameShown) {
    const QString docs = paths::documentsDir();
    ASSERT_TRUE(QDir().mkpath(docs));
    QString longTitle;
    // As long as a title may be, and longer than a file name can be.
    while (longTitle.size() < 199) longTitle += QStringLiteral(u"Длинный созвон по бюджету ");
    longTitle.truncate(199);
    const QStringList titles{QStringLiteral(u"Созвон с ООО \"Ромашка\" по договору"),
                             QStringLiteral(u"<a href=\"file:///etc/passwd\">x</a>"), longTitle,
                             QStringLiteral(u"~/.. *?|\\ итог\tнедели")};
    QQuickWindow& window = openActive(id(folder));
    for (const QString& title : titles) {
        SCOPED_TRACE(title.left(60).toStdString());
        model->rename(listed(id(folder)), title);
        ASSERT_TRUE(waitUntil([&] { return page()->title() == title.trimmed(); }));
        for (const QString& f : QDir(docs).entryList(QDir::Files)) QFile::remove(docs + "/" + f);
        ASSERT_TRUE(waitDrawn(window));
        ASSERT_TRUE(click("exportButton"));
        QPointer<QFileDialog> dialog;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible() && d->isActiveWindow()) dialog = d;
            return dialog != nullptr;
        }, 20000));
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(field);
        const QString shown = field->text();
        EXPECT_TRUE(shown.endsWith(QStringLiteral(".md"))) << shown.toStdString();
        EXPECT_LE(shown.toUtf8().size(), 255);
        EXPECT_GT(shown.size(), 20);
        ASSERT_TRUE(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->isEnabled());
        ASSERT_TRUE(xdotool({"key", "Return"}));
        const QString written = docs + "/" + shown;
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(written).size() > 0; }, 20000))
            << shown.toStdString() << " among " << QDir(docs).entryList(QDir::Files).join(" | ").toStdString();
        EXPECT_EQ(QDir(docs).entryList(QDir::Files), QStringList{shown});
        EXPECT_TRUE(readFile(written).contains(QStringLiteral(u"Реплика номер 1 о плане").toUtf8()));
        ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
        ASSERT_TRUE(waitUntil([&] { return window.isActive(); }));
    }
}

// A name far longer than any person's: its chip, its turns' headers and the sidebar's preview
// keep to their room, the whole name in the tooltip, and the chip's edit button stays in reach.
// A new name is held to the limit in the field, and one given otherwise (an attendee of the
// calendar) is refused with the reason.
TEST_F(CallWindowTest, LongNamesKeepToTheirRoomAndTheLimit) {
    QString longName;
    while (longName.size() < 10000) longName += QStringLiteral(u"Александра Константиновна ");
    longName = longName.left(10000).trimmed();
    const auto swap = [&](const QString& file) {
        QString text = QString::fromUtf8(readFile(folder + "/" + file));
        text.replace(two, longName);
        writeFile(folder + "/" + file, text.toUtf8());
    };
    swap("transcript.json");
    swap("transcript.md");
    const QString longAttendee = QString(SpeakersKit::longestName + 1, QChar(u'ы'));
    nlohmann::json meta = CallLibrary::metadata(folder);
    meta["attendees"] = {"Анна", longAttendee.toStdString()};
    writeFile(folder + "/meta.json", QByteArray::fromStdString(meta.dump()));
    reload();

    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("chip:" + longName));
    ASSERT_TRUE(waitDrawn(window));
    QQuickItem* chips = item("chips");
    QQuickItem* chip = item("chip:" + longName);
    const QRectF room = chips->mapRectToScene(QRectF(0, 0, chips->width(), chips->height()));
    const QRectF box = chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height()));
    EXPECT_LE(box.right(), room.right() + 0.5);
    QQuickItem* edit = item("editButton", chip);
    ASSERT_TRUE(edit);
    EXPECT_LE(edit->mapRectToScene(QRectF(0, 0, edit->width(), edit->height())).right(), room.right() + 0.5);
    EXPECT_TRUE(item("chipName", chip)->property("truncated").toBool())
        << item("chipName", chip)->width() << " of " << chip->width();
    // Each header of that speaker's turns within its row.
    QQuickItem* row = item("turn:2");
    ASSERT_TRUE(row);
    QQuickItem* header = item("turnName", row);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->property("truncated").toBool());
    EXPECT_LE(header->mapRectToItem(row, QRectF(0, 0, header->width(), header->height())).right(), row->width());

    // The whole name in the tooltip of the chip and of the header.
    for (QQuickItem* name : {item("chipName", chip), header}) {
        const QPoint p = at(name, QPointF(name->width() / 2, name->height() / 2));
        ASSERT_TRUE(xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
        EXPECT_TRUE(waitUntil([&] { return tooltip() == longName; })) << tooltip().left(80).toStdString();
        ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
        ASSERT_TRUE(waitUntil([&] { return tooltip().isEmpty(); }));
    }
    grab(window);
    ASSERT_TRUE(click(edit));
    ASSERT_TRUE(shown("speakerRename"));
    ASSERT_TRUE(xdotool({"key", "Escape"}));

    // An attendee's name past the limit is refused, and the files stay.
    const QByteArray before = readFile(folder + "/transcript.json");
    ASSERT_TRUE(waitUntil([&] { return !item("speakerRename"); }));
    ASSERT_TRUE(click(item("editButton", item("chip:" + one))));
    ASSERT_TRUE(shown("attendeeItem"));
    ASSERT_TRUE(click("attendeeItem"));
    ASSERT_TRUE(shown("attendee:" + longAttendee));
    ASSERT_TRUE(click("attendee:" + longAttendee));
    ASSERT_TRUE(shown("errorLine"));
    EXPECT_EQ(item("errorLine")->property("text").toString(),
              QStringLiteral(u"Имя может быть не длиннее %1 знаков.").arg(SpeakersKit::longestName));
    EXPECT_EQ(readFile(folder + "/transcript.json"), before);

    // A long name pasted is neither cut nor saved: the field keeps it whole, the line under the
    // chips says why, Return leaves it so, and once it is short enough it is saved.
    const QString pasted = longName.left(150);
    QGuiApplication::clipboard()->setText(pasted);
    ASSERT_TRUE(openNameField(one));
    ASSERT_TRUE(xdotool({"key", "ctrl+v"}));
    ASSERT_TRUE(waitUntil([&] { return item("nameField")->property("text").toString() == pasted; }));
    const QString limit = QStringLiteral(u"Имя может быть не длиннее %1 знаков.").arg(SpeakersKit::longestName);
    ASSERT_TRUE(
        waitUntil([&] { return item("errorLine") && item("errorLine")->property("text").toString() == limit; }));
    // The key after Return still reaches the field: Return left it open with the name whole.
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(xdotool({"type", "x"}));
    ASSERT_TRUE(
        waitUntil([&] { return item("nameField") && item("nameField")->property("text").toString() == pasted + "x"; }));
    EXPECT_EQ(readFile(folder + "/transcript.json"), before);
    grab(*controller->window());
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Vera"}));
    ASSERT_TRUE(waitUntil([&] { return page()->nameProblem().isEmpty(); }));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(waitUntil([&] { return page()->speakers().contains(QStringLiteral("Vera")); }));
}

// A call whose meta.json is beyond the bound it is read with (written before the bounds, or by
// another program) says so on its page, whatever the transcriber holds of it, and a new title for
// it is refused with the reason in the sidebar's field; a title past 200 characters is refused
// there too, as it is typed, and neither is cut.
// A meta.json that does not parse: the call is listed with a note, its page says why and shows
// its turns. A transcript.json that does not decode, without transcript.md: the page says so
// over «Пока только запись» and its «Расшифровать».
TEST_F(CallWindowTest, AnUnreadableDescriptionOrTranscriptIsSaidOnThePage) {
    writeFile(folder + "/meta.json", QByteArray("{\"title\": \"a\0b\"}", 16));
    reload();
    EXPECT_EQ(listed(id(folder)).summary, QStringLiteral(u"Описание звонка повреждено"));
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("damageLine"));
    EXPECT_TRUE(item("damageLine")->property("text").toString().startsWith(QStringLiteral(u"Звонок повреждён: его описание")));
    EXPECT_TRUE(shown("turns"));
    ASSERT_TRUE(waitDrawn(window));
    grab(window);

    writeFile(folder + "/meta.json", R"({"title": "Планёрка", "duration_sec": 60})");
    QByteArray transcript = readFile(folder + "/transcript.json");
    transcript[transcript.indexOf("Реплика")] = char(0xFF);
    writeFile(folder + "/transcript.json", transcript);
    QFile::remove(folder + "/transcript.md");
    reload();
    EXPECT_TRUE(waitUntil([&] {
        QQuickItem* line = item("damageLine");
        return line && line->property("text").toString().startsWith(QStringLiteral(u"Расшифровка повреждена"));
    }));
    EXPECT_TRUE(shown("transcribeButton"));
    ASSERT_TRUE(waitDrawn(window));
    grab(window);
}

TEST_F(CallWindowTest, ADamagedCallSaysSoAndItsTitleFieldSaysWhyItIsNotSaved) {
    const QByteArray huge = R"({"title": "Планёрка", "pad": ")" + QByteArray(1 << 20, 'z') + R"("})";
    writeFile(folder + "/meta.json", huge);
    transcriber->states[id(folder)] = CallStatus::ready();
    reload();
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("damageLine"));
    EXPECT_EQ(item("damageLine")->property("text").toString(),
              QStringLiteral(u"Звонок повреждён: один из его файлов больше, чем бывает у настоящего звонка."));
    EXPECT_EQ(model->status(listed(id(folder))).kind, CallStatus::Kind::failed);
    grab(window);

    const auto note = [&] {
        QQuickItem* text = findItem(window.contentItem(), QStringLiteral("titleProblem"));
        return text && text->isVisible() ? text->property("text").toString() : QString();
    };
    const auto titleField = [&] { return item("titleField", item("row:" + id(folder))); };
    ASSERT_TRUE(click(item("row:" + id(folder)), 3) && shown("renameItem"));
    ASSERT_TRUE(click("renameItem"));
    ASSERT_TRUE(waitUntil([&] { return titleField() && titleField()->hasActiveFocus(); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Retro"}));
    ASSERT_TRUE(waitUntil([&] { return titleField()->property("text").toString() == QStringLiteral("Retro"); }));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(waitUntil([&] {
        return note() == QStringLiteral(u"Файл повреждён или не читается: ") + folder + "/meta.json";
    })) << note().toStdString();
    EXPECT_TRUE(titleField());
    EXPECT_EQ(readFile(folder + "/meta.json"), huge);
    grab(window);

    // Past 200 characters: said while it is in the field, and Return keeps it there.
    const QString tooLong = QString(201, QChar(u'ж'));
    QGuiApplication::clipboard()->setText(tooLong);
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"key", "ctrl+v"}));
    ASSERT_TRUE(waitUntil([&] { return titleField()->property("text").toString() == tooLong; }));
    EXPECT_TRUE(waitUntil([&] { return note() == QStringLiteral(u"Название может быть не длиннее 200 знаков."); }))
        << note().toStdString();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(xdotool({"key", "BackSpace"}));
    ASSERT_TRUE(waitUntil(
        [&] { return titleField() && titleField()->property("text").toString() == QString(200, QChar(u'ж')); }));
    EXPECT_TRUE(waitUntil([&] { return note().isEmpty(); })) << note().toStdString();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(waitUntil([&] {
        return note() == QStringLiteral(u"Файл повреждён или не читается: ") + folder + "/meta.json";
    })) << note().toStdString();
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(waitUntil([&] { return !titleField() && note().isEmpty(); }));
    EXPECT_EQ(readFile(folder + "/meta.json"), huge);
}

// Another program rewrites the transcript behind the page: the page shows what the file now
// holds, and "Отменить", refused, says why and takes its banner away.
TEST_F(CallWindowTest, FilesChangedBehindThePageAreShown) {
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("chip:" + one));
    page()->commitRename(one, QStringLiteral("Anna"));
    ASSERT_TRUE(shown("undoBanner"));
    ASSERT_TRUE(waitUntil([&] { return page()->speakers().contains(QStringLiteral("Anna")); }));
    reload();  // the call list's reload after the edit has come and gone
    ASSERT_TRUE(shown("turn:1"));

    QString text = QString::fromUtf8(readFile(folder + "/transcript.json"));
    text.replace(QStringLiteral(u"Реплика номер 1 о плане"), QStringLiteral(u"Переписано другой программой"));
    const QString path = folder + "/transcript.json";
    writeFile(path + ".new", text.toUtf8());
    ASSERT_TRUE(QFile::remove(path) && QFile::rename(path + ".new", path));
    const QByteArray foreign = readFile(path);
    const auto bubbleText = [&] {
        QQuickItem* row = item("turn:1");
        return row ? row->property("text").toString() : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return bubbleText().startsWith(QStringLiteral(u"Переписано другой программой")); }))
        << bubbleText().toStdString();
    grab(window);

    ASSERT_TRUE(click("undoButton"));
    ASSERT_TRUE(shown("errorLine"));
    EXPECT_EQ(item("errorLine")->property("text").toString(),
              QStringLiteral(u"Эту правку уже не отменить: файлы звонка изменились после неё."));
    EXPECT_TRUE(waitUntil([&] { return !item("undoBanner"); }));
    EXPECT_EQ(readFile(path), foreign);
    grab(window);
}

// A long title, five speakers whose chips take several rows, the guess card and the player, in
// the window as the screen allows it: the title takes the header's free room and shows whole in
// its tooltip, the chips scroll in their own row, and the transcript keeps half the window.
// A call of 40 speakers: the chip row says how many it does not show whole, and a press on the
// sign scrolls it on; the sidebar's preview lists a few of them within the screen and says how
// many more there are.
TEST_F(CallWindowTest, FortySpeakersShowASignOfTheRestInTheChipsAndThePreview) {
    nlohmann::json segments = nlohmann::json::array();
    for (int i = 1; i <= 40; ++i)
        segments.push_back({{"start", i * 2.0},
                            {"end", i * 2.0 + 1},
                            {"speaker", QStringLiteral(u"Участник встречи номер %1").arg(i).toStdString()},
                            {"text", "Да."}});
    writeFile(folder + "/transcript.json", QByteArray::fromStdString(nlohmann::json{{"segments", segments}}.dump()));
    reload();

    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("moreChips"));
    QQuickItem* sign = item("moreChips");
    QQuickItem* chipRow = item("chipRow");
    ASSERT_TRUE(chipRow);
    const QString more = sign->property("text").toString();
    ASSERT_TRUE(more.startsWith(QStringLiteral(u"и ещё "))) << more.toStdString();
    EXPECT_GT(more.mid(6).toInt(), 0);
    EXPECT_LT(more.mid(6).toInt(), 40);
    ASSERT_TRUE(waitDrawn(window));
    grab(window);
    const double before = chipRow->property("contentY").toDouble();
    EXPECT_TRUE(click(sign));
    EXPECT_TRUE(waitUntil([&] { return chipRow->property("contentY").toDouble() > before; }));

    // The preview of the sidebar's row.
    QQuickItem* row = item("row:" + id(folder));
    ASSERT_TRUE(row);
    ASSERT_TRUE(waitDrawn(window));
    const QPoint p = at(row, QPointF(row->width() / 2, row->height() / 2));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
    QQuickWindow* preview = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->objectName() == QLatin1String("callPreview") && w->isVisible()) preview = qobject_cast<QQuickWindow*>(w);
        return preview && waitDrawn(*preview);
    }));
    const QRect screen = window.screen()->geometry();
    EXPECT_TRUE(screen.contains(preview->geometry())) << preview->height() << " high on a screen of " << screen.height();
    QQuickItem* moreSpeakers = findShown(preview->contentItem(), QStringLiteral("moreSpeakers"));
    ASSERT_TRUE(moreSpeakers);
    EXPECT_EQ(moreSpeakers->property("text").toString(), QStringLiteral(u"и ещё 32"));
    ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
}

TEST_F(CallWindowTest, ACrowdedPageKeepsHalfTheWindowForTheTranscript) {
    const QString title = QStringLiteral(u"Длинный созвон по бюджету отдела продаж на второй квартал с подрядчиками и юристами");
    const QStringList names{QStringLiteral(u"Анна Константинопольская-Оболенская"), QStringLiteral(u"Борис Александрович Смирнов"),
                            QStringLiteral(u"Виктория Сергеевна Преображенская"), QStringLiteral(u"Геннадий Петрович Рождественский")};
    QString text = QString::fromUtf8(readFile(folder + "/transcript.json"));
    text.replace(two, names[0]);
    writeFile(folder + "/transcript.json", text.toUtf8());
    nlohmann::json segments = nlohmann::json::parse(text.toStdString())["segments"];
    for (int i = 1; i < 4; ++i)
        segments.push_back({{"start", 150.0 + i}, {"end", 150.5 + i}, {"speaker", names[i].toStdString()}, {"text", "Да."}});
    segments.push_back({{"start", 155.0}, {"end", 156.0}, {"speaker", one.toStdString()}, {"text", "Нет."}});
    writeFile(folder + "/transcript.json", QByteArray::fromStdString(nlohmann::json{{"segments", segments}}.dump()));
    writeGuess(folder, {}, one, QStringLiteral(u"Борис Смирнов-Оболенский из отдела закупок"));
    model->rename(listed(id(folder)), title);
    reload();

    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("card"));
    ASSERT_TRUE(shown("chip:" + names[3]));
    ASSERT_TRUE(shown("turns"));
    ASSERT_TRUE(waitUntil([&] { return page()->title() == title; }));
    ASSERT_TRUE(waitDrawn(window));
    grab(window);

    // The title spans the header up to its buttons, and the tooltip holds it whole.
    QQuickItem* titleText = item("callTitle");
    QQuickItem* header = item("callHeader");
    QQuickItem* actions = item("callActions");
    ASSERT_TRUE(titleText && header && actions);
    const double titleRight = titleText->mapRectToItem(header, QRectF(0, 0, titleText->width(), 1)).right();
    const double actionsLeft = actions->mapRectToItem(header, QRectF(0, 0, 1, 1)).left();
    const double freeRoom = actionsLeft - titleText->mapRectToItem(header, QRectF(0, 0, 1, 1)).left();
    EXPECT_GE(titleText->width(), std::min(freeRoom - 16, titleText->implicitWidth()) - 1);
    EXPECT_GE(titleText->width(), header->width() / 2) << "the title's room: " << titleText->width() << " of " << header->width();
    EXPECT_LE(titleRight, actionsLeft);
    if (titleText->property("truncated").toBool()) {
        const QPoint p = at(titleText, QPointF(titleText->width() / 2, titleText->height() / 2));
        ASSERT_TRUE(xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
        EXPECT_TRUE(waitUntil([&] { return tooltip() == title; })) << tooltip().toStdString();
        ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
    }

    // Half the window's height for the transcript.
    QQuickItem* turns = item("turns");
    EXPECT_GE(turns->height(), window.height() / 2.0) << turns->height() << " of " << window.height();
    // Every chip within reach: the chips' row scrolls to show the last one.
    QQuickItem* chipRow = item("chipRow");
    ASSERT_TRUE(chipRow);
    QQuickItem* last = item("chip:" + names[3]);
    const auto visibleIn = [&](QQuickItem* i) {
        const QRectF box = i->mapRectToItem(chipRow, QRectF(0, 0, i->width(), i->height()));
        return box.top() >= -0.5 && box.bottom() <= chipRow->height() + 0.5;
    };
    if (!visibleIn(last)) {
        const QPoint p = at(chipRow, QPointF(chipRow->width() / 2, chipRow->height() / 2));
        ASSERT_TRUE(xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
        ASSERT_TRUE(xdotool({"click", "--repeat", "6", "--delay", "40", "5"}));
        EXPECT_TRUE(waitUntil([&] { return visibleIn(last); }));
    }
    EXPECT_TRUE(click(item("editButton", last)));
    EXPECT_TRUE(shown("speakerRename"));
    grab(window);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(waitUntil([&] { return !item("speakerRename"); }));
}

// «Подвести итоги» on a call whose transcript.json cannot be read while its transcript.md is
// there, damaged before the page opened, deleted or garbled after: the panel says why, starts no
// job, and the program goes on.
TEST_F(SummaryWindowTest, ASummaryOfAnUnreadableTranscriptSaysWhyAndTheProgramGoesOn) {
    const auto damage = [](const QString& call) { writeFile(call + "/transcript.json", "{\"segments\": [{\"start\": 1"); };
    const auto remove = [](const QString& call) { QFile::remove(call + "/transcript.json"); };
    const auto garble = [](const QString& call) { writeFile(call + "/transcript.json", QByteArray("\xff\xfe\x00{\x01\xc3", 6)); };
    const struct {
        const char* name;
        std::function<void(const QString&)> before, after;
        QString said;  // the sentence, before the file's path
    } cases[] = {
        {"damaged before the start", damage, {}, QStringLiteral(u"Файл повреждён или не читается: ")},
        {"deleted after the page opened", {}, remove, QStringLiteral(u"Не удалось прочитать файл ")},
        {"garbled after the page opened", {}, garble, QStringLiteral(u"Файл повреждён или не читается: ")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString call = copyCall(QStringLiteral("2026-03-11_1%1-00-00").arg(n++));
        if (c.before) c.before(call);
        QQuickWindow& window = openActive(id(call));
        ASSERT_TRUE(placed(window));
        ASSERT_TRUE(waitUntil([&] { return summaryButtonText() == QStringLiteral(u"Подвести итоги"); }));
        if (c.after) c.after(call);
        ASSERT_TRUE(click("summaryButton"));
        ASSERT_TRUE(waitUntil([&] { return !summaryErrorText().isEmpty(); }));
        EXPECT_EQ(summaryErrorText(), c.said + call + "/transcript.json");
        EXPECT_EQ(summaryButtonText(), QStringLiteral(u"Подвести итоги"));
        EXPECT_TRUE(transcriber->summarized.isEmpty());
        grab(window);
    }
    // Still here, and the window still answers: a call that reads well is summed up.
    const QString whole = copyCall("2026-03-11_19-00-00");
    ASSERT_TRUE(placed(openActive(id(whole))));
    ASSERT_TRUE(waitUntil([&] { return summaryButtonText() == QStringLiteral(u"Подвести итоги"); }));
    ASSERT_TRUE(click("summaryButton"));
    EXPECT_TRUE(waitUntil([&] { return transcriber->summarized == QStringList{whole}; }));
    EXPECT_EQ(summaryErrorText(), QString());
}

// Too few words: the panel says so; once the transcript has grown behind the page, the page's
// reload takes the sentence away and the next press sums the call up.
TEST_F(SummaryWindowTest, TheTooFewWordsSentenceFollowsTheTranscript) {
    const QString call = copyCall("2026-03-11_10-00-00", {QStringLiteral(u"Привет, слышно?"), QStringLiteral(u"Да, слышно хорошо.")});
    QQuickWindow& window = openActive(id(call));
    ASSERT_TRUE(placed(window));
    ASSERT_TRUE(waitUntil([&] { return summaryButtonText() == QStringLiteral(u"Подвести итоги"); }));
    ASSERT_TRUE(click("summaryButton"));
    ASSERT_TRUE(waitUntil([&] { return !summaryErrorText().isEmpty(); }));
    EXPECT_EQ(summaryErrorText(), QStringLiteral(u"Итоги не подвести: в звонке меньше 40 слов."));
    EXPECT_TRUE(transcriber->summarized.isEmpty());
    grab(window);

    // 66 words now, written by another program.
    std::vector<QString> grown;
    for (int i = 0; i < 6; ++i) grown.push_back(QStringLiteral(u"Обсудили план работ на неделю и сроки сдачи отчёта номер %1").arg(i));
    writeTranscript(call, grown);
    EXPECT_TRUE(waitUntil([&] { return page()->turnCount() == 6; }));
    EXPECT_TRUE(waitUntil([&] { return summaryErrorText().isEmpty(); })) << summaryErrorText().toStdString();
    // The button moves up into the line's room: a frame more, and it is drawn where it now is.
    ASSERT_TRUE(waitUntil([&] { return !item("summaryError"); }) && waitDrawn(window));
    ASSERT_TRUE(click("summaryButton"));
    EXPECT_TRUE(waitUntil([&] { return transcriber->summarized == QStringList{call}; }))
        << transcriber->summarized.join(", ").toStdString() << "; the button: " << summaryButtonText().toStdString()
        << "; said: " << summaryErrorText().toStdString();
    EXPECT_EQ(summaryErrorText(), QString());
    grab(window);
}

// A title of 10,000 characters in meta.json: its tooltip holds the whole title as the call reads
// it (cut to a title's bound) yet keeps to a width and a few lines, and is drawn there.
TEST_F(CallWindowTest, TheTooltipOfALongTitleKeepsToAFewLines) {
    QString title;
    while (title.size() < 10000) title += QStringLiteral(u"Обсуждение бюджета отдела продаж на квартал ");
    title = title.left(10000);
    nlohmann::json meta = CallLibrary::metadata(folder);
    meta["title"] = title.toStdString();
    writeFile(folder + "/meta.json", QByteArray::fromStdString(meta.dump()));
    reload();

    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(shown("callTitle"));
    ASSERT_TRUE(placed(window));
    QQuickItem* heading = item("callTitle");
    ASSERT_TRUE(heading->property("truncated").toBool());
    const QPoint p = at(heading, QPointF(std::min(heading->width() / 2, 200.0), heading->height() / 2));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
    ASSERT_TRUE(waitUntil([&] { return shownTip() != nullptr; }));
    EXPECT_EQ(tooltip(), boundedText(title, bounds::title));

    QObject* tip = shownTip();
    auto* text = tip->property("contentItem").value<QQuickItem*>();
    QQuickItem* box = text->parentItem();
    ASSERT_TRUE(box);
    const QRectF drawn = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
    const QFontMetricsF metrics(text->property("font").value<QFont>());
    EXPECT_LE(drawn.width(), window.width() / 2.0) << drawn.width();
    EXPECT_LE(drawn.height(), 6 * metrics.lineSpacing()) << drawn.height();
    EXPECT_TRUE(QRectF(0, 0, window.width(), window.height()).contains(drawn));
    // Drawn there: its ground, not the page's, under its first line.
    const QImage image = grab(window);
    const QPointF ground = drawn.topLeft() + QPointF(3, 3);
    const qreal ratio = image.width() / qreal(window.width());
    EXPECT_NE(image.pixelColor((ground * ratio).toPoint()), window.color()) << "the tooltip is not drawn where it is";
    ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
    EXPECT_TRUE(waitUntil([&] { return tooltip().isEmpty(); }));
}

// Closing the window takes along what the page said and offered: the undo banner, the error line
// and an open name field are gone when it opens again; the call's files keep the edit.
TEST_F(CallWindowTest, ClosingTheWindowDropsTheBannerTheErrorAndTheNameField) {
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(placed(window));
    ASSERT_TRUE(shown("chip:" + one));
    page()->commitRename(one, QStringLiteral("Anna"));
    ASSERT_TRUE(shown("undoBanner"));
    // The list's reload after the edit gives the page its new speakers and rebuilds the chips.
    ASSERT_TRUE(waitUntil([&] { return page()->speakers().contains(QStringLiteral("Anna")); }));
    reload();
    page()->commitRename(two, QString(SpeakersKit::longestName + 1, QChar(u'ы')));
    ASSERT_TRUE(shown("errorLine"));
    reload();
    ASSERT_TRUE(shown("chip:" + two));
    ASSERT_TRUE(openNameField(two));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Bor"}));
    ASSERT_TRUE(waitUntil([&] { return item("nameField")->property("text").toString() == QStringLiteral("Bor"); }));
    grab(window);

    ASSERT_TRUE(xdotool({"key", "ctrl+w"}));
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    // Only looked at, not clicked: where the window manager puts it again does not matter.
    openActive(std::nullopt);
    ASSERT_TRUE(shown("chip:" + two));
    ASSERT_TRUE(waitDrawn(window));
    EXPECT_FALSE(item("undoBanner"));
    EXPECT_FALSE(item("errorLine"));
    EXPECT_FALSE(item("nameField"));
    EXPECT_FALSE(page()->undo());
    EXPECT_FALSE(page()->renaming());
    EXPECT_TRUE(readFile(folder + "/transcript.json").contains("Anna"));
    EXPECT_FALSE(readFile(folder + "/transcript.json").contains("Bor\""));
    grab(window);
}

// Another copy of the program holds the voice library while "Да" names a speaker, which stores
// the voice: the window goes on drawing meanwhile, another edit is refused and says why, and the
// name lands once the lock is let go. An undo that waits for the lock while the user goes to
// another call still writes every file back, and the list shows it.
TEST_F(CallWindowTest, AnEditWaitingForTheVoiceLibraryKeepsTheWindowDrawing) {
    writeGuess(folder, {Segment{0, length, two}});
    QQuickWindow& window = openActive(id(folder));
    ASSERT_TRUE(placed(window));
    ASSERT_TRUE(shown("card"));
    const QString library = VoiceLibraryFile::ofRecordings().path();
    const QString root = QFileInfo(library).path();
    const QByteArray before = readFile(folder + "/transcript.json");
    std::optional<VoiceLockHolder> holder(std::in_place, root);
    ASSERT_TRUE(holder->holds());

    ASSERT_TRUE(click("yesButton"));
    int frames = 0;
    const QMetaObject::Connection counting = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    EXPECT_TRUE(waitUntil([&] {
        window.update();
        return frames >= 10;
    }));
    QObject::disconnect(counting);
    EXPECT_TRUE(FileLock::held(library + ".lock")) << "the window drew only once the lock was let go";
    EXPECT_TRUE(readFile(folder + "/transcript.json") == before);
    ASSERT_TRUE(page()->saving());

    // "Нет" meanwhile was chosen on what the edit is about to change: refused, with the reason.
    ASSERT_TRUE(click("noButton"));
    ASSERT_TRUE(shown("errorLine"));
    EXPECT_EQ(item("errorLine")->property("text").toString(), QStringLiteral(u"Подожди: прошлая правка ещё сохраняется."));
    grab(window);

    ASSERT_TRUE(holder->release());
    ASSERT_TRUE(waitUntil([&] { return readFile(folder + "/transcript.json").contains("Борис"); }));
    ASSERT_TRUE(shown("undoBanner"));
    EXPECT_EQ(page()->undoText(), QStringLiteral(u"Говорящий 2 теперь Борис"));
    EXPECT_TRUE(shown(QStringLiteral(u"chip:Борис")));
    EXPECT_TRUE(waitUntil([&] { return !item("errorLine"); })) << "the refusal outlived the edit";

    holder.emplace(root);
    ASSERT_TRUE(holder->holds());
    ASSERT_TRUE(click("undoButton"));
    ASSERT_TRUE(waitUntil([&] { return page()->saving(); }));
    ASSERT_TRUE(click("row:" + id(bare)));
    ASSERT_TRUE(waitUntil([&] { return page() && page()->callId() == id(bare); }));
    ASSERT_TRUE(holder->release());
    EXPECT_TRUE(waitUntil([&] { return readFile(folder + "/transcript.json") == before; }));
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<CallRecord> calls = model->calls();
        return std::any_of(calls.begin(), calls.end(), [&](const CallRecord& c) { return c.url == folder && c.speakers.contains(two); });
    })) << "the list kept the undone name";
    ASSERT_TRUE(click("row:" + id(folder)));
    ASSERT_TRUE(shown("chip:" + two));
    EXPECT_FALSE(item("undoBanner"));
    grab(window);
}

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
