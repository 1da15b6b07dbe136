// The main thread's share of one look at the programs using the sound server: CallDetector's
// audioProcesses with 50 streams from 20 stand-in applications. Run inside scripts/test-env.sh.
#include "CallDetector.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace zelmor;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString standIn = QCoreApplication::applicationDirPath() + "/../tests/call_app_stand_in";
    std::vector<std::unique_ptr<QProcess>> apps;
    int streams = 0;
    for (int i = 0; i < 20; ++i) {
        // Ten programs with three streams and ten with two: 50 in all.
        const int record = 1, play = i < 10 ? 2 : 1;
        auto p = std::make_unique<QProcess>();
        p->start(standIn, {"--binary", QStringLiteral("app-%1").arg(i), "--app-id", QStringLiteral("org.example.App%1").arg(i),
                           "--record", QString::number(record), "--play", QString::number(play)});
        if (!p->waitForStarted(10000) || !p->waitForReadyRead(15000) || p->readLine().trimmed() != "ready") {
            std::fprintf(stderr, "stand-in %d did not start (run inside scripts/test-env.sh)\n", i);
            return 2;
        }
        streams += record + play;
        apps.push_back(std::move(p));
    }
    QDeadlineTimer guard(30000);
    // Counts entries that have output and an id starting with "app-", the prefix passed to
    // --binary above, so other programs on the server do not count.
    auto shown = [] {
        int standIns = 0;
        for (const AudioProcess& p : CallDetector::audioProcesses())
            if (p.output && std::any_of(p.ids.begin(), p.ids.end(), [](const QString& id) { return id.startsWith("app-"); }))
                ++standIns;
        return standIns;
    };
    while (shown() < 20 && !guard.hasExpired()) QThread::msleep(20);
    if (shown() < 20) {
        std::fprintf(stderr, "the server's list never showed the stand-ins\n");
        return 2;
    }

    constexpr int calls = 20000;
    std::vector<double> us;
    us.reserve(calls);
    size_t entries = 0;
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // The clock is read again before push_back stores the result and before the list is
        // destroyed, so neither is timed.
        const std::vector<AudioProcess> list = CallDetector::audioProcesses();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        entries = list.size();
    }
    std::sort(us.begin(), us.end());
    // With 20000 sorted samples the median is at index 10000 and the 99th percentile at 19800.
    std::printf("audioProcesses with %d streams from 20 clients (%zu entries): median %.2f us, 99th percentile %.2f us, "
                "max %.2f us (target <= 200 us)\n",
                streams, entries, us[us.size() / 2], us[us.size() * 99 / 100], us.back());
    // All are signalled before the first wait, so they shut down side by side.
    for (auto& p : apps) p->terminate();
    for (auto& p : apps) p->waitForFinished(10000);
    return 0;
}
