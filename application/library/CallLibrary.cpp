/*
 * Reads call folders from disk and answers questions about them: the list of calls, one call's
 * turns, and the names that may belong to its speakers. Nothing is cached, so each query goes back
 * to the files, and a change on disk shows at the next call. The listing reads folders on several
 * threads and sorts the records by date; expectedNames takes such records and opens their metadata
 * again to compare meeting series. Turns come from transcript.json when it decodes and otherwise
 * from the lines of transcript.md, both brought to the same Turn form.
 */
#include "CallLibrary.h"

#include "CallFolder.h"
#include "CallRecord.h"
#include "DiskUsage.h"
#include "LibraryFiles.h"
#include "LibraryLog.h"
#include "OutsideText.h"
#include "Paths.h"
#include "SpeakersKit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace zelmor::CallLibrary {

namespace {

// Joins neighbouring phrases of one speaker while the pause since the turn's end is under 5
// seconds. Phrases at 0–4 and 8–10 become one turn 0–10; a third that starts at 15 leaves a pause
// of exactly 5 and opens a new turn.
std::vector<Turn> turnsFromPhrases(const std::vector<TranscriptFile::Phrase>& phrases) {
    std::vector<Turn> out;
    for (const TranscriptFile::Phrase& p : phrases) {
        if (!out.empty()) {
            Turn& last = out.back();
            if (last.speaker == p.speaker && p.start - last.end < 5) {
                // Overlapping phrases give a negative pause and join too, so a phrase that ends
                // earlier must not pull the turn's end back.
                last.end = std::max(last.end, p.end);
                last.text += QLatin1Char(' ') + p.text;
                continue;
            }
        }
        out.push_back(Turn{int(out.size()), p.start, p.end, p.speaker, p.text});
    }
    return out;
}

// Each part shifts the sum by 60: "1:02:03" goes 1, 62, 3723, and "02:05" gives 125. A part that
// is no number counts as 0 but still shifts.
double clockSeconds(const QString& clock) {
    double time = 0;
    for (const QString& part : clock.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double value = part.toDouble(&ok);
        time = time * 60 + (ok ? value : 0);
    }
    return time;
}

// A line of the markdown holds just a start time, so a turn's end is filled in later: from the
// start of the next turn, or for the last turn from the call's duration.
std::vector<Turn> turnsFromMarkdown(const QString& folder) {
    const std::optional<QByteArray> bytes = library::readBytes(TranscriptFile::markdownPath(folder));
    const std::optional<QString> text = bytes ? library::utf8Text(*bytes) : std::nullopt;
    if (!text) return {};
    // The speaker part is lazy and ends at the first ":** " it can, so a later one stays in the
    // text. "**[01:05] Anna:** hi" gives "01:05", "Anna" and "hi".
    static const QRegularExpression block(QStringLiteral(R"(\A\*\*\[([\d:]+)\] (.+?):\*\* (.*)\z)"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    std::vector<Turn> out;
    for (const QString& line : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = block.match(line);
        if (!m.hasMatch()) continue;
        const double time = clockSeconds(m.captured(1));
        // Clocks that run backwards must not give a turn that ends before it starts: 125 followed
        // by 120 leaves the first turn at 125–125.
        if (!out.empty()) out.back().end = std::max(out.back().start, time);
        out.push_back(Turn{int(out.size()), time, time, TranscriptFile::label(m.captured(2)), cleanText(m.captured(3))});
    }
    if (!out.empty()) {
        const nlohmann::json meta = metadata(folder);
        const auto duration = meta.find("duration_sec");
        // Without a numeric duration this is 0, and the max below leaves the last turn with no
        // length.
        const double length = duration != meta.end() && duration->is_number() ? duration->get<double>() : 0;
        out.back().end = std::max(out.back().start, length);
    }
    return out;
}

}  // namespace

nlohmann::json metadata(const QString& folder) {
    return library::metadataOf(library::readBytes(library::filePath(folder, QLatin1String(CallFolder::metaName))));
}

std::vector<CallRecord> all() {
    QElapsedTimer took;
    took.start();
    const QDir root(paths::recordingsRoot());
    std::vector<CallRecord> calls;
    // Every entry, hidden ones and links included, as the file system lists them: read straight,
    // for Qt's own listing looks at each entry and took a tenth of the time.
    const std::optional<std::vector<QString>> listed = disk::listFolder(root.path());
    if (!listed) return calls;
    const std::vector<QString>& entries = *listed;
    // Every call's transcript is read for its search text, so the folders are read side by side;
    // the results keep the order of the entries.
    std::vector<std::optional<CallRecord>> read(size_t(entries.size()));
    // Hands out each index once, so no two threads write the same element of `read`, and the
    // results need no lock.
    std::atomic<size_t> next{0};
    std::mutex failedLock;
    std::exception_ptr failed;
    auto work = [&] {
        try {
            for (size_t i; (i = next++) < read.size();) read[i] = CallRecord::read(root.filePath(entries[i]));
        } catch (...) {
            // An exception that left a std::thread would end the program, so the first one is kept
            // for the caller. Moving the counter to the end stops the other threads after the
            // folder they have in hand.
            std::lock_guard lock(failedLock);
            if (!failed) failed = std::current_exception();
            next = read.size();
        }
    };
    // One helper for every 16 folders, at most 7, as the calling thread works too. 40 folders on 8
    // cores give 2 helpers; under 16 folders, or with an unknown core count (0), there are none.
    const size_t helpers = std::min<size_t>(read.size() / 16, std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
    // All threads must be joined before `failed` is read without its lock and before the locals
    // they use go away.
    for (std::thread& t : threads) t.join();
    if (failed) std::rethrow_exception(failed);
    for (std::optional<CallRecord>& call : read)
        if (call) calls.push_back(std::move(*call));
    std::stable_sort(calls.begin(), calls.end(), [](const CallRecord& a, const CallRecord& b) { return a.date > b.date; });
    qCDebug(libraryLog).noquote() << QStringLiteral(u"список звонков: %1 из %2 папок за %3 мс, потоков %4")
                                         .arg(calls.size())
                                         .arg(entries.size())
                                         .arg(took.elapsed())
                                         .arg(helpers + 1);
    return calls;
}

std::vector<Turn> turns(const QString& folder) {
    // A transcript.json that decodes but holds no phrases gives no turns; the markdown is not
    // asked then.
    if (const std::optional<TranscriptFile> transcript = TranscriptFile::tryRead(folder))
        return turnsFromPhrases(transcript->segments);
    return turnsFromMarkdown(folder);
}

QSet<QString> expectedNames(const QStringList& series, const std::vector<CallRecord>& calls) {
    QSet<QString> names;
    if (series.isEmpty()) return names;
    for (const CallRecord& call : calls) {
        const nlohmann::json meta = metadata(call.url);
        const auto own = meta.find("calendarSeries");
        if (own == meta.end() || !own->is_array()) continue;
        // One series in common is enough.
        const bool shared = std::any_of(own->begin(), own->end(), [&](const nlohmann::json& s) {
            return s.is_string() && series.contains(QString::fromStdString(s.get<std::string>()));
        });
        if (!shared) continue;
        for (const QString& speaker : call.speakers)
            if (speaker != QStringLiteral(u"Я") && !speaker.startsWith(QStringLiteral(u"Собеседник"))) names.insert(speaker);
    }
    return names;
}

QStringList voiceNames() {
    QStringList names;
    try {
        if (const std::optional<VoiceLibrary> library = VoiceLibraryFile::ofRecordings().load())
            for (const auto& [name, voice] : *library) names.append(name);
    } catch (const std::exception&) {
        return {};
    }
    std::sort(names.begin(), names.end(), library::codePointLess);
    return names;
}

std::map<QString, Guess> guesses(const QString& folder, const QStringList& speakers) {
    std::optional<Report> report;
    try {
        report = SpeakersKit::loadPrivate<Report>(library::filePath(folder, QLatin1String(SpeakersKit::callFileName)));
    } catch (const std::exception&) {
        return {};
    }
    std::map<QString, Guess> out;
    if (!report) return out;
    for (const QString& label : speakers) {
        // Both point into `report`, which outlives the loop. A label is looked up as it stands
        // first; the general label "Собеседник" also stands for the analysis's voice when there is
        // exactly one, and the guess then carries that voice's own label.
        const QString* voiceLabel = nullptr;
        const Voice* voice = nullptr;
        if (const auto it = report->speakers.find(label); it != report->speakers.end()) {
            voiceLabel = &it->first;
            voice = &it->second;
        } else if (label == QStringLiteral(u"Собеседник") && report->speakers.size() == 1) {
            voiceLabel = &report->speakers.begin()->first;
            voice = &report->speakers.begin()->second;
        }
        // A name that a speaker of this call already bears is not suggested for another.
        if (voice && voice->guess && !speakers.contains(*voice->guess)) out[label] = Guess{*voiceLabel, *voice->guess};
    }
    return out;
}

}  // namespace zelmor::CallLibrary
