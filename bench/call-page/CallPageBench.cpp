// A 3-hour call with 2,500 turns: how long the call page takes to read its data when it is
// selected, and what following playback costs (the active turn and the player bar worked out
// every 100 ms) as a share of one core; then the same with the page's view on the display: the
// first frame after selection (target 300 ms) and the active turn moving every 100 ms (target 5 %
// of a core for the page's work on the main thread; the software drawing is shown apart); then
// real playback of a one-hour call for 60 s, its frames counted (target 2 a second outside the
// glide of the list to a new turn), once the playhead has been seen drawn where the time puts it
// and moving with it; beside it a bare window in the same run. Before its figures it checks that
// the view loaded without a warning, that the turns arrived and are centred as the active turn
// moves. `--short` runs each stage briefly on a ten-minute call for the playback, to check that
// the benchmark still runs; its figures mean little. Run it on a display (scripts/test-env.sh).
#include "BenchChecks.h"
#include "CallPage.h"
#include "IconProvider.h"
#include "PlayerBar.h"
#include "SpeakersKit.h"
#include "TranscriptFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

Q_IMPORT_QML_PLUGIN(Zelmor_KitPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_CallPlugin)

using namespace zelmor;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the event loop until the condition holds; false after `ms`.
bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The event loop for that long, sleeping while there is nothing to do.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Silent tracks of that length for the call in `folder`, so that the player spans the whole call.
bool makeTracks(const QString& folder, int seconds) {
    for (const char* track : {"me", "them"}) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t",
                                                 QString::number(seconds), "-c:a", "aac", "-b:a", "8k", folder + "/" + track + ".m4a"});
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg could not make the tracks\n");
            return false;
        }
    }
    return true;
}

QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

// The playhead's left edge in the timeline's points as the window draws it, read from its pixels:
// 7 points above the timeline's middle only the 20-point head is drawn. -1 when it is not there.
double drawnPlayhead(QQuickWindow& window, QQuickItem& timeline) {
    const QImage picture = window.grabWindow().convertToFormat(QImage::Format_ARGB32);
    const double ratio = window.devicePixelRatio();
    const QRectF box = timeline.mapRectToScene(QRectF(0, 0, timeline.width(), timeline.height()));
    const int y = int((box.center().y() - 7) * ratio);
    for (int x = int(box.left() * ratio); x < int(std::ceil(box.right() * ratio)); ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (std::min({c.red(), c.green(), c.blue()}) > 200) return x / ratio - box.left();
    }
    return -1;
}

