// StorageInfo::measure over a recordings root of generated call folders against
// `du -s --block-size=1` over the same tree, both warm, medians of several runs of one program run.
#include "StorageInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace zelmor;

namespace {

// Takes the vector by value, so sorting leaves the caller's runs in order. It must not be empty;
// main ensures that by refusing repeats <= 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // The middle for an odd count, the upper of the two middle values for an even one: 4 runs give
    // v[2], the third smallest.
    return v[v.size() / 2];
}

void writeBytes(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(int(bytes), 'z')) != bytes) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    // atoi gives 0 for text that is not a number, so such an argument ends here too.
    if (!dir.isValid() || calls <= 0 || repeats <= 0) {
        std::fprintf(stderr, "usage: %s [CALLS=5000] [REPEATS=5]\n", argv[0]);
        return 2;
    }
    const QString root = dir.filePath("calls");
    // Set before the first measure(), and to the same root that du is given.
    qputenv("ZELMOR_HOME", QFile::encodeName(root));
    qputenv("ZELMOR_SUPPORT", QFile::encodeName(dir.filePath("support")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath("cache")));

    // Call folders as the recorder, the transcriber and the analysis leave them (small files: the
    // walk's cost is per file, not per byte).
    std::mt19937_64 rng(13);
    // Both bounds are included. The fixed seed makes repeated runs of one build create files of
    // the same sizes.
    std::uniform_int_distribution<qint64> size(200, 6000);
    const char* files[] = {"me.m4a", "them.m4a", "meta.json", "transcript.json", "transcript.md",
                           "me.txt", "them.txt", "speakers.json", "summary.json", "names.json"};
    QDateTime start(QDate(2024, 1, 1), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < calls; ++i) {
        // Steps of 3700 s keep the names distinct: call 0 is 2024-01-01_09-00-00, call 1 is
        // 2024-01-01_10-01-40. UTC has no clock change that could repeat an hour.
        const QString folder = root + "/" + start.addSecs(qint64(i) * 3700).toString("yyyy-MM-dd_HH-mm-ss");
        if (!QDir().mkpath(folder)) return 2;
        for (const char* name : files) writeBytes(folder + "/" + name, size(rng));
    }
    QDir().mkpath(root + "/.Trash");
    writeBytes(root + "/voices.json", 4000);

    auto seconds = [](auto&& body) {
        const auto t = std::chrono::steady_clock::now();
        body();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    qint64 counted = 0;
    auto measure = [&] {
        const StorageInfo info = StorageInfo::measure(0);
        counted = info.parts[0].bytes + info.parts[1].bytes + info.parts[2].bytes;
    };
    QByteArray duOut;
    auto du = [&] {
        QProcess p;
        p.start("du", {"-s", "--block-size=1", root});
        // -1 waits without a timeout, so the timing covers starting du and its whole walk.
        p.waitForFinished(-1);
        duOut = p.readAllStandardOutput();
    };
    measure();  // warm the caches for both
    du();
    std::vector<double> ours, theirs;
    // The two sides take turns, so a slow spell of the machine tends to fall on both.
    for (int r = 0; r < repeats; ++r) {
        ours.push_back(seconds(measure));
        theirs.push_back(seconds(du));
    }
    const double a = median(ours), b = median(theirs);
    // du prints the total, a tab and the path, so the part before the tab is its byte count. Both
    // totals come from the last run; a ratio above 1 means measure() was slower.
    std::printf("StorageInfo::measure over %d call folders (%lld bytes of files): %.3f s; du -s --block-size=1 "
                "(%lld bytes with its folders): %.3f s; ratio %.2f (target <= 1.5); medians of %d\n",
                calls, counted, a, duOut.split('\t').first().toLongLong(), b, a / b, repeats);
    return 0;
}
