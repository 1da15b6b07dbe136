#include "SpeakerSession.h"

#include "SpeakersKit.h"

#include <QObject>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <exception>
#include <type_traits>

namespace zelmor {

namespace {

constexpr size_t embeddingSize = 256;

// How voices are told apart. Distances are cosine distances of unit embeddings: 0 for the same
// direction, 2 for the opposite.

// An attendee expected in the call counts this much nearer: the invited are the likelier voices.
constexpr double expectedBonus = 0.05;
// Nearer than this, the bonus aside, an expected attendee is offered as a sure guess, one the
// user only confirms.
constexpr double sureDistance = 0.35;
// Above every distance of two unit embeddings: a voice that nothing brings nearer stays below it.
constexpr double distanceCeiling = 9.0;
// A block's speaker with less speech than this has an unsteady embedding: when no voice matches,
// it may still join a speaker of the call's report within a looser limit than the threshold, the
// looser the shorter its speech (below veryShortSpeechSeconds).
constexpr double shortSpeechSeconds = 10;
constexpr double veryShortSpeechSeconds = 6;
constexpr double shortJoinLimit = 0.5, veryShortJoinLimit = 0.6;
// Unknown speech shorter than this makes no new voice (a cough, a word): it goes to the unsure
// speaker.
constexpr double newVoiceSeconds = 3;

// The quick check names the latest speaker only with this much speech of theirs, ...
constexpr double quickMinSeconds = 1.0;
// ... a voice this near, ...
constexpr double quickMatchDistance = 0.55;
// ... and that far ahead of the next nearest name: a close call names nobody.
constexpr double quickMargin = 0.08;
// A library voice not yet heard in the call is asked about at the sighting after these, so that
// one chance likeness does not ask the user.
constexpr size_t quickSightings = 3;

// Continues the awaiting coroutine on the thread of `context`.
struct ResumeOn {
    QObject* context;
    bool await_ready() const noexcept { return QThread::currentThread() == context->thread(); }
    void await_suspend(std::coroutine_handle<> h) const {
        QMetaObject::invokeMethod(context, [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

template <typename R>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {
    using Value = T;
};

struct Group {
    QString label;
    std::vector<const DiarizedSegment*> segments;
};

std::vector<Group> groupsOf(const std::vector<DiarizedSegment>& segments) {
    std::vector<Group> groups;
    for (const DiarizedSegment& s : segments) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.label == s.label; });
        if (it == groups.end()) {
            groups.push_back({s.label, {}});
            it = groups.end() - 1;
        }
        it->segments.push_back(&s);
    }
    return groups;
}

double speechSeconds(const Group& g) {
    double sum = 0;
    for (const DiarizedSegment* s : g.segments) {
        const float length = s->end - s->start;
        sum += length;
    }
    return sum;
}

std::vector<float> meanEmbedding(const Group& g) {
    std::vector<float> mean(embeddingSize, 0.0f);
    for (const DiarizedSegment* s : g.segments) {
        if (s->embedding.size() != embeddingSize) continue;
        const std::vector<float> unit = normalize(s->embedding);
        const float length = s->end - s->start;
        for (size_t i = 0; i < embeddingSize; ++i) {
            const float part = unit[i] * length;
            mean[i] = mean[i] + part;
        }
    }
    return normalize(std::move(mean));
}

double distance(const Voice& voice, const std::vector<float>& m) {
    const size_t n = std::min(voice.embedding.size(), m.size());
    float dot = 0;
    for (size_t i = 0; i < n; ++i) {
        const float product = voice.embedding[i] * m[i];
        dot = dot + product;
    }
    return 1.0 - double(dot);
}

// The voice so far blended with more speech of the same voice: weights capped at 300 s, seconds summed.
void absorb(Voice& voice, const std::vector<float>& embedding, double seconds) {
    voice.embedding = normalize(blend(voice.embedding, embedding, SpeakersKit::blendWeight(voice.seconds),
                                      SpeakersKit::blendWeight(seconds)));
    voice.seconds = voice.seconds + seconds;
}

QString nearestText(const QString& name, double d) {
    return QStringLiteral(u"ближайший: ") + name + QStringLiteral(u", расстояние ") + QString::asprintf("%.2f", d);
}

const QString nobodyToCompare = QStringLiteral(u"сравнивать не с кем");

}  // namespace

SpeakerSession::SpeakerSession(VoiceLibrary library, double threshold, bool askKnown, std::set<QString> expected,
                               const DiarizationEngineFactory& makeEngine)
    : thread_(std::make_unique<QThread>()),
      threshold_(threshold),
      library_(std::move(library)),
      askKnown_(askKnown),
      expected_(std::move(expected)) {
    session_ = library_;
    thread_->setObjectName(QStringLiteral("zelmor.speakers"));
    executor_ = new QObject;
    executor_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, executor_, &QObject::deleteLater);
    thread_->start();
    // Engines are made on the session's thread, where they will be used.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        executor_,
        [&] {
            try {
                const DiarizationConfig config;
                diarizer_ = makeEngine(config);
                quick_ = makeEngine(config);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure || !diarizer_ || !quick_) {
        QMetaObject::invokeMethod(executor_, [this] { diarizer_.reset(); quick_.reset(); }, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        if (failure) std::rethrow_exception(failure);
        throw DiarizationError("Модель голосов не подготовлена.");
    }
}

SpeakerSession::~SpeakerSession() {
    if (QThread::currentThread() == thread_.get()) {
        diarizer_.reset();
        quick_.reset();
        // The thread cannot be waited for from inside it: it deletes itself once it has ended.
        QThread* thread = thread_.release();
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->quit();
        return;
    }
    QMetaObject::invokeMethod(executor_, [this] { diarizer_.reset(); quick_.reset(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

template <typename T, typename Work>
QCoro::Task<T> SpeakerSession::onExecutor(Work work) {
    QObject home;  // on the caller's thread: the answer goes back there
    co_await ResumeOn{executor_};
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    try {
        using R = std::invoke_result_t<Work&>;
        if constexpr (IsTask<R>::value) {
            R task = work();
            if constexpr (std::is_void_v<T>) co_await std::move(task);
            else value = co_await std::move(task);
        } else {
            if constexpr (std::is_void_v<T>) work();
            else value = work();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ResumeOn{&home};
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

// Each task is made before it is awaited, for the compiler fault that application/base/Background.h
// describes.
QCoro::Task<Report> SpeakerSession::report() {
    QCoro::Task<Report> task = onExecutor<Report>([this] { return report_; });
    co_return co_await std::move(task);
}

QCoro::Task<void> SpeakerSession::prepare() {
    QCoro::Task<void> task = onExecutor<void>([this] { return prepareHere(); });
    co_await std::move(task);
}

QCoro::Task<SpeakerSession::WhoNow> SpeakerSession::whoNow(std::vector<float> samples, double at) {
    QCoro::Task<WhoNow> task = onExecutor<WhoNow>(
        [this, samples = std::move(samples), at]() mutable { return whoNowHere(std::move(samples), at); });
    co_return co_await std::move(task);
}

QCoro::Task<void> SpeakerSession::dropUnheard() {
    QCoro::Task<void> task = onExecutor<void>([this] { dropUnheardHere(); });
    co_await std::move(task);
}

QCoro::Task<std::vector<SpeakerEvent>> SpeakerSession::process(std::vector<float> samples, double offset) {
    QCoro::Task<std::vector<SpeakerEvent>> task = onExecutor<std::vector<SpeakerEvent>>(
        [this, samples = std::move(samples), offset]() mutable { return processHere(std::move(samples), offset); });
    co_return co_await std::move(task);
}

QCoro::Task<void> SpeakerSession::deny(QString speaker) {
    QCoro::Task<void> task = onExecutor<void>([this, speaker] { denyHere(speaker); });
    co_await std::move(task);
}

QCoro::Task<void> SpeakerSession::rename(QString speaker, QString name, VoiceLibraryFile library) {
    QCoro::Task<void> task = onExecutor<void>([this, speaker, name, library] { renameHere(speaker, name, library); });
    co_await std::move(task);
}

QCoro::Task<void> SpeakerSession::improveNamed(VoiceLibraryFile library) {
    QCoro::Task<void> task = onExecutor<void>([this, library] { improveNamedHere(library); });
    co_await std::move(task);
}

QCoro::Task<void> SpeakerSession::prepareHere() {
    std::exception_ptr failure;
    try {
        QCoro::Task<void> task = diarizer_->prepare();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ResumeOn{executor_};
    if (failure) std::rethrow_exception(failure);
    try {
        QCoro::Task<void> task = quick_->prepare();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ResumeOn{executor_};
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<SpeakerSession::WhoNow> SpeakerSession::whoNowHere(std::vector<float> samples, double at) {
    const size_t count = samples.size();
    std::vector<DiarizedSegment> segments;
    bool failed = false;
    try {
        QCoro::Task<std::vector<DiarizedSegment>> task = quick_->diarize(std::move(samples));
        segments = co_await std::move(task);
    } catch (...) {
        failed = true;  // the quick check only ever answers nothing
    }
    co_await ResumeOn{executor_};
    if (failed) co_return WhoNow{};
    co_return quickAnswer(segments, count, at);
}

SpeakerSession::WhoNow SpeakerSession::quickAnswer(const std::vector<DiarizedSegment>& segments, size_t sampleCount,
                                                   double at) {
    const std::vector<Group> groups = groupsOf(segments);
    if (groups.empty()) return {};
    const auto latestEnd = [](const Group& g) {
        float latest = g.segments.front()->end;
        for (const DiarizedSegment* s : g.segments) latest = std::max(latest, s->end);
        return latest;
    };
    const Group* latest = &groups.front();
    for (const Group& g : groups)
        if (latestEnd(g) > latestEnd(*latest)) latest = &g;

    const double seconds = speechSeconds(*latest);
    if (seconds < quickMinSeconds) return {};
    const std::vector<float> m = meanEmbedding(*latest);

    std::vector<std::pair<QString, double>> kept;  // in order of first meeting
    for (const auto& [key, voice] : session_) {
        const auto alias = aliases_.find(key);
        const QString name = alias != aliases_.end() ? alias->second : key;
        double d = distance(voice, m);
        if (expected_.count(key)) d = d - expectedBonus;
        auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& p) { return p.first == name; });
        if (it == kept.end()) kept.emplace_back(name, std::min(d, distanceCeiling));
        else it->second = std::min(d, it->second);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (kept.empty()) return {};
    const auto& [best, bestDistance] = kept.front();
    if (!(bestDistance < quickMatchDistance)) return {};
    if (kept.size() > 1 && !(kept[1].second - bestDistance > quickMargin)) return {};

    if (report_.speakers.count(best)) return {best, std::nullopt};
    if (!library_.count(best)) return {best, std::nullopt};

    if (!(bestDistance < threshold_)) return {};
    std::vector<Voice>& sightings = early_[best];
    sightings.push_back(Voice{m, seconds, false, std::nullopt});
    if (sightings.size() <= quickSightings) return {};
    const std::vector<Voice> list = std::move(sightings);
    early_.erase(best);
    Voice folded = list.front();
    for (size_t i = 1; i < list.size(); ++i) {
        absorb(folded, list[i].embedding, list[i].seconds);
        if (!folded.guess) folded.guess = list[i].guess;
    }
    folded.known = false;

    const double start = std::max(0.0, at - double(sampleCount) / double(rate));
    TimeRange clip{latest->segments.front()->start, latest->segments.front()->end};
    for (const DiarizedSegment* s : latest->segments) {
        clip.lower = std::min(clip.lower, double(s->start));
        clip.upper = std::max(clip.upper, double(s->end));
    }
    const QString nearest = nearestText(best, bestDistance);
    if (!askKnown_) return {best, std::nullopt};

    const QString label = nextName();
    aliases_[best] = label;
    session_[label] = folded;
    provisional_.insert(label);
    report_.speakers[label] = Voice{folded.embedding, folded.seconds, false, best};
    return {label, SpeakerEvent(SpeakerEvent::Maybe{label, best, sure(best, bestDistance), start, nearest, clip})};
}

QCoro::Task<std::vector<SpeakerEvent>> SpeakerSession::processHere(std::vector<float> samples, double offset) {
    std::vector<DiarizedSegment> segments;
    bool noSpeech = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::vector<DiarizedSegment>> task = diarizer_->diarize(std::move(samples));
        segments = co_await std::move(task);
    } catch (const NoSpeechError&) {
        noSpeech = true;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ResumeOn{executor_};
    if (failure) std::rethrow_exception(failure);
    if (noSpeech) co_return std::vector<SpeakerEvent>{};
    co_return addBlock(segments, offset);
}

// One speaker's speech in a block, as the block's steps compare it.
struct SpeakerSession::Heard {
    std::vector<const DiarizedSegment*> segments;
    double seconds = 0;        // of speech
    std::vector<float> voice;  // the mean embedding
    double at = 0;             // where the speech begins, in track time
    TimeRange clip;            // the longest segment, in block time
    QString nearest;           // the closest voice, as the user reads it
};

std::vector<SpeakerEvent> SpeakerSession::addBlock(const std::vector<DiarizedSegment>& segments, double offset) {
    std::vector<SpeakerEvent> events;
    for (Heard& heard : longestFirst(segments, offset)) {
        const Labelled labelled = labelOf(heard, events);
        learn(labelled, heard);
        for (const DiarizedSegment* s : heard.segments)
            report_.segments.push_back(Segment{offset + s->start, offset + s->end, labelled.label});
    }
    std::stable_sort(report_.segments.begin(), report_.segments.end(),
                     [](const Segment& a, const Segment& b) { return a.start < b.start; });
    return events;
}

// The block's speakers, the one with the most speech first: the clearest voice takes its label
// before the others are compared.
std::vector<SpeakerSession::Heard> SpeakerSession::longestFirst(const std::vector<DiarizedSegment>& segments,
                                                                double offset) {
    std::vector<Heard> out;
    for (const Group& g : groupsOf(segments)) {
        double earliest = g.segments.front()->start;
        for (const DiarizedSegment* s : g.segments) earliest = std::min(earliest, double(s->start));
        const DiarizedSegment* longest = g.segments.front();
        for (const DiarizedSegment* s : g.segments)
            if (float(s->end - s->start) > float(longest->end - longest->start)) longest = s;
        out.push_back(Heard{g.segments, speechSeconds(g), meanEmbedding(g), offset + earliest,
                            TimeRange{longest->start, longest->end}, {}});
    }
    std::stable_sort(out.begin(), out.end(), [](const Heard& a, const Heard& b) { return a.seconds > b.seconds; });
    return out;
}

std::optional<SpeakerSession::Candidate> SpeakerSession::nearestVoice(const std::vector<float>& voice) const {
    std::optional<Candidate> out;
    for (const auto& [name, known] : session_) {
        double d = distance(known, voice);
        if (const auto rep = report_.speakers.find(name); rep != report_.speakers.end())
            d = std::min(d, distance(rep->second, voice));
        else
            d = std::min(d, distanceCeiling);
        if (expected_.count(name)) d = d - expectedBonus;
        if (!out || d < out->distance) out = Candidate{name, d};
    }
    return out;
}

std::optional<SpeakerSession::Candidate> SpeakerSession::nearestInReport(const std::vector<float>& voice) const {
    std::optional<Candidate> out;
    for (const auto& [name, heard] : report_.speakers) {
        const double d = distance(heard, voice);
        if (!out || d < out->distance) out = Candidate{name, d};
    }
    return out;
}

bool SpeakerSession::sure(const QString& name, double distance) const {
    return expected_.count(name) && distance + expectedBonus < sureDistance;
}

// A voice of the session within the threshold names the speech; else short speech may join a
// speaker of the report within a looser limit; else it is a new voice.
SpeakerSession::Labelled SpeakerSession::labelOf(Heard& heard, std::vector<SpeakerEvent>& events) {
    const std::optional<Candidate> nearest = nearestVoice(heard.voice);
    heard.nearest = nearest ? nearestText(nearest->name, nearest->distance) : nobodyToCompare;
    if (nearest && nearest->distance < threshold_) return matched(*nearest, heard, events);
    if (heard.seconds < shortSpeechSeconds) {
        const double limit = std::max(threshold_, heard.seconds < veryShortSpeechSeconds ? veryShortJoinLimit : shortJoinLimit);
        const std::optional<Candidate> inReport = nearestInReport(heard.voice);
        if (inReport && inReport->distance < limit) return {inReport->name, std::nullopt};
    }
    if (heard.seconds < newVoiceSeconds) return {SpeakersKit::unsureSpeaker, std::nullopt};
    const QString label = nextName();
    events.push_back(SpeakerEvent::New{label, heard.at, heard.nearest, heard.clip});
    return {label, std::nullopt};
}

// The speech is the matched voice's; a library voice not yet heard in this call is asked about
// under a label of its own when the session asks, and otherwise told as recognized.
SpeakerSession::Labelled SpeakerSession::matched(const Candidate& voice, const Heard& heard,
                                                 std::vector<SpeakerEvent>& events) {
    const QString& name = voice.name;
    QString label = name;
    if (askKnown_ && library_.count(name) && !report_.speakers.count(name)) {
        if (const auto alias = aliases_.find(name); alias != aliases_.end()) {
            label = alias->second;
        } else {
            label = nextName();
            aliases_[name] = label;
            events.push_back(
                SpeakerEvent::Maybe{label, name, sure(name, voice.distance), heard.at, heard.nearest, heard.clip});
            return {label, name};
        }
    }
    if (!report_.speakers.count(label) && library_.count(label))
        events.push_back(SpeakerEvent::Recognized{label, heard.at, heard.nearest});
    return {label, std::nullopt};
}

// The voices learn the speech: the session's own voice of the label (not a library voice, which
// only the user's naming changes) and the report's. A provisional label of the quick check that a
// block names gives way to what the block heard.
void SpeakerSession::learn(Labelled labelled, const Heard& heard) {
    const QString& g = labelled.label;
    std::optional<QString>& reportGuess = labelled.reportGuess;
    const std::vector<float>& m = heard.voice;
    const double sec = heard.seconds;
    if (provisional_.count(g)) {
        provisional_.erase(g);
        session_.erase(g);
        reportGuess.reset();
        if (const auto removed = report_.speakers.find(g); removed != report_.speakers.end()) {
            reportGuess = removed->second.guess;
            report_.speakers.erase(removed);
        }
    }
    if (g == SpeakersKit::unsureSpeaker) return;
    if (!library_.count(g)) {
        if (const auto own = session_.find(g); own != session_.end()) {
            absorb(own->second, m, sec);
            own->second.known = false;
        } else {
            session_[g] = Voice{m, sec, false, std::nullopt};
        }
    }
    if (const auto known = report_.speakers.find(g); known != report_.speakers.end()) {
        Voice& v = known->second;
        absorb(v, m, sec);
        if (v.known) v.guess.reset();
    } else {
        report_.speakers[g] = Voice{m, sec, library_.count(g) > 0, reportGuess};
    }
}

void SpeakerSession::dropUnheardHere() {
    std::set<QString> heard;
    for (const Segment& s : report_.segments) heard.insert(s.speaker);
    for (auto it = report_.speakers.begin(); it != report_.speakers.end();)
        it = heard.count(it->first) ? std::next(it) : report_.speakers.erase(it);
}

QString SpeakerSession::nextName() {
    for (int n = 1;; ++n) {
        const QString label = QStringLiteral(u"Собеседник ") + QString::number(n);
        if (session_.count(label) || used_.count(label)) continue;
        used_.insert(label);
        return label;
    }
}

void SpeakerSession::denyHere(const QString& speaker) {
    const auto it = report_.speakers.find(speaker);
    if (it == report_.speakers.end() || !it->second.guess) return;
    const QString guess = *it->second.guess;
    it->second.guess.reset();
    if (const auto own = session_.find(speaker); own != session_.end()) own->second.guess.reset();
    session_.erase(guess);
    aliases_.erase(guess);
}

void SpeakerSession::renameHere(const QString& speaker, const QString& name, const VoiceLibraryFile& library) {
    SpeakersKit::checkName(name);
    const auto it = report_.speakers.find(speaker);
    if (it == report_.speakers.end())
        throw SpeakersError(QStringLiteral(u"В записи нет «") + speaker + QStringLiteral(u"»"));
    if (!namedHere_.count(name)) {
        const auto before = library_.find(name);
        namedHere_[name] = before != library_.end() ? std::optional<Voice>(before->second) : std::nullopt;
    }
    SpeakersKit::storeVoice(it->second.embedding, name, library, it->second.seconds);
    SpeakersKit::renameInReport(report_, speaker, name);
    session_.erase(speaker);
    for (auto a = aliases_.begin(); a != aliases_.end();)
        a = a->second == speaker ? aliases_.erase(a) : std::next(a);
    if (std::optional<VoiceLibrary> reloaded = library.load())
        library_ = std::move(*reloaded);
    if (const auto learned = library_.find(name); learned != library_.end()) session_[name] = learned->second;
    else session_.erase(name);
}

void SpeakerSession::improveNamedHere(const VoiceLibraryFile& library) {
    if (namedHere_.empty()) return;
    library.change([&](std::optional<VoiceLibrary>& file) {
        if (!file) return false;
        for (const auto& [name, before] : namedHere_) {
            const auto entry = file->find(name);
            const auto heard = report_.speakers.find(name);
            if (entry == file->end() || heard == report_.speakers.end()) continue;
            const Voice& r = heard->second;
            if (before) {
                Voice v = *before;
                absorb(v, r.embedding, r.seconds);
                entry->second = Voice{v.embedding, v.seconds, true, std::nullopt};
            } else {
                entry->second = Voice{r.embedding, r.seconds, true, r.guess};
            }
        }
        return true;
    });
}

}  // namespace zelmor