// Whether the head is drawn within a pixel of where the player's time puts it; says where if not.
bool headAtTheTime(QQuickWindow& window, QQuickItem& timeline, const CallPlayer& player, double& drawn) {
    const double wanted = PlayerBar::layout({}, player.duration(), player.time(), timeline.width()).playhead;
    drawn = drawnPlayhead(window, timeline);
    const double step = PlayerBar::scale(player.duration(), timeline.width()) * 0.1;  // one update behind
    if (drawn >= 0 && drawn >= wanted - 1 - step && drawn <= wanted + 1) return true;
    std::fprintf(stderr, "the playhead is drawn at %.1f, the time %.1f s puts it at %.1f of %.0f points\n", drawn,
                 player.time(), wanted, timeline.width());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("ZELMOR_HOME", home.path().toUtf8());
    const bench::Warnings warnings;
    QGuiApplication app(argc, argv);
    const bool brief = argc > 1 && QByteArray(argv[1]) == "--short";
    // Stage lengths in milliseconds, and repeats.
    const int loadRounds = brief ? 3 : 15, viewRounds = brief ? 2 : 7;
    const int idleMs = brief ? 500 : 5000, turnsMs = brief ? 2000 : 20000, bareMs = brief ? 1000 : 20000;
    const int hourSeconds = brief ? 600 : 3600, playMs = brief ? 6000 : 60000;
    const QString folder = home.filePath(QStringLiteral("2026-03-01_10-00-00"));
    QDir().mkpath(folder);
    QFile meta(folder + QStringLiteral("/meta.json"));
    if (!meta.open(QIODevice::WriteOnly)) return 2;
    meta.write(R"({"duration_sec": 10800, "title": "Планёрка", "attendees": ["Анна", "Борис"]})");
    meta.close();

    // 2,500 turns over 3 hours, two or three phrases each, four speakers.
    std::mt19937 rng(7);
    const QStringList speakers{QStringLiteral(u"Я"), QStringLiteral(u"Собеседник 1"), QStringLiteral(u"Собеседник 2"),
                               QStringLiteral(u"Анна")};
    TranscriptFile transcript;
    double t = 0;
    for (int turn = 0; turn < 2500; ++turn) {
        const QString& who = speakers[turn % speakers.size()];
        const int phrases = 2 + int(rng() % 2);
        for (int p = 0; p < phrases; ++p) {
            transcript.segments.push_back({t, t + 1.3, who, QStringLiteral(u"Давайте обсудим сроки релиза и план тестов на неделю")});
            t += 1.44;
        }
        t += 0.1;
    }
    transcript.save(folder);
    transcript.saveMarkdown(folder);
    // Three hours of silence on both tracks, so that the player bar spans the whole call.
    if (!makeTracks(folder, 10800)) return 2;

    CallRecord call = *CallRecord::read(folder);
    // The page reads its files in the background: the load ends when its turns are back.
    const auto loaded = [](CallPage& page) { return waitFor([&] { return page.idle() && page.turns().size() == 2500; }); };
    std::vector<double> loads;
    for (int i = 0; i < loadRounds; ++i) {
        CallPage page(call, CallStatus::ready(), {});
        const auto start = std::chrono::steady_clock::now();
        page.loadData();
        if (!loaded(page)) {
            std::fprintf(stderr, "expected 2500 turns, got %zu\n", page.turns().size());
            return 1;
        }
        loads.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double load = median(loads);
    std::printf("data load of 2,500 turns: %.1f ms (%.0f%% of the 300 ms for the first frame)\n", load, 100 * load / 300);

    // An hour of playback at 10 updates a second: the active-turn scan from the end and the
    // playhead; the bars are laid out again too, the most the bar could do per update.
    CallPage page(call, CallStatus::ready(), {});
    page.loadData();
    if (!loaded(page)) return 1;
    const std::vector<Turn>& turns = page.turns();
    const int ticks = 36000;
    int moves = 0;
    std::optional<int> active;
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < ticks; ++i) {
        const double time = 0.1 * i;
        const std::optional<int> next = PlayerBar::activeTurn(turns, time, true);
        if (next != active) ++moves;
        active = next;
        const PlayerBar bar = PlayerBar::layout(turns, 10800, time, 900);
        if (bar.bars.size() != turns.size()) return 1;
    }
    const double perTick = (cpuSeconds() - cpu0) / ticks;
    std::printf("following playback: %.3f ms per 100 ms update, %.2f%% of a core (budget 5%%), %d turn changes\n",
                perTick * 1000, 100 * perTick / 0.1, moves);

    // The view: from selection (a new page, its data and its view) to the first frame drawn.
    QQmlEngine engine;
    installKit(engine);
    QQmlComponent component(&engine);
    // Sized as the history window sizes it.
    component.setData(R"(
        import QtQuick
        import Zelmor.Call
        Window {
            id: window
            required property QtObject page
            width: 940; height: 800; visible: true; color: "#121212"
            CallPageView { width: window.width; height: window.height; page: window.page }
        })", QUrl(QStringLiteral("qrc:/bench/Window.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    std::vector<double> firsts, timelines;
    std::unique_ptr<CallPage> shown;
    std::unique_ptr<QQuickWindow> window;  // goes before the page it shows
    for (int i = 0; i < viewRounds; ++i) {
        window.reset();
        shown.reset();
        QCoreApplication::processEvents();
        bool swapped = false;
        QElapsedTimer timer;
        timer.start();
        shown = std::make_unique<CallPage>(call, CallStatus::ready(), CallPage::Services{});
        shown->show();
        window.reset(qobject_cast<QQuickWindow*>(
            component.createWithInitialProperties({{QStringLiteral("page"), QVariant::fromValue<QObject*>(shown.get())}})));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }
        QObject round;
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, &round, [&] { swapped = true; });
        // The first frame that shows the turns, which come from the background.
        if (!waitFor([&] { return shown->turns().size() == 2500; })) {
            std::fprintf(stderr, "the shown page got %zu turns\n", shown->turns().size());
            return 1;
        }
        swapped = false;
        window->update();
        while (!swapped) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        firsts.push_back(double(timer.nsecsElapsed()) / 1e6);
        warnings.requireNone("while the page's view loaded");
        // Then the player's load ends and the timeline draws the 2,500 turns.
        while (shown->player()->duration() <= 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        swapped = false;
        window->update();
        while (!swapped) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        timelines.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The first round also compiles the views.
    firsts.erase(firsts.begin());
    timelines.erase(timelines.begin());
    std::printf("first frame with the turns after selection, with the view: %.1f ms (target 300 ms)\n", median(firsts));
    std::printf("  the frame with the loaded player's timeline: %.1f ms\n", median(timelines));

    // The player moves to the next turn every 100 ms for 20 s: the page finds the active turn,
    // the list centres it, the playhead and the time follow. The process's processor time over
    // that stretch, drawing included.
    const std::vector<Turn>& all = shown->turns();
    size_t next = 1000;
    int centred = 0;
    QObject::connect(shown.get(), &CallPage::scrollToActive, [&] { ++centred; });
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, [&] { shown->seek(all[next++ % all.size()].start + 0.2); });
    {
        QElapsedTimer idleWall;
        const double idle0 = cpuSeconds();
        idleWall.start();
        runFor(idleMs);
        std::printf("  idle with the view: %.1f%% of a core\n", 100 * (cpuSeconds() - idle0) / (double(idleWall.nsecsElapsed()) / 1e9));
    }
    int frames = 0;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, shown.get(), [&] { ++frames; });
    QElapsedTimer wall;
    const double viewCpu0 = cpuSeconds(), mainCpu0 = threadSeconds();
    wall.start();
    tick.start();
    runFor(turnsMs);
    tick.stop();
    const double share = (cpuSeconds() - viewCpu0) / (double(wall.nsecsElapsed()) / 1e9);
    const double mainShare = (threadSeconds() - mainCpu0) / (double(wall.nsecsElapsed()) / 1e9);
    // Each move must reach the list, and the list be drawn anew for it.
    const int asked = int(next - 1000);
    if (centred < asked / 2 || frames < asked / 2) {
        std::fprintf(stderr, "of %d moves of the active turn, %d centred the list and %d frames were drawn\n", asked,
                     centred, frames);
        return 1;
    }
    // The page's work runs on the main thread; the frames are drawn on the render thread, which on
    // this display rasterises in software (with its own helper threads), at a cost that a bare
    // window drawing as many frames shows below. The budget is the page's.
    std::printf("following playback with the view (a new active turn every 100 ms): the main thread %.1f%% of a core "
                "(budget 5%%), %d turns centred\n",
                100 * mainShare, centred);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    std::printf("  the whole process with the software drawing: %.1f%% of a core, %d frames drawn, %.1f ms of processor "
                "time each\n",
                100 * share, frames, 1000 * share * seconds / std::max(frames, 1));

    // Real playback of a one-hour call for 60 s: the player publishes its time ten times a
    // second, but only a new pixel of the playhead, a new text of the time or a new active turn
    // is drawn.
    window.reset();
    shown.reset();
    const QString hour = home.filePath(QStringLiteral("2026-03-01_12-00-00"));
    QDir().mkpath(hour);
    QFile hourMeta(hour + QStringLiteral("/meta.json"));
    if (!hourMeta.open(QIODevice::WriteOnly)) return 2;
    hourMeta.write(QByteArray(R"({"duration_sec": )") + QByteArray::number(hourSeconds) + R"(, "title": "Планёрка на час"})");
    hourMeta.close();
    TranscriptFile hourText;
    for (double at = 0; at < hourSeconds;) {  // turns of 4 to 16 s, three speakers
        const double length = 4 + double(rng() % 13);
        hourText.segments.push_back({at, at + length - 0.5, speakers[hourText.segments.size() % 3],
                                     QStringLiteral(u"Давайте обсудим сроки релиза и план тестов на неделю")});
        at += length;
    }
    hourText.save(hour);
    hourText.saveMarkdown(hour);
    if (!makeTracks(hour, hourSeconds)) return 2;
    shown = std::make_unique<CallPage>(*CallRecord::read(hour), CallStatus::ready(), CallPage::Services{});
    shown->show();
    window.reset(qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{QStringLiteral("page"), QVariant::fromValue<QObject*>(shown.get())}})));
    if (!window) return 1;
    while (shown->player()->duration() <= 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    shown->seek(brief ? 60 : 600);
    shown->player()->toggle();
    runFor(brief ? 1000 : 3000);
    // First the head must be drawn where the time puts it, and move with it: a head that stands
    // still draws no frames and would make the count meaningless.
    QQuickItem* timeline = findItem(window->contentItem(), QStringLiteral("timeline"));
    QQuickItem* head = findItem(window->contentItem(), QStringLiteral("playhead"));
    if (!timeline || !head) {
        std::fprintf(stderr, "no timeline or playhead in the view\n");
        return 1;
    }
    double headFrom = 0, headTo = 0;
    if (!headAtTheTime(*window, *timeline, *shown->player(), headFrom)) return 1;
    int headMoves = 0;
    QObject::connect(head, &QQuickItem::xChanged, shown.get(), [&] { ++headMoves; });
    // The frames within 400 ms of a new active turn are those of the list gliding to it.
    int playFrames = 0, turnsMoved = 0, glideFrames = 0;
    QElapsedTimer sinceTurn;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, shown.get(), [&] {
        ++playFrames;
        if (sinceTurn.isValid() && sinceTurn.elapsed() < 400) ++glideFrames;
    });
    QObject::connect(shown.get(), &CallPage::activeTurnChanged, shown.get(), [&] {
        ++turnsMoved;
        sinceTurn.start();
    });
    QElapsedTimer playWall;
    const double playCpu0 = cpuSeconds();
    const double playFrom = shown->player()->time();
    playWall.start();
    runFor(playMs);
    const double playSeconds = double(playWall.nsecsElapsed()) / 1e9;
    const double playShare = (cpuSeconds() - playCpu0) / playSeconds;
    const double played = shown->player()->time() - playFrom;
    const int framesCounted = playFrames, glidesCounted = glideFrames;
    if (!headAtTheTime(*window, *timeline, *shown->player(), headTo)) return 1;
    const double pixels = played * PlayerBar::scale(shown->player()->duration(), timeline->width()) * window->devicePixelRatio();
    if (headTo <= headFrom || headMoves < int(pixels) - 1) {
        std::fprintf(stderr, "the playhead did not follow: %d moves from %.1f to %.1f for %.1f pixels of time\n",
                     headMoves, headFrom, headTo, pixels);
        return 1;
    }
    std::printf("following playback of a %.0f-minute call for %.0f s, timeline %.0f points wide: the playhead drawn at the "
                "time, moved %d times from %.0f to %.0f (%.1f pixels of time)\n",
                hourSeconds / 60.0, playMs / 1000.0, timeline->width(), headMoves, headFrom, headTo, pixels);
    std::printf("  %d frames, %.2f a second, %.1f%% of a core; %.0f s played, %d turn changes\n", framesCounted,
                framesCounted / playSeconds, 100 * playShare, played, turnsMoved);
    const double glideSeconds = std::min(0.4 * turnsMoved, playSeconds);
    std::printf("  outside the glide to a new turn: %d frames, %.2f a second (target 2); within 400 ms of a turn "
                "change: %d frames\n",
                framesCounted - glidesCounted, (framesCounted - glidesCounted) / (playSeconds - glideSeconds),
                glidesCounted);
    shown->player()->toggle();

    // The reference: a window of the same size that moves one playhead-sized bar every 100 ms and
    // draws nothing else. A frame here is drawn whole whatever changed in it, so this is the least
    // any view that changes ten times a second costs on this display.
    window.reset();
    shown.reset();
    QQmlComponent bare(&engine);
    bare.setData(R"(
        import QtQuick
        Window {
            width: 940; height: 800; visible: true; color: "#121212"
            Rectangle { id: bar; y: 100; width: 3; height: 20; color: "white" }
            Timer { interval: 100; running: true; repeat: true; onTriggered: bar.x = (bar.x + 1) % 500 }
        })", QUrl(QStringLiteral("qrc:/bench/Bare.qml")));
    std::unique_ptr<QQuickWindow> reference(qobject_cast<QQuickWindow*>(bare.create()));
    if (!reference) {
        std::fprintf(stderr, "%s\n", qPrintable(bare.errorString()));
        return 1;
    }
    runFor(brief ? 500 : 2000);
    int bareFrames = 0;
    QObject::connect(reference.get(), &QQuickWindow::frameSwapped, reference.get(), [&] { ++bareFrames; });
    QElapsedTimer bareWall;
    const double bareCpu0 = cpuSeconds();
    bareWall.start();
    runFor(bareMs);
    const double bareShare = (cpuSeconds() - bareCpu0) / (double(bareWall.nsecsElapsed()) / 1e9);
    const double bareSeconds = double(bareWall.nsecsElapsed()) / 1e9;
    std::printf("reference, a bare window of that size with one bar moving every 100 ms: %.1f%% of a core, %d frames, "
                "%.2f a second, %.1f ms of processor time each; the page costs %.1f times that when its active turn "
                "moves every 100 ms, %.2f times following playback\n",
                100 * bareShare, bareFrames, bareFrames / bareSeconds, 1000 * bareShare * bareSeconds / std::max(bareFrames, 1),
                share / std::max(bareShare, 1e-9), playShare / std::max(bareShare, 1e-9));
    warnings.requireNone("while the benchmark ran");
    return 0;
}
