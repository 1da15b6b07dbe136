/*
 * Turns a call folder's audio tracks into a transcript by way of an external helper program.
 * pipeline() decodes every track first, then for each readable one has transcribeTrack() trim the
 * sound, run the helper and discard phrases over silence. It cleans and labels what is left,
 * writes the track's own text file, and at the end sorts both sides together and writes the
 * transcript. Speaker names come from the report in the call folder, which speakerPlan() reads
 * afresh each time. Failures leave as exceptions through the returned task.
 */
#include "WhisperJob.h"

#include "AtomicFile.h"
#include "Background.h"
#include "CallLibrary.h"
#include "ErrorText.h"
#include "JobFolder.h"
#include "Paths.h"
#include "SpeakersKit.h"
#include "TranscribingLog.h"
#include "TranscriptFile.h"
#include "WordClass.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace zelmor {

namespace {

const QString helperName = QStringLiteral("zelmor-whisper");
const QString otherSide = QStringLiteral("Собеседник");

// A missing or non-numeric offset counts as zero, so the track is taken to start with the call.
double offsetOf(const nlohmann::json& meta, const QString& stem) {
    const auto it = meta.find(QString(stem + QStringLiteral("_offset_sec")).toStdString());
    return it != meta.end() && it->is_number() ? it->get<double>() : 0.0;
}

// An ordinary write, for files in the private temporary folder; a failure names the system's
// reason in Russian.
void writePlain(const QString& path, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw ZelmorError(fileErrorText(errno, path));
    const bool written = writeAll(fd, bytes);
    // errno is saved at once because close() may overwrite it. When both calls fail, the write's
    // error is the one reported.
    const int error = errno;
    if (::close(fd) != 0 && written) throw ZelmorError(fileErrorText(errno, path));
    if (!written) throw ZelmorError(fileErrorText(error, path));
}

void writeReplacing(const QString& path, const QByteArray& bytes) {
    if (!writeFileAtomically(path, bytes))
        throw ZelmorError(QStringLiteral("Не удалось записать файл ") + path);
}

struct Decoded {
    WhisperJob::Samples samples;
    std::optional<QString> error;
};

// Hands a decoding failure back as text, so one damaged track can be skipped while the other is
// still transcribed.
Decoded decodeQuietly(const QString& path) {
    try {
        return {WhisperJob::decodeTrack(path), std::nullopt};
    } catch (const std::exception& e) {
        return {{}, QString::fromUtf8(e.what())};
    }
}

}  // namespace

// The order matters: pipeline() takes row 0 for the user's own voice and row 1 for the other side,
// and works through them in this order.
const std::array<WhisperJob::Track, 2> WhisperJob::trackLabels{{
    {QStringLiteral("Я"), CallFolder::me},
    {QStringLiteral("Собеседник"), CallFolder::them},
}};

WhisperJob::WhisperJob(QString folder_, QString model_, QString language_)
    : folder(std::move(folder_)), model(std::move(model_)), language(std::move(language_)) {}

// Gives a sample of punctuated talk in the language of the recording. For other codes there is
// none and the helper gets no --prompt.
std::optional<QString> WhisperJob::prompt(const QString& code) {
    if (code == QLatin1String("ru"))
        return QStringLiteral("Привет! Да, слышу тебя хорошо. Давай обсудим, что сделали вчера, а потом — планы на "
                              "неделю. Согласен?");
    if (code == QLatin1String("en"))
        return QStringLiteral("Hi! Yes, I can hear you well. Let's go over what we did yesterday, and then plans for "
                              "the week. Okay?");
    return std::nullopt;
}

// Goes by the exact file name, so a renamed model gets an empty answer and the helper runs without
// --heads.
QString WhisperJob::preset(const QString& modelPath) {
    const QString name = QFileInfo(modelPath).fileName();
    if (name == QLatin1String("ggml-large-v3-turbo.bin") || name == QLatin1String("ggml-large-v3-turbo-q5_0.bin"))
        return QStringLiteral("large.v3.turbo");
    if (name == QLatin1String("ggml-large-v3.bin")) return QStringLiteral("large.v3");
    if (name == QLatin1String("ggml-small.bin") || name == QLatin1String("ggml-small-q5_1.bin"))
        return QStringLiteral("small");
    return {};
}

