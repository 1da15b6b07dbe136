// The sidebar of the history window with realistic calls on the display (5,000 unless the first
// argument gives another count): the first frame after the list arrives, a search keystroke until
// its frame, and frames per second while scrolling the whole list. Prints each figure beside its
// target. Before any figure it checks that the window loaded without a warning, that its rows
// are drawn and move when scrolled, and that each keystroke changes the list it times. Run it on
// a display: scripts/test-env.sh build/bin/zelmor_history_bench [CALLS]
#include "AppModel.h"
#include "BenchChecks.h"
#include "CallRecord.h"
#include "CallShapes.h"
#include "HistoryFilter.h"
#include "IconProvider.h"
#include "TranscriptWindowController.h"
#include "TrashedCall.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <random>

using namespace zelmor;

namespace {

// The services the window's controller reaches through the model, idle: the benchmark measures
// the sidebar, and nothing records, transcribes or watches calls and calendars here.
class IdleRecorder final : public RecorderService {
public:
    QCoro::Task<QString> start(Recorder::SystemAudio, Recorder::SystemGap) override { co_return QString(); }
    QCoro::Task<std::optional<QString>> stop() override { co_return std::nullopt; }
    void writeMeta(const QString&) override {}
    void setStartKeys(const CallStartKeys&) override {}
    QString folder() const override { return {}; }
    std::pair<float, float> readLevels() override { return {0, 0}; }
    double meFedAt() const override { return 0; }
    bool heardThem() const override { return false; }
    void checkMic() override {}
    void cancelStart() override {}
    int recoverInterrupted() override { return 0; }
    QObject* object() override { return nullptr; }
};

class IdleTranscriber final : public TranscriberService {
public:
    std::optional<CallStatus> state(const QString&) const override { return std::nullopt; }
    bool isSummarizing(const QString&) const override { return false; }
    std::optional<QString> summaryError(const QString&) const override { return std::nullopt; }
    void enqueue(const QString&) override {}
    void clearQueue() override {}
    void setOnFinish(std::function<void()>) override {}
    QCoro::Task<void> summarize(QString) override { co_return; }
    QCoro::Task<QString> ask(QString, QString) override { co_return QString(); }
    bool busy() const override { return false; }
    QObject* object() override { return nullptr; }
};

class IdleDetector final : public DetectorService {
public:
    void setCallbacks(std::function<void(const CallApp&)>, std::function<void(const CallApp&)>) override {}
    void start() override {}
    std::optional<CallApp> active() const override { return std::nullopt; }
    std::vector<audio::AudioProcess> audioProcesses() const override { return {}; }
    QObject* object() override { return nullptr; }
};

class IdleCalendar final : public CalendarService {
public:
    void setOnSoon(std::function<void(const Meeting&)>) override {}
    void start() override {}
    std::optional<Meeting> currentMeeting() const override { return std::nullopt; }
    void loadDemo(int) override {}
    QObject* object() override { return nullptr; }
};

AppServices idleServices(const QString& folder) {
    AppServices s;
    s.settings = std::make_unique<QSettings>(folder + QStringLiteral("/Zelmor.conf"), QSettings::IniFormat);
    s.models = std::make_unique<ModelStore>(folder + QStringLiteral("/models"), std::nullopt, QUrl(), QList<WhisperModel>{},
                                            *s.settings, QStringLiteral("model"));
    s.llm = std::make_unique<ModelStore>(folder + QStringLiteral("/models"), std::nullopt, QUrl(), QList<WhisperModel>{},
                                         *s.settings, QStringLiteral("llm"));
    s.recorder = std::make_unique<IdleRecorder>();
    s.makeTranscriber = [](ModelStore&, ModelStore&, const Settings&) { return std::make_unique<IdleTranscriber>(); };
    s.detector = std::make_unique<IdleDetector>();
    s.calendar = std::make_unique<IdleCalendar>();
    s.makeLive = [](VoiceLibrary, std::set<QString>) { return std::shared_ptr<LiveSpeakers>(); };
    s.listCalls = [] { return std::vector<CallRecord>(); };
    s.listTrash = [] { return std::vector<TrashedCall>(); };
    s.playSound = [](const char*) {};
    s.clock = [] { return 0.0; };
    return s;
}

// Calls a few hours apart going back from now, shaped as the library benchmark's: 5 to 60
// minutes of phrases (about 21,000 characters of transcript a call), 5 % not transcribed.
std::vector<CallRecord> makeCalls(int count) {
    std::mt19937_64 rng(20240501);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](std::size_t n) { return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng)); };
    std::vector<CallRecord> calls;
    QDateTime at = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        at = at.addSecs(-qint64(1800 + rng() % 20000));
        const double duration = uniform(0, 1) < 0.1 ? uniform(5, 120) : uniform(300, 3600);
        const bool withMeeting = uniform(0, 1) < 0.6;
        const bool transcribed = uniform(0, 1) < 0.95;
        const int others = 1 + int(pick(3));
        QStringList names;
        for (int n = 0; n < others; ++n) names.append(QString::fromUtf8(bench::people[pick(std::size(bench::people))]));
        names.removeDuplicates();
        CallRecord c;
        c.url = QStringLiteral("/calls/") + at.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        c.date = at;
        c.duration = duration;
        c.title = withMeeting ? QStringLiteral(u"Планёрка по проекту «%1»").arg(QString::fromUtf8(bench::wordList[pick(std::size(bench::wordList))]))
                              : QStringLiteral(u"Звонок ") + at.toString(QStringLiteral("H:mm"));
        c.bytes = qint64(duration * 16000);
        QStringList texts;
        if (transcribed) {
            c.summary = QStringLiteral(u"Обсудили сроки релиза и распределили задачи на неделю.");
            for (const bench::Phrase& p : bench::phrases(duration, names, others, rng)) {
                if (!c.speakers.contains(p.speaker)) c.speakers << p.speaker;
                texts << p.text;
            }
            if (c.speakers.removeOne(QStringLiteral(u"Я"))) c.speakers.prepend(QStringLiteral(u"Я"));
            c.hasTranscript = true;
        }
        c.isEmpty = texts.isEmpty() && duration < 10;
        c.searchText = (QStringList{c.title} + c.speakers + texts).join(QLatin1Char(' ')).toLower();
        c.searchDigest = TextDigestRef::of(c.searchText);  // as the library reads it
        calls.push_back(std::move(c));
    }
    return calls;
}

