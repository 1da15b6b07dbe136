// The island's speeds on this machine's software renderers (Mesa's llvmpipe behind GLX for the
// island, the processor for its glow), against its targets: the glow's share of a core while
// recording, and the frame rate of the record panel springing open. The real program's model and island, with a real recording whose voices
// come from two WAV files. Run inside scripts/test-env.sh:
//   scripts/test-env.sh build/bin/zelmor_island_bench [--seconds S] [--runs N]
#include "AppModel.h"
#include "BenchChecks.h"
#include "AppServices.h"
#include "GlowWindow.h"
#include "IslandController.h"
#include "IslandView.h"
#include "IslandWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace zelmor;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The event loop runs meanwhile, sleeping when there is nothing to do (the measured CPU time is
// the program's, not this loop's).
void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QDeadlineTimer until(ms);
    while (!done()) {
        if (until.hasExpired()) return false;
        runFor(0.01);
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Two voices of a few seconds, looped by sox into a minute each.
bool makeVoices(const QString& folder) {
    const auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(60000) && p.exitCode() == 0;
    };
    return run("espeak-ng", {"-v", "ru", "-w", folder + "/me-raw.wav", "Раз, два, три. Проверка связи, слышно хорошо."}) &&
           run("espeak-ng", {"-v", "ru+f3", "-w", folder + "/them-raw.wav", "Да, слышно. Начинаем совещание по плану."}) &&
           run("sox", {folder + "/me-raw.wav", "-r", "48000", "-c", "1", folder + "/me.wav", "repeat", "20"}) &&
           run("sox", {folder + "/them-raw.wav", "-r", "48000", "-c", "2", folder + "/them.wav", "repeat", "20"});
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--seconds") seconds = std::atof(argv[++i]);
        if (QByteArray(argv[i]) == "--runs") runs = std::atoi(argv[++i]);
    }
    QTemporaryDir scratch;
    qputenv("ZELMOR_HOME", QFile::encodeName(scratch.filePath("Zelmor")));
    qputenv("ZELMOR_SUPPORT", QFile::encodeName(scratch.filePath("support")));
    QDir().mkpath(scratch.filePath("Zelmor"));
    QDir().mkpath(scratch.filePath("voices"));
    if (!makeVoices(scratch.filePath("voices"))) {
        std::fprintf(stderr, "island bench: espeak-ng and sox are needed\n");
        return 1;
    }
    // The recording plays these files in real time in place of the devices.
    qputenv("ZELMOR_DEBUG", "1");
    qputenv("ZELMOR_TEST_AUDIO", QFile::encodeName(scratch.filePath("voices")));
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "island bench: run it on an X display (scripts/test-env.sh)\n");
        return 1;
    }
    AppModel model(AppServices::system());
    // The island's views must load without a warning, or what is measured is not the island.
    std::optional<bench::Warnings> warnings(std::in_place);
    IslandController island(model);
    IslandWindow& window = island.window();
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    QByteArray renderer;
    QObject::connect(
        &window, &QQuickWindow::beforeRendering, &window,
        [&] {
            if (renderer.isEmpty() && QOpenGLContext::currentContext())
                renderer = reinterpret_cast<const char*>(QOpenGLContext::currentContext()->functions()->glGetString(GL_RENDERER));
        },
        Qt::DirectConnection);
    bench::require(waitFor([&] { return window.isExposed() && frames > 0; }), "the island drew no frame");
    runFor(1);
    warnings->requireNone("while the island loaded");
    warnings.reset();

    // Opening the record panel: frames drawn from the tap until the spring has settled.
    std::vector<double> openRates;
    for (int run = 0; run < runs; ++run) {
        model.prompts().show(IslandPanel::none());
        waitFor([&] { return island.view().drawn().rect.width() < 300; });
        runFor(0.5);
        const int before = frames;
        QElapsedTimer clock;
        clock.start();
        island.view().tapClosed();
        bench::require(waitFor([&] {
                           const QRectF drawn = island.view().drawn().rect;
                           return drawn.width() == 600 && drawn.size() == island.layout().shapeSize();
                       }),
                       "the record panel did not open");
        const double elapsed = clock.nsecsElapsed() / 1e9;
        openRates.push_back((frames - before) / elapsed);
    }
    model.prompts().show(IslandPanel::none());

    // The glow: a recording with the island closed, then the same recording with the glow
    // switched off; the difference is the glow's.
    model.startRecording();
    if (!waitFor([&] { return model.recording().isRecording() && !model.recording().isBusy(); })) {
        std::fprintf(stderr, "island bench: the recording did not start\n");
        return 1;
    }
    // A started recording shows its panel; the glow that runs for the length of a call is the
    // closed island's.
    model.prompts().show(IslandPanel::none());
    waitFor([&] { return window.height() < 200; });
    // Only a compositing manager shows the glow, so one runs for this part.
    QProcess compositor;
    compositor.start("xcompmgr", {"-n"});
    GlowWindow* glow = &island.glow();
    if (!compositor.waitForStarted() || !waitFor([&] { return glow->running(); }, 20000)) {
        std::fprintf(stderr, "island bench: the glow does not run (xcompmgr is needed)\n");
        return 1;
    }
    runFor(2);
    std::vector<double> with, without, rates, idleRates;
    for (int run = 0; run < runs; ++run) {
        glow->setRunning(true);
        runFor(1);
        const int glowFrames = glow->frames();
        double cpu = cpuSeconds();
        runFor(seconds);
        with.push_back((cpuSeconds() - cpu) / seconds);
        rates.push_back((glow->frames() - glowFrames) / seconds);
        glow->setRunning(false);
        runFor(1);
        cpu = cpuSeconds();
        const int windowFrames = frames;
        runFor(seconds);
        without.push_back((cpuSeconds() - cpu) / seconds);
        idleRates.push_back((frames - windowFrames) / seconds);
    }
    glow->setRunning(true);
    model.stopRecording();
    compositor.terminate();
    compositor.waitForFinished();
    waitFor([&] { return !model.recording().isRecording() && !model.recording().isBusy(); });

    std::vector<double> share;
    for (int i = 0; i < runs; ++i) share.push_back(with[i] - without[i]);
    std::printf("renderer: %s\n", renderer.constData());
    std::printf("record panel opening: %.0f frames per second (median of %d; target at least 50)\n",
                median(openRates), runs);
    std::printf("glow while recording: %.1f frames per second, %.2f %% of a core (recording with it %.2f %%, "
                "without it %.2f %%; median of %d runs of %.0f s; target at most 3 %% at 30 frames per second)\n",
                median(rates), 100 * median(share), 100 * median(with), 100 * median(without), runs, seconds);
    std::printf("window without the glow: %.1f frames per second; closed island's window %dx%d\n",
                median(idleRates), window.width(), window.height());
    return 0;
}
