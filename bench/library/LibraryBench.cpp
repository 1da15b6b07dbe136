// Lists a generated recordings root of call folders with CallLibrary::all and prints the ratio
// to the floor: opening and reading the bytes of every call's meta.json and transcript.json once.
#include "CallLibrary.h"
#include "CallRecord.h"
#include "CallShapes.h"
#include "CallSummary.h"
#include "DiskUsage.h"
#include "Json.h"
#include "SpeakersKit.h"
#include "TranscriptFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace zelmor;
using zelmor::bench::people;
using zelmor::bench::wordList;

namespace {

const char* const apps[] = {"Телемост", "Meet", "Zoom", "Контур.Толк", "Firefox"};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of the whole process, every thread's.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

struct Generated {
    std::vector<std::string> metaPaths;
    std::vector<std::string> transcriptPaths;
    qint64 transcriptBytes = 0;
    qint64 phrases = 0;
};

// One call folder as the recorder, the transcriber, the speaker analysis and the summary leave it.
void makeCall(const QString& root, const QDateTime& start, std::mt19937_64& rng, Generated& out) {
    const QString folder = root + QLatin1Char('/') + start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        std::exit(2);
    }
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](std::size_t n) { return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng)); };

    // Mostly work calls of 5 to 60 minutes, some short ones.
    const double duration = uniform(0, 1) < 0.1 ? uniform(5, 120) : uniform(300, 3600);
    const bool withMeeting = uniform(0, 1) < 0.6;
    const bool transcribed = uniform(0, 1) < 0.95;
    const int others = 1 + int(pick(3));
    QStringList names;
    for (int i = 0; i < others; ++i) names.append(QString::fromUtf8(people[pick(std::size(people))]));
    names.removeDuplicates();

    nlohmann::json meta = {
        {"started_at", start.toUTC().toString(Qt::ISODate).toStdString()},
        {"duration_sec", std::round(duration * 1000) / 1000},
        {"tracks", {{"me", "me.m4a (микрофон)"}, {"them", "them.m4a (звук системы)"}}},
        {"me_offset_sec", std::round(uniform(0, 0.4) * 1000) / 1000},
        {"them_offset_sec", std::round(uniform(0, 1.5) * 1000) / 1000},
        {"app", apps[pick(std::size(apps))]},
    };
    if (withMeeting) {
        meta["title"] = "Планёрка по проекту «" + std::string(wordList[pick(std::size(wordList))]) + "»";
        meta["calendarEventId"] = "evt-" + std::to_string(rng() % 1000000) + "@calendar.example.org/x";
        nlohmann::json attendees = nlohmann::json::array();
        for (const QString& n : names) attendees.push_back(n.toStdString() + " <" + std::to_string(rng() % 1000) + "@example.org>");
        meta["attendees"] = attendees;
        meta["calendarSeries"] = {"series-" + std::to_string(rng() % 40)};
    } else {
        meta["title"] = "Звонок " + start.toString(QStringLiteral("H:mm")).toStdString();
    }
    if (transcribed) meta["summary"] = "Обсудили сроки релиза и распределили задачи на неделю.";
    const QString metaPath = folder + QStringLiteral("/meta.json");
    writeBytes(metaPath, QByteArray::fromStdString(json::dump(meta, json::prettySortedEscaped)));
    out.metaPaths.push_back(QFile::encodeName(metaPath).toStdString());

    // Placeholder tracks: the listing only stats them.
    QByteArray audio(8192 + int(pick(8192)), '\0');
    for (char& c : audio) c = char(rng());
    writeBytes(folder + QStringLiteral("/me.m4a"), audio);
    writeBytes(folder + QStringLiteral("/them.m4a"), audio);

    Report report;
    for (int i = 0; i < int(names.size()); ++i) {
        Voice v;
        v.embedding.resize(256);
        for (float& x : v.embedding) x = float(uniform(-0.1, 0.1));
        v.seconds = uniform(20, duration / 2);
        v.known = i == 0;
        report.speakers[QStringLiteral(u"Собеседник %1").arg(i + 1)] = v;
    }
    SpeakersKit::savePrivate(report, folder + QStringLiteral("/speakers.json"));
    if (!transcribed) return;

    // One phrase every few seconds, alternating between "Я" and the other side.
    TranscriptFile transcript;
    QByteArray me, them;
    for (bench::Phrase& p : bench::phrases(duration, names, others, rng)) {
        (p.speaker == QStringLiteral(u"Я") ? me : them) += p.text.toUtf8() + '\n';
        transcript.segments.push_back({p.start, p.end, p.speaker, p.text});
    }
    transcript.save(folder);
    transcript.saveMarkdown(folder);
    writeBytes(folder + QStringLiteral("/me.txt"), me);
    writeBytes(folder + QStringLiteral("/them.txt"), them);
    out.transcriptPaths.push_back(QFile::encodeName(TranscriptFile::path(folder)).toStdString());
    out.transcriptBytes += QFileInfo(TranscriptFile::path(folder)).size();
    out.phrases += qint64(transcript.segments.size());

    CallSummary summary;
    summary.title = QStringLiteral(u"Сроки релиза");
    summary.line = QString::fromStdString(meta["summary"].get<std::string>());
    summary.summary = {QStringLiteral(u"Релиз в пятницу."), QStringLiteral(u"Тесты до четверга.")};
    summary.tasks.push_back({QStringLiteral(u"Я"), QStringLiteral(u"Проверить сборку"), QStringLiteral(u"в четверг"),
                             transcript.segments.front().text, transcript.segments.front().start, QStringLiteral(u"Я"),
                             0.8, std::nullopt});
    summary.save(folder);
}

