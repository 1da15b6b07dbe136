/*
 * Takes recorded calls one at a time through speaker analysis, transcription and summary.
 * enqueue() records a status and pump() starts the oldest waiting call; runJob() then awaits the
 * steps in order and pumps again, with busy_ keeping a second job from starting meanwhile. The
 * speaker pass comes first because the transcription reads the report it leaves in the call
 * folder. Statuses, running summaries and summary errors are kept by folder name and change on the
 * main thread, each change being announced by a signal.
 */
#include "Transcriber.h"

#include "Background.h"
#include "CallFolder.h"
#include "CallLibrary.h"
#include "CallRecord.h"
#include "ErrorText.h"
#include "Guard.h"
#include "JobFolder.h"
#include "ModelStore.h"
#include "Settings.h"
#include "SpeakerSession.h"
#include "SpeakersKit.h"
#include "TranscribingLog.h"
#include "WhisperJob.h"

#include <QFileInfo>

#include <cmath>
#include <memory>

namespace zelmor {

namespace {

// Qt gives an empty file name for a path that ends in a slash, so call folders must come without
// one. Two folders with the same last component share one status.
QString keyOf(const QString& folder) { return QFileInfo(folder).fileName(); }

// A JSON list whose every element is a text; anything else reads as no list.
QStringList texts(const nlohmann::json& value) {
    QStringList out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (!item.is_string()) return {};
        out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

// What the speaker pass needs before the session: nothing when the pass is not wanted.
struct PassInput {
    bool wanted = false;
    VoiceLibrary library;
    std::set<QString> expected;
};

// Collects the expected speaker names from the calendar series and the attendees, then decides
// whether to run. The pass is wanted only when the other side's track exists and no speaker report
// does, so a call that already has a report keeps it.
PassInput passInput(const QString& folder) {
    PassInput in;
    const nlohmann::json meta = CallLibrary::metadata(folder);
    const QStringList series = texts(meta.contains("calendarSeries") ? meta["calendarSeries"] : nlohmann::json());
    // The whole library is read only when the call belongs to a series, as the other calls matter
    // for nothing else here.
    const std::vector<CallRecord> calls = series.isEmpty() ? std::vector<CallRecord>{} : CallLibrary::all();
    for (const QString& name : CallLibrary::expectedNames(series, calls)) in.expected.insert(name);
    for (const QString& name : texts(meta.contains("attendees") ? meta["attendees"] : nlohmann::json()))
        in.expected.insert(name);
    if (!QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(CallFolder::them.m4a)) ||
        QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(SpeakersKit::callFileName)))
        return in;
    in.wanted = true;
    // A missing library is an empty one; a damaged one ends the pass.
    in.library = VoiceLibraryFile::ofRecordings().loadOrEmpty();
    return in;
}

}  // namespace

Transcriber::Transcriber(ModelStore& models, ModelStore& llm, const Settings& settings, DiarizationEngineFactory makeEngine,
                         QObject* parent)
    : QObject(parent), models_(models), llm_(llm), settings_(settings), makeEngine_(std::move(makeEngine)) {
    // What a crash or a quit in the middle of a job left behind, off the main thread.
    startGuarded(this, inBackground([places = JobFolder::places()] { JobFolder::removeAbandoned(places); }),
                 [](const QString& failure) { logLine(transcribingLog(), QStringLiteral(u"уборка папок заданий: ") + failure); });
}

Transcriber::~Transcriber() = default;

QString Transcriber::noSpeechModelMessage() {
    return QStringLiteral(u"Модель расшифровки не скачана. Выбери её в разделе «Модели».");
}

QString Transcriber::noLanguageModelMessage() {
    return QStringLiteral(u"Сначала скачай модель для саммари в разделе «Модели».");
}

QVariantMap Transcriber::statesMap() const {
    QVariantMap out;
    for (const auto& [key, status] : states_)
        out.insert(key, QVariantMap{{QStringLiteral("kind"), status.kindName()},
                                    {QStringLiteral("percent"), status.percent},
                                    {QStringLiteral("message"), status.message}});
    return out;
}

QStringList Transcriber::summarizingList() const {
    QStringList out;
    for (const QString& key : summarizing_) out << key;
    return out;
}