// Milliseconds from `change` to the end of the next frame it caused.
double untilFrame(QQuickWindow& window, const std::function<void()>& change) {
    bool swapped = false;
    const auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    change();
    window.update();
    while (!swapped) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(c);
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, double value, const char* unit, const char* target) {
    std::printf("%-44s %9.2f %-4s (target %s)\n", what, value, unit, target);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("ZELMOR_HOME", QFile::encodeName(home.path()));
    const bench::Warnings warnings;
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (count <= 0 || !home.isValid()) {
        std::fprintf(stderr, "usage: %s [CALLS=5000]\n", argv[0]);
        return 2;
    }
    const std::vector<CallRecord> calls = makeCalls(count);
    qint64 characters = 0;
    for (const CallRecord& c : calls) characters += c.searchText.size();
    std::printf("%d calls, %.1f million characters of search text\n", count, double(characters) / 1e6);

    // The window's own controller over a model on idle services; the list is handed to its root
    // as the model hands over a reloaded list.
    AppModel model(idleServices(home.path()));
    TranscriptWindowController controller(model);
    TranscriptRoot& root = *controller.root();
    QQmlEngine engine;
    installKit(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Zelmor.History
        Window {
            id: window
            required property TranscriptWindowController controller
            width: 260; height: 840; visible: true; color: "#121212"
            Sidebar { objectName: "sidebar"; anchors.fill: parent; controller: window.controller }
        })", QUrl(QStringLiteral("qrc:/bench/Window.qml")));
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&controller)}}));
    auto* window = qobject_cast<QQuickWindow*>(made.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    bench::require(bench::nextFrame(*window), "the window drew no frame");
    warnings.requireNone("while the window loaded");
    auto* sidebar = window->findChild<QQuickItem*>(QStringLiteral("sidebar"));
    QQuickItem* rows = sidebar ? sidebar->findChild<QQuickItem*>(QStringLiteral("rows")) : nullptr;
    bench::require(rows, "the sidebar has no list of rows");
    const auto rowCount = [&] { return rows->property("count").toInt(); };

    report("first frame after the list arrives", untilFrame(*window, [&] { root.setCalls(calls); }), "ms", "<= 1000");
    warnings.requireNone("while the list arrived");
    // Every call is a row of the list, under its day's heading, and the rows are drawn.
    bench::require(rowCount() >= count, "the list does not show the calls");
    bench::require(rows->property("contentHeight").toDouble() > rows->height(), "the list is no longer than its view");
    bench::require(bench::hasContent(bench::drawn(*window, *rows)), "the rows are not drawn");

    // Keystrokes of a search and their deletion, the slowest counts.
    // A keystroke that left the list as it was would time a frame of nothing: the whole query
    // must narrow the list, and its deletion bring every call back.
    const int everyRow = rowCount();
    double slowest = 0;
    QString query;
    for (const char* key : {"б", "ю", "д", "ж"}) {
        query += QString::fromUtf8(key);
        const double t = untilFrame(*window, [&] { root.sidebar()->setQuery(query); });
        slowest = std::max(slowest, t);
    }
    bench::require(rowCount() < everyRow, "the search did not change the list");
    while (!query.isEmpty()) {
        query.chop(1);
        const double t = untilFrame(*window, [&] { root.sidebar()->setQuery(query); });
        slowest = std::max(slowest, t);
    }
    bench::require(rowCount() == everyRow, "the list did not come back when the search was deleted");
    report("slowest search keystroke to its frame", slowest, "ms", "<= 16");
    // This display draws in software: a frame costs the same with nothing changed.
    double idle = 1e9;
    for (int i = 0; i < 5; ++i) idle = std::min(idle, untilFrame(*window, [] {}));
    report("  a frame without any change", idle, "ms", "-");
    {
        QElapsedTimer filter;
        filter.start();
        root.sidebar()->setQuery(QStringLiteral(u"бюдж"));
        const double narrow = double(filter.nsecsElapsed()) / 1e6;
        filter.restart();
        root.sidebar()->setQuery(QString());
        report("  the model alone: the narrowest query", narrow, "ms", "-");
        report("  the model alone: back to every call", double(filter.nsecsElapsed()) / 1e6, "ms", "-");
        // Every transcript read to its end.
        filter.restart();
        root.sidebar()->setQuery(QStringLiteral(u"бюджж"));
        report("  the model alone: a query no call holds", double(filter.nsecsElapsed()) / 1e6, "ms", "-");
        root.sidebar()->setQuery(QString());
    }

    // The island's history tab over the same calls: its matches for the same keystrokes, against
    // what it did before it kept them (three passes over every call, each composing every text).
    {
        const QString keys[] = {QStringLiteral(u"б"), QStringLiteral(u"бю"), QStringLiteral(u"бюд"), QStringLiteral(u"бюдж"),
                                QStringLiteral(u"бюд"), QStringLiteral(u"бю"), QStringLiteral(u"б"), QString()};
        HistoryMatches kept;
        QElapsedTimer timer;
        timer.start();
        kept.setCalls(calls);
        report("island tab: a new call list", double(timer.nsecsElapsed()) / 1e6, "ms", "-");
        double slowestKept = 0, slowestAgain = 0;
        for (const QString& key : keys) {
            timer.restart();
            kept.setFilter(key, QString());
            slowestKept = std::max(slowestKept, double(timer.nsecsElapsed()) / 1e6);
        }
        for (const QString& key : keys) {
            timer.restart();
            const QString wanted = key.toLower().normalized(QString::NormalizationForm_C);
            int listed = 0;
            for (int pass = 0; pass < 3; ++pass)
                for (const CallRecord& c : calls)
                    listed += key.isEmpty() || c.searchText.normalized(QString::NormalizationForm_C).contains(wanted);
            slowestAgain = std::max(slowestAgain, double(timer.nsecsElapsed()) / 1e6 + (listed < 0));
        }
        report("island tab: slowest keystroke's matches", slowestKept, "ms", "-");
        report("  the same, every call composed thrice", slowestAgain, "ms", "-");
    }

    // Scrolling the whole list, 160 points a frame; first the rows must move on screen with a
    // step, or the frames would be those of a still list.
    const QImage before = bench::drawn(*window, *rows);
    untilFrame(*window, [&] { rows->setProperty("contentY", rows->property("originY").toDouble() + 160); });
    bench::require(bench::drawn(*window, *rows) != before, "the rows did not move when the list was scrolled");
    untilFrame(*window, [&] { rows->setProperty("contentY", rows->property("originY")); });
    int frames = 0;
    QElapsedTimer timer;
    timer.start();
    const double origin = rows->property("originY").toDouble();
    const double end = origin + rows->property("contentHeight").toDouble() - rows->height();
    for (double y = origin; y < end; y += 160) {
        untilFrame(*window, [&] { rows->setProperty("contentY", y); });
        ++frames;
    }
    const double scrolled = double(timer.nsecsElapsed()) / 1e9;
    bench::require(rows->property("contentY").toDouble() > origin, "the list did not scroll");
    report("frames per second scrolling the whole list", frames / scrolled, "fps", ">= 50");
    // The same number of frames with nothing changed: what this display's frame costs anyway.
    timer.restart();
    for (int i = 0; i < frames; ++i) untilFrame(*window, [] {});
    report("  frames per second without any change", frames / (double(timer.nsecsElapsed()) / 1e9), "fps", "-");
    warnings.requireNone("while the benchmark ran");
    return 0;
}
