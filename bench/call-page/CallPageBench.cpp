// A 3-hour call with 2,500 turns: how long the call page takes to read its data when it is
// selected (against the 300 ms the first frame may take), and what following playback costs
// (the active turn and the player bar worked out every 100 ms) as a share of one core.
#include "CallPage.h"
#include "PlayerBar.h"
#include "SpeakersKit.h"
#include "TranscriptFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace zelmor;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("ZELMOR_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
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

    CallRecord call = *CallRecord::read(folder);
    std::vector<double> loads;
    for (int i = 0; i < 15; ++i) {
        CallPage page(call, CallStatus::ready(), {});
        const auto start = std::chrono::steady_clock::now();
        page.loadData();
        loads.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (page.turns().size() != 2500) {
            std::fprintf(stderr, "expected 2500 turns, got %zu\n", page.turns().size());
            return 1;
        }
    }
    const double load = median(loads);
    std::printf("data load of 2,500 turns: %.1f ms (%.0f%% of the 300 ms for the first frame)\n", load, 100 * load / 300);

    // An hour of playback at 10 updates a second: the active-turn scan from the end and the
    // playhead; the bars are laid out again too, the most the bar could do per update.
    CallPage page(call, CallStatus::ready(), {});
    page.loadData();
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
    return 0;
}