QVariantMap Transcriber::summaryErrorsMap() const {
    QVariantMap out;
    for (const auto& [key, text] : summaryErrors_) out.insert(key, text);
    return out;
}

// An equal status is dropped without a signal, so repeated progress reports with the same percent
// don't make the views refresh.
void Transcriber::setState(const QString& key, const CallStatus& status) {
    auto it = states_.find(key);
    if (it != states_.end() && it->second == status) return;
    states_[key] = status;
    Q_EMIT statesChanged();
}

std::optional<QString> Transcriber::languageModel() const { return llm_.installedURL(llm_.selected()); }

// A call that is ready or failed may be queued again; one that is queued or working is left alone,
// which keeps a folder from standing in the queue twice.
void Transcriber::enqueue(const QString& folder) {
    const QString key = keyOf(folder);
    if (auto it = states_.find(key); it != states_.end()) {
        const CallStatus::Kind kind = it->second.kind;
        if (kind == CallStatus::Kind::queued || kind == CallStatus::Kind::working) return;
    }
    setState(key, CallStatus::queued());
    queue_.append(folder);
    pump();
}

// The only place that takes calls from the queue. Calling it at any time is harmless: it does
// nothing while a job runs or when no call waits.
void Transcriber::pump() {
    if (busy_ || queue_.isEmpty()) return;
    setBusy(true);
    const QString folder = queue_.takeFirst();
    const QString key = keyOf(folder);
    setState(key, CallStatus::working(0));
    // A QCoro task starts at once and keeps running after its Task object is dropped, so the job
    // goes on after pump() returns.
    runJob(folder, key);  // nobody awaits the job
}

// The parameters are values because the coroutine outlives the caller's strings. It can outlive
// the transcriber too, so `self` is tested after each wait before a member is touched.
QCoro::Task<void> Transcriber::runJob(QString folder, QString key) {
    QPointer<Transcriber> self(this);
    QCoro::Task<void> pass = findSpeakers(folder);
    // findSpeakers() logs its failures instead of passing them on, so a call whose voices can't be
    // told apart is still transcribed.
    co_await std::move(pass);
    if (!self) co_return;

    QCoro::Task<std::optional<QString>> step = transcribe(folder, key);
    const std::optional<QString> failure = co_await std::move(step);
    if (!self) co_return;
    setState(key, failure ? CallStatus::failed(*failure) : CallStatus::ready());
    // The status is final before the handler is called, and the handler may destroy the
    // transcriber, hence the second test of `self`.
    if (onFinish) onFinish(folder);
    if (!self) co_return;

    // Without an installed language model the automatic summary is skipped silently; calling
    // summarize() anyway would record an error for a summary nobody asked for.
    if (!failure && languageModel()) {
        QCoro::Task<void> summary = summarize(folder);
        co_await std::move(summary);
        if (!self) co_return;
    }
    // busy_ stays set through the summary, so the next call waits for it too. It must be cleared
    // before pump(), which returns at once while it is set.
    setBusy(false);
    pump();
}

void Transcriber::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    Q_EMIT busyChanged();
}

// Prepares a session, feeds it the whole decoded track and saves its report. Reading, decoding and
// saving run in the background. The report appears only after every step has succeeded, so a
// failed pass leaves none and is tried again with the next job for the call.
QCoro::Task<void> Transcriber::findSpeakers(QString folder) {
    try {
        QCoro::Task<PassInput> reading = inBackground([folder] { return passInput(folder); });
        PassInput in = co_await std::move(reading);
        if (!in.wanted) co_return;
        auto session = std::make_unique<SpeakerSession>(std::move(in.library), 0.42, true, std::move(in.expected),
                                                        makeEngine_);
        QCoro::Task<void> prepare = session->prepare();
        co_await std::move(prepare);
        const QString track = folder + QLatin1Char('/') + QLatin1String(CallFolder::them.m4a);
        QCoro::Task<std::vector<float>> decoding = inBackground([track] { return SpeakersKit::readSamples(track); });
        std::vector<float> samples = co_await std::move(decoding);
        QCoro::Task<std::vector<SpeakerEvent>> process = session->process(std::move(samples), 0);
        // The events are for a live listener; here only the final report is used, so they are
        // dropped.
        co_await std::move(process);
        QCoro::Task<Report> reading2 = session->report();
        const Report report = co_await std::move(reading2);
        const QString file = folder + QLatin1Char('/') + QLatin1String(SpeakersKit::callFileName);
        // The report and the path are captured by value, so the background work doesn't depend on
        // this frame.
        QCoro::Task<void> saving = inBackground([report, file] { SpeakersKit::savePrivate(report, file); });
        co_await std::move(saving);
    } catch (...) {
        logLine(transcribingLog(), QStringLiteral(u"голоса не разобраны: ") + errorText(std::current_exception()));
    }
}

