// The sidebar of the history window with realistic calls on the display (5,000 unless the first
// argument gives another count): the first frame after the list arrives, a search keystroke until
// its frame, and frames per second while scrolling the whole list. Prints each figure beside its
// target. Run it on a display: scripts/test-env.sh build/bin/zelmor_history_bench [CALLS]
#include "CallRecord.h"
#include "CallSelection.h"
#include "CallShapes.h"
#include "HistoryFilter.h"
#include "IconProvider.h"
#include "TranscriptRoot.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <random>

Q_IMPORT_QML_PLUGIN(Zelmor_KitPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_RowsPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_HistoryPlugin)

using namespace zelmor;

namespace {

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
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s [CALLS=5000]\n", argv[0]);
        return 2;
    }
    const std::vector<CallRecord> calls = makeCalls(count);
    qint64 characters = 0;
    for (const CallRecord& c : calls) characters += c.searchText.size();
    std::printf("%d calls, %.1f million characters of search text\n", count, double(characters) / 1e6);

    CallSelection selection;
    TranscriptRoot root(&selection);
    QQmlPropertyMap controller;
    controller.insert(QStringLiteral("root"), QVariant::fromValue<QObject*>(&root));
    QObject model;  // nothing is renamed here
    controller.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(&model));
    QQmlEngine engine;
    installKit(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Zelmor.History
        Window {
            id: window
            required property QtObject controller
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
    untilFrame(*window, [] {});

    report("first frame after the list arrives", untilFrame(*window, [&] { root.setCalls(calls); }), "ms", "<= 1000");

    // Keystrokes of a search and their deletion, the slowest counts.
    double slowest = 0;
    QString query;
    for (const char* key : {"б", "ю", "д", "ж"}) {
        query += QString::fromUtf8(key);
        const double t = untilFrame(*window, [&] { root.sidebar()->setQuery(query); });
        slowest = std::max(slowest, t);
    }
    while (!query.isEmpty()) {
        query.chop(1);
        const double t = untilFrame(*window, [&] { root.sidebar()->setQuery(query); });
        slowest = std::max(slowest, t);
    }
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

    // Scrolling the whole list, 160 points a frame.
    auto* list = window->findChild<QQuickItem*>(QStringLiteral("sidebar"));
    QQuickItem* rows = nullptr;
    for (QQuickItem* i : list->findChildren<QQuickItem*>())
        if (i->objectName() == QLatin1String("rows")) rows = i;
    if (!rows) return 1;
    int frames = 0;
    QElapsedTimer timer;
    timer.start();
    const double end = rows->property("contentHeight").toDouble() - rows->height();
    for (double y = 0; y < end; y += 160) {
        untilFrame(*window, [&] { rows->setProperty("contentY", y); });
        ++frames;
    }
    report("frames per second scrolling the whole list", frames / (double(timer.nsecsElapsed()) / 1e9), "fps", ">= 50");
    return 0;
}