// The coroutine receives a copy of the job, so this object may be gone before the task ends.
QCoro::Task<void> WhisperJob::run() const { return pipeline(*this, {}); }

QCoro::Task<void> WhisperJob::runWithProgress(Progress progress) const {
    // An empty handler would mean the run without progress; keep the two apart.
    return pipeline(*this, progress ? std::move(progress) : Progress([](double) {}));
}

// Chooses how the other side's phrases get their speaker. With no report they all get the general
// name; a report without segments means the track is not transcribed at all. Two or more named
// speakers are told apart by segment, while a single one gives its name to the whole track.
WhisperJob::SpeakerPlan WhisperJob::speakerPlan() const {
    const std::optional<Report> report = SpeakersKit::loadPrivate<Report>(folder + QLatin1Char('/') + QLatin1String(SpeakersKit::callFileName));
    if (!report) return {{}, otherSide, true};
    if (report->segments.empty()) return {{}, otherSide, false};
    std::set<QString> labels;
    // Unsure segments don't count as a speaker: one named voice plus unsure stretches is still a
    // single speaker.
    for (const auto& s : report->segments)
        if (s.speaker != SpeakersKit::unsureSpeaker) labels.insert(s.speaker);
    if (labels.size() >= 2) return {report->segments, SpeakersKit::unsureSpeaker, true};
    if (labels.size() == 1) {
        // With only one voice its number says nothing, so "Собеседник 1" becomes plain
        // "Собеседник"; another name is kept as it is.
        const QString only = *labels.begin();
        return {{}, only == QStringLiteral("Собеседник 1") ? otherSide : only, true};
    }
    return {{}, otherSide, true};
}