// Returns nothing on success and the text to show on failure; exceptions from the job become that
// text too.
QCoro::Task<std::optional<QString>> Transcriber::transcribe(QString folder, QString key) {
    // The model and the language are read when the call's turn comes, not when it was queued, so a
    // change made while it waits still applies.
    const std::optional<QString> model = models_.installedURL(models_.selected());
    if (!model) co_return noSpeechModelMessage();
    const QString language = settings_.language();
    try {
        const WhisperJob job(folder, *model, language);
        // Two pointers, trivially copyable: the job copies its handler through a path where g++ 12
        // may destroy a copy twice, which only a handler that owns nothing survives. `key` lives
        // in this frame until the job has ended.
        const QString* name = &key;
        const WhisperJob::Progress progress = [this, name](double fraction) { reportProgress(*name, fraction); };
        QCoro::Task<void> running = job.runWithProgress(progress);
        co_await std::move(running);
    } catch (...) {
        co_return errorText(std::current_exception());
    }
    co_return std::nullopt;
}

void Transcriber::reportProgress(const QString& key, double fraction) {
    // Converting a NaN or an infinity to int is undefined, so such reports are dropped. The clamp
    // below does the same duty for huge finite values.
    if (!std::isfinite(fraction)) return;
    // For example 0.239 becomes 23 percent.
    const int percent = int(std::clamp(fraction * 100, -1e9, 1e9));  // truncated, not rounded
    // states_ belongs to the main thread, so the change is posted there with its own copy of the
    // key. Qt drops the posted call if the transcriber is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, key, percent] {
            auto it = states_.find(key);
            // A posted report may arrive after the job has ended; without this test it would turn
            // a ready or failed call back into a working one.
            if (it == states_.end() || it->second.kind != CallStatus::Kind::working) return;
            setState(key, CallStatus::working(percent));
        },
        Qt::QueuedConnection);
}

// Waits for the language model, runs the summarizer and applies the result to the call. A failure
// ends up in summaryErrors_ under the call's key and stays there until the next summary of that
// call starts.
QCoro::Task<void> Transcriber::summarize(QString folder) {
    const QString key = keyOf(folder);
    // The key is present from the request to the end, the wait for the model included, so a second
    // request for the same call returns at once.
    if (summarizing_.count(key)) co_return;
    // Both changes are made before anyone is told of either.
    summarizing_.insert(key);
    const bool hadError = summaryErrors_.erase(key) > 0;
    Q_EMIT summarizingChanged();
    if (hadError) Q_EMIT summaryErrorsChanged();

    QPointer<Transcriber> self(this);
    std::optional<QString> failure;
    try {
        const std::function<QCoro::Task<void>(Summarizer)> body = [](Summarizer summarizer) -> QCoro::Task<void> {
            QCoro::Task<> analysis = summarizer.summarize();
            co_await std::move(analysis);
        };
        QCoro::Task<void> job = withLanguageModel<void>(folder, body);
        co_await std::move(job);
        if (!self) co_return;
        // By now withLanguageModel() has ended and released the model, so another waiting job may
        // take it.
        CallLibrary::applySummary(folder);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) co_return;
    // The error is stored and the running mark removed before either signal, so a slot never sees
    // a finished summary without its error.
    if (failure) summaryErrors_[key] = *failure;
    summarizing_.erase(key);
    if (failure) Q_EMIT summaryErrorsChanged();
    Q_EMIT summarizingChanged();
    if (onFinish) onFinish(folder);
}

QCoro::Task<QString> Transcriber::askSummarizer(Summarizer summarizer, QString question) {
    QCoro::Task<QString> answer = summarizer.ask(std::move(question));
    co_return co_await std::move(answer);
}

}  // namespace zelmor
