// The sidebar of the history window with 5,000 calls on the display: the first frame after the
// list arrives, a search keystroke until its frame, and frames per second while scrolling the
// whole list. Prints each figure beside its target. Run it on a display (scripts/test-env.sh).
#include "CallSelection.h"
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

std::vector<CallRecord> makeCalls(int count) {
    static const char* const words[] = {"проект", "бюджет", "релиз", "созвон", "клиент", "дизайн", "отчёт",
                                        "задача", "пятница", "встреча", "команда", "квартал"};
    std::mt19937 random(7);
    std::vector<CallRecord> calls;
    QDateTime at = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        at = at.addSecs(-int(random() % 20000) - 600);
        CallRecord c;
        c.url = QStringLiteral("/calls/") + at.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        c.date = at;
        c.title = QStringLiteral(u"Звонок ") + QString::fromUtf8(words[random() % 12]);
        c.duration = double(random() % 4000);
        c.speakers = {QStringLiteral(u"Я"), QStringLiteral(u"Анна")};
        QString text = c.title;
        for (int w = 0; w < 400; ++w) text += QLatin1Char(' ') + QString::fromUtf8(words[random() % 12]);
        c.searchText = text.toLower();
        if (i % 3 == 0) c.summary = QStringLiteral(u"Договорились о сроках и бюджете");
        c.bytes = qint64(random() % 50'000'000);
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
    const std::vector<CallRecord> calls = makeCalls(count);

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
        slowest = std::max(slowest, untilFrame(*window, [&] { root.sidebar()->setQuery(query); }));
    }
    while (!query.isEmpty()) {
        query.chop(1);
        slowest = std::max(slowest, untilFrame(*window, [&] { root.sidebar()->setQuery(query); }));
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