// Opens and reads each file once, nothing else.
qint64 readAll(const std::vector<std::string>& paths) {
    char buffer[65536];
    qint64 total = 0;
    for (const std::string& p : paths) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) total += n;
        ::close(fd);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    if (calls <= 0 || repeats <= 0) {
        std::fprintf(stderr, "usage: %s [CALLS=5000] [REPEATS=3]\n", argv[0]);
        return 2;
    }

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zelmor-library-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 2;
    }
    const QString root = dir.path() + QStringLiteral("/Zelmor");
    QDir().mkpath(root);
    qputenv("ZELMOR_HOME", QFile::encodeName(root));

    // Calls a few hours apart going back from a fixed day, written in shuffled order so that the
    // listing has to sort.
    std::mt19937_64 rng(20240501);
    std::vector<QDateTime> starts;
    QDateTime at(QDate(2025, 3, 14), QTime(18, 30, 0));
    for (int i = 0; i < calls; ++i) {
        at = at.addSecs(-qint64(1800 + rng() % 20000));
        starts.push_back(at);
    }
    std::shuffle(starts.begin(), starts.end(), rng);
    const auto g0 = std::chrono::steady_clock::now();
    Generated generated;
    for (const QDateTime& s : starts) makeCall(root, s, rng, generated);
    // Files of the root that are no call.
    SpeakersKit::savePrivate(VoiceLibrary{}, root + QStringLiteral("/voices.json"));
    QDir().mkpath(root + QStringLiteral("/.Trash"));
    std::printf("generated %d calls (%lld phrases, %.0f MB of transcript.json) in %.1f s\n", calls,
                (long long)generated.phrases, double(generated.transcriptBytes) / 1e6,
                seconds(std::chrono::steady_clock::now() - g0));

    // One untimed pass of each side so that both run on a warm page cache.
    std::vector<CallRecord> listed = CallLibrary::all();
    if (int(listed.size()) != calls || !std::is_sorted(listed.begin(), listed.end(), [](const CallRecord& a, const CallRecord& b) {
            return a.date > b.date;
        })) {
        std::fprintf(stderr, "listing gave %zu calls, expected %d newest first\n", listed.size(), calls);
        return 1;
    }
    // The listing against a plain reading of each call: the speakers and the search text from
    // the turns, lower-cased by Qt, the size from a walk by the folder's path.
    int differ = 0;
    for (const CallRecord& c : listed) {
        const std::vector<Turn> turns = CallLibrary::turns(c.url);
        QStringList speakers;
        for (const Turn& t : turns)
            if (!speakers.contains(t.speaker)) speakers << t.speaker;
        if (speakers.removeOne(QStringLiteral(u"Я"))) speakers.prepend(QStringLiteral(u"Я"));
        QStringList parts{c.title};
        parts += c.speakers;
        for (const Turn& t : turns) parts << t.text;
        const nlohmann::json meta = CallLibrary::metadata(c.url);
        if (parts.join(QLatin1Char(' ')).toLower() != c.searchText || (!turns.empty() && speakers != c.speakers) ||
            disk::treeSize(c.url) != c.bytes || QString::fromStdString(meta.value("title", "")) != c.title ||
            QFileInfo::exists(TranscriptFile::markdownPath(c.url)) != c.hasTranscript)
            ++differ;
    }
    if (differ) {
        std::fprintf(stderr, "%d calls listed otherwise than a plain reading gives\n", differ);
        return 1;
    }
    // The floor: the bytes of every meta.json and transcript.json.
    std::vector<std::string> floorPaths = generated.metaPaths;
    floorPaths.insert(floorPaths.end(), generated.transcriptPaths.begin(), generated.transcriptPaths.end());
    const qint64 floorBytes = readAll(floorPaths);

    std::vector<double> listing, floor, listingCpu, floorCpu;
    for (int r = 0; r < repeats; ++r) {
        listed.clear();  // the previous list goes before the clock starts
        const double c0 = cpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        listed = CallLibrary::all();
        auto t1 = std::chrono::steady_clock::now();
        const double c1 = cpuSeconds();
        const qint64 bytes = readAll(floorPaths);
        auto t2 = std::chrono::steady_clock::now();
        const double c2 = cpuSeconds();
        if (int(listed.size()) != calls || bytes != floorBytes) return 1;
        listing.push_back(seconds(t1 - t0));
        floor.push_back(seconds(t2 - t1));
        listingCpu.push_back(c1 - c0);
        floorCpu.push_back(c2 - c1);
    }
    const double l = median(listing);
    const double f = median(floor);
    std::printf("listing %d calls: %.3f s; reading meta.json and transcript.json: %.3f s; ratio %.2f (target <= 2); "
                "medians of %d\n",
                calls, l, f, l / f, repeats);
    // The listing's threads share the machine with whatever else runs: its processor time, beside
    // the wall time above, says what it costs however busy the machine is.
    std::printf("  processor time: listing %.3f s over all its threads, reading %.3f s; ratio %.2f\n", median(listingCpu),
                median(floorCpu), median(listingCpu) / median(floorCpu));

    // Where a listing's time goes: on one thread, one pass over the calls of the whole reading of
    // a call and of some of its steps.
    QStringList folders;
    for (const CallRecord& c : listed) folders.append(c.url);
    auto timed = [&](auto&& step) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const QString& folder : folders) step(folder);
        return seconds(std::chrono::steady_clock::now() - t0);
    };
    std::size_t sink = 0;
    const double whole = timed([&](const QString& folder) {
        if (const auto call = CallRecord::read(folder)) sink += std::size_t(call->searchText.size());
    });
    const double metaParse = timed([&](const QString& folder) { sink += CallLibrary::metadata(folder).size(); });
    const auto r0 = std::chrono::steady_clock::now();
    sink += std::size_t(readAll(generated.transcriptPaths));
    const double transcriptRead = seconds(std::chrono::steady_clock::now() - r0);
    const double sizes = timed([&](const QString& folder) { sink += std::size_t(disk::treeSize(folder)); });
    std::printf("on one thread, one pass: reading every call %.3f s, of which meta.json read+parse %.3f s, "
                "transcript.json raw read %.3f s, folder sizes %.3f s%s\n",
                whole, metaParse, transcriptRead, sizes, sink ? "" : " ");
    return 0;
}