// Runs the helper over one track and returns its phrases in the track's own time. `index` and
// `count` place this track within the progress of the whole job.
QCoro::Task<std::vector<WhisperJob::RawPhrase>> WhisperJob::transcribeTrack(Samples samples, int index, int count,
                                                                            Progress progress) const {
    // The lambda borrows `samples`, which is sound because this frame waits for it; the samples
    // may be moved only after that.
    QCoro::Task<Levels> measuring = inBackground([&samples] { return windowLevels(samples); });
    Levels levels = co_await std::move(measuring);
    std::optional<Trimmed> trimmed = trimLeadIn(std::move(samples), std::move(levels));
    // Nothing left after trimming means no phrases, and the helper isn't started.
    if (!trimmed) co_return std::vector<RawPhrase>{};

    // Removed when the track is done, whether it succeeds or fails.
    const JobFolder temp(paths::tempDir());
    const QString audio = temp.path() + QStringLiteral("/audio.wav");
    const QString out = temp.path() + QStringLiteral("/out.json");
    QCoro::Task<void> writing = inBackground([&] { writePlain(audio, wavData(trimmed->samples)); });
    co_await std::move(writing);

    QString code = language;
    // The detected code must be known before the arguments are built, because it chooses both
    // --language and the prompt.
    if (code == QLatin1String("auto")) code = co_await detectLanguage(trimmed->samples, trimmed->levels, temp.path());

    QStringList args{QStringLiteral("--model"), model, QStringLiteral("--audio"), audio,
                     QStringLiteral("--language"), code, QStringLiteral("--output"), out};
    if (const QString heads = preset(model); !heads.isEmpty()) args << QStringLiteral("--heads") << heads;
    if (const auto p = prompt(code)) args << QStringLiteral("--prompt") << *p;
    // The handler and the task are named first, for the compiler fault that Background.h describes.
    Helpers::Progress handler = [progress, index, count](double f) {
        // Maps the track's fraction onto the whole job: halfway through the second of two tracks
        // gives (0.5 + 1) / 2 = 0.75.
        if (progress) progress((f + index) / count);
    };
    QCoro::Task<QStringList> helperRun = Helpers::runWithProgress(helperName, args, std::move(handler));
    co_await std::move(helperRun);

    std::vector<RawPhrase> raw;
    for (const Segment& s : readResult(out)) {
        std::vector<RawPhrase> part = segmentPhrases(s.text, s.tokens, s.start, s.end);
        raw.insert(raw.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }

    // Phrases over windows that are all below the speech level are the model talking to nothing.
    const Levels& lv = trimmed->levels;
    std::vector<RawPhrase> kept;
    // The helper heard the trimmed audio, so its times lack the removed lead-in. That is counted
    // in windows of a tenth of a second: 25 removed windows shift the phrases by 2.5 s.
    const double shift = trimmed->removed / 10.0;
    for (RawPhrase& p : raw) {
        // The range reaches half a second beyond the phrase on both sides: a phrase from 2.0 to
        // 3.0 s looks at windows 15 to 35. It is taken before the shift, since the levels too are
        // those of the trimmed audio.
        const qint64 lo = std::max<qint64>(qint64(p.start * 10) - 5, 0);
        const qint64 hi = std::min<qint64>(qint64(p.end * 10) + 6, qint64(lv.size()));
        // A phrase that lies wholly past the last level has an empty range; it is kept, as there
        // is nothing to judge it by.
        if (lo < hi && *std::max_element(lv.begin() + lo, lv.begin() + hi) < speechLevelDb) continue;
        p.start += shift;
        p.end += shift;
        kept.push_back(std::move(p));
    }
    co_return kept;
}

// Runs the helper in its detection mode over a short excerpt and returns the language code, or
// "ru" when nothing usable is found.
QCoro::Task<QString> WhisperJob::detectLanguage(const Samples& samples, const Levels& levels, QString tempFolder) const {
    // Up to 30 s of sound, taken around the windows that hold some.
    const int n = int(levels.size());
    std::vector<bool> marked(size_t(n), false);
    for (int i = 0; i < n; ++i) {
        if (!(levels[size_t(i)] > speechLevelDb)) continue;
        // Three windows on each side are taken along, so that words aren't cut at their quiet
        // edges: a loud window 10 marks 7 to 13.
        for (int j = std::max(0, i - 3); j <= std::min(n - 1, i + 3); ++j) marked[size_t(j)] = true;
    }
    // Levels of exactly the speech level pass the lead-in test but mark nothing here; an empty
    // excerpt would only make the detection run fail, so the language stays the default.
    if (std::find(marked.begin(), marked.end(), true) == marked.end()) co_return QStringLiteral("ru");
    Samples excerpt;
    int taken = 0;
    // A window lasts a tenth of a second, so 300 of them make the 30 s. Marked stretches are
    // joined without the gaps between them.
    for (int j = 0; j < n && taken < 300; ++j) {
        if (!marked[size_t(j)]) continue;
        // Each level must stand for a full window of samples, so both arguments have to come from
        // the same trimmed track; otherwise the copy would run past the end.
        const auto from = samples.begin() + ptrdiff_t(j) * windowSamples;
        excerpt.insert(excerpt.end(), from, from + windowSamples);
        ++taken;
    }
    const QString wav = tempFolder + QStringLiteral("/language.wav");
    writePlain(wav, wavData(excerpt));

    const QStringList args{QStringLiteral("--model"), model, QStringLiteral("--audio"), wav, QStringLiteral("--detect")};
    const QStringList lines = co_await Helpers::run(helperName, args);
    static const QRegularExpression pattern(QStringLiteral("^language: (%1+)").arg(wordClass),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // The first matching line decides: "language: en" gives "en". Other output lines are passed
    // over.
    for (const QString& line : lines) {
        const auto m = pattern.match(line);
        if (m.hasMatch()) co_return m.captured(1);
    }
    co_return QStringLiteral("ru");
}

// Builds the transcript twice, since the two files need different times: 12.346 s goes unrounded
// into the Markdown and as 12.35 into the saved transcript.
void WhisperJob::writeTranscript(const std::vector<Phrase>& phrases) const {
    TranscriptFile exact, rounded;
    auto hundredths = [](double v) { return std::round(v * 100) / 100; };  // halves away from zero
    for (const Phrase& p : phrases) {
        exact.segments.push_back({p.start, p.end, p.speaker, p.text});
        rounded.segments.push_back({hundredths(p.start), hundredths(p.end), p.speaker, p.text});
    }
    TranscriptFile::keepDamaged(folder);
    // The clocks of the Markdown lines come from the exact times.
    exact.saveMarkdown(folder);
    rounded.save(folder);
}

QCoro::Task<void> WhisperJob::pipeline(WhisperJob job, Progress progress) {
    const nlohmann::json meta = CallLibrary::metadata(job.folder);

    std::vector<size_t> present;
    for (size_t row = 0; row < trackLabels.size(); ++row)
        if (QFileInfo::exists(job.folder + QLatin1Char('/') + QLatin1String(trackLabels[row].files.m4a)))
            present.push_back(row);
    if (present.empty()) throw ZelmorError(QStringLiteral("В записи нет звука"));

    // Every track is decoded before the helper sees any.
    struct Readable {
        // The row is kept because a skipped track shifts the positions: if only the other side is
        // readable it stands at index 0 but is still row 1.
        size_t row;
        Samples samples;
    };
    std::vector<Readable> readable;
    for (const size_t row : present) {
        const QString name = QLatin1String(trackLabels[row].files.m4a);
        const QString path = job.folder + QLatin1Char('/') + name;
        QCoro::Task<Decoded> decoding = inBackground([path] { return decodeQuietly(path); });
        Decoded d = co_await std::move(decoding);
        if (d.error) {
            logLine(transcribingLog(), name + QStringLiteral(" не читается: ") + *d.error);
            // One unreadable track doesn't end the job; only when none can be read does the error
            // below follow.
            continue;
        }
        qCDebug(transcribingLog).noquote() << QStringLiteral(u"%1: %2 с звука").arg(name).arg(double(d.samples.size()) / sampleRate, 0, 'f', 1);
        readable.push_back({row, std::move(d.samples)});
    }
    if (readable.empty()) throw ZelmorError(QStringLiteral("Файлы записи повреждены: звук из них не прочитать"));

    // Only readable tracks are counted, so the progress runs over its full range even when one was
    // skipped.
    const int count = int(readable.size());
    std::vector<Phrase> all;
    for (int i = 0; i < count; ++i) {
        if (progress) progress(double(i) / count);
        const Track& track = trackLabels[readable[size_t(i)].row];
        const bool mine = readable[size_t(i)].row == 0;
        const double offset = offsetOf(meta, QLatin1String(track.files.stem));

        SpeakerPlan plan;
        std::vector<RawPhrase> raw;
        if (mine) {
            raw = co_await job.transcribeTrack(std::move(readable[size_t(i)].samples), i, count, progress);
        } else {
            plan = job.speakerPlan();
            if (plan.transcribe) {
                raw = co_await job.transcribeTrack(std::move(readable[size_t(i)].samples), i, count, progress);
                // The speaker pass may have finished while the helper ran.
                plan = job.speakerPlan();
            }
        }

        std::vector<Phrase> phrases;
        QStringList lastWords;
        for (const RawPhrase& r : raw) {
            // The helper's answer is bounded here: a phrase longer than any it can hear is damage.
            const QString text = boundedText(cleanText(r.text), bounds::phrase);
            if (text.isEmpty() || isHallucination(text)) continue;
            const QStringList words = wordTokens(text);
            if (words.isEmpty()) continue;
            // A short phrase said again at once is the model's echo.
            if (words.size() <= 3 && words == lastWords) continue;
            // The overlap is looked up in the track's own time. The offset is added only to the
            // stored phrase, which puts both sides on one clock: with an offset of 1.5 s, a phrase
            // at 4 s is stored at 5.5 s.
            const QString speaker = mine ? track.label : speakerByOverlap(plan.segments, plan.fallback, r.start, r.end);
            phrases.push_back({r.start + offset, r.end + offset, speaker, text});
            // Only a kept phrase is remembered, so a run of the same short phrase leaves just its
            // first. The memory starts empty for each track, so the two sides may say the same
            // thing.
            lastWords = words;
        }

        qCDebug(transcribingLog).noquote() << QStringLiteral(u"дорожка %1: фраз распознано %2, оставлено %3")
                                                  .arg(QLatin1String(track.files.stem))
                                                  .arg(raw.size())
                                                  .arg(phrases.size());
        QByteArray lines;
        for (const Phrase& p : phrases) lines += p.text.toUtf8() + '\n';
        // Written even when no phrase is left, so an earlier run's text for this track doesn't
        // remain beside the new transcript.
        writeReplacing(job.folder + QLatin1Char('/') + QLatin1String(track.files.text), lines);
        all.insert(all.end(), phrases.begin(), phrases.end());
    }

    // Until here the phrases stand track after track; sorting brings the two sides together before
    // the transcript is written.
    sortPhrases(all);
    job.writeTranscript(all);
    // Completion is reported only once the files are written, so a failed write never shows as a
    // finished job.
    if (progress) progress(1.0);
}

}  // namespace zelmor
