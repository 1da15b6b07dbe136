/*
 * Listens to call audio in two ways: quick checks on the last seconds tell who is speaking now,
 * and long chunks are diarized to find and recognize voices. feed converts each buffer to 16 kHz
 * mono and fills recent_ and pending_; pad records gaps so that times stay right. Chunks run in
 * order because each waits for the future left in work_, and loading the models is the first link.
 * Tasks run on one shared thread and hold the object weakly. After the last audio, finish cuts the
 * remainder, waits for the chain and returns the report.
 */
#include "LiveSpeakers.h"

#include "ErrorText.h"
#include "Resampler.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <coroutine>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <locale.h>

namespace zelmor {

namespace {

constexpr int64_t rate = SpeakerSession::rate;
// Letting the buffer grow to 6 s before cutting it to 5 s means samples are moved about once per
// second of audio, not on every buffer.
constexpr size_t recentMost = 96000;  // 6 s
constexpr size_t recentKeep = 80000;  // 5 s, also the quick check's window
// 1.5 s: both the amount of new audio between two quick checks and the newest stretch that must
// contain speech.
constexpr int64_t quickSamples = 24000;
constexpr size_t frameSamples = 1600;  // 100 ms
// Seconds; the longest sample of a voice handed to onNew.
constexpr double clipMost = 4.0;

// The thread the tasks run on: one for the process, with an event loop for the session's answers.
QThread* tasksThread = nullptr;
// Lives on tasksThread, so a call queued to it runs there.
QObject* tasksContext = nullptr;

// Runs when the application object is destroyed. It waits for the thread, so no task is still
// running on it afterwards.
void stopTasksThread() {
    if (!tasksThread) return;
    tasksThread->quit();
    tasksThread->wait();
}

// The first call starts the thread; initialization of a local static is guarded, so callers on
// several threads get the same context.
QObject* taskContext() {
    static QObject* context = [] {
        tasksThread = new QThread;
        tasksThread->setObjectName(QStringLiteral("zelmor.live-tasks"));
        tasksContext = new QObject;
        tasksContext->moveToThread(tasksThread);
        QObject::connect(tasksThread, &QThread::finished, tasksContext, &QObject::deleteLater);
        tasksThread->start();
        qAddPostRoutine(stopTasksThread);
        return tasksContext;
    }();
    return context;
}

// Continues the coroutine on the tasks' thread.
struct OnTaskThread {
    // A coroutine already on that thread goes on at once, without a trip through the event loop.
    bool await_ready() const noexcept { return QThread::currentThread() == taskContext()->thread(); }
    void await_suspend(std::coroutine_handle<> h) const {
        QMetaObject::invokeMethod(taskContext(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// NaN is caught first because converting it to an integer is undefined. 0.5 becomes 16383 and
// anything below -1 becomes -32767.
int16_t pcm16(float value) {
    if (value >= 1.0f || std::isnan(value)) return 32767;
    return int16_t(std::max(value, -1.0f) * 32767.0f);  // truncated toward zero
}

void putLE(QByteArray& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char((value >> (8 * i)) & 0xff));
}

}  // namespace

double LiveSpeakers::parseChunkSeconds(const QByteArray& text) {
    constexpr double fallback = 120;
    if (text.isEmpty() || std::isspace(static_cast<unsigned char>(text.front()))) return fallback;
    // strtod also reads hexadecimal ("0x1e"); only decimal is a chunk length.
    if (text.contains('x') || text.contains('X')) return fallback;
    // The C locale: the application's own locale may read a comma as the decimal point.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const QByteArray z = text;  // NUL-terminated copy
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(z.constData(), &end, c);
    // The whole text has to be a number: "90" gives 90, while "90s" stops at the s and gives 120.
    if (end == z.constData() || size_t(end - z.constData()) != size_t(z.size())) return fallback;
    // An infinite or undefined length would never cut a chunk and keep a whole call in memory.
    if (!std::isfinite(value)) return fallback;
    return value;
}

double LiveSpeakers::chunkSeconds() {
    // Read from the environment once; later changes to the variable have no effect in this
    // process.
    static const double seconds = parseChunkSeconds(qgetenv("ZELMOR_CHUNK"));
    return seconds;
}

// Counts 100 ms frames whose mean square is above the threshold, an RMS of about 0.0018. A
// remainder shorter than a frame is ignored: 4000 loud samples are two frames and give 0.2 s.
double LiveSpeakers::voicedSeconds(const float* samples, size_t count) {
    int voiced = 0;
    for (size_t start = 0; start + frameSamples <= count; start += frameSamples) {
        float sum = 0;
        for (size_t i = start; i < start + frameSamples; ++i) {
            const float square = samples[i] * samples[i];
            sum = sum + square;
        }
        const float meanSquare = sum / float(frameSamples);
        if (meanSquare > 0.0000032f) ++voiced;
    }
    return double(voiced) / 10;
}

// Builds a complete 16-bit mono WAV in memory. A 4 s clip has 64000 samples, so 128000 bytes of
// data after a header of 44.
QByteArray LiveSpeakers::wavClip(const float* samples, size_t count) {
    const uint32_t dataSize = uint32_t(2 * count);
    QByteArray out;
    out.reserve(int(44 + dataSize));
    out.append("RIFF", 4);
    putLE(out, 36 + dataSize, 4);
    out.append("WAVEfmt ", 8);
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, 1, 2);
    putLE(out, uint32_t(rate), 4);
    putLE(out, uint32_t(rate * 2), 4);
    putLE(out, 2, 2);
    putLE(out, 16, 2);
    out.append("data", 4);
    putLE(out, dataSize, 4);
    for (size_t i = 0; i < count; ++i) putLE(out, uint16_t(pcm16(samples[i])), 2);
    return out;
}

std::shared_ptr<LiveSpeakers> LiveSpeakers::create(VoiceLibrary library, std::set<QString> expected,
                                                   const DiarizationEngineFactory& makeEngine, Callbacks callbacks) {
    auto live = std::make_shared<LiveSpeakers>(Private{}, std::move(library), std::move(expected), makeEngine);
    // The callbacks have to be in place before start(), since the loading task may report an error
    // from its own thread. start() in turn needs the finished shared_ptr, as weak_from_this() is
    // empty inside the constructor.
    live->onSpeaker = std::move(callbacks.onSpeaker);
    live->onNew = std::move(callbacks.onNew);
    live->onRecognized = std::move(callbacks.onRecognized);
    live->onError = std::move(callbacks.onError);
    live->start();
    return live;
}

LiveSpeakers::LiveSpeakers(Private, VoiceLibrary library, std::set<QString> expected,
                           const DiarizationEngineFactory& makeEngine)
    : session_(std::make_shared<SpeakerSession>(std::move(library), 0.42, true, std::move(expected), makeEngine)),
      queue_(std::make_unique<SerialQueue>("zelmor.live-speakers")) {
    taskContext();
}

LiveSpeakers::~LiveSpeakers() = default;

void LiveSpeakers::start() {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    work_ = done->future();
    // The returned task is dropped; a QCoro coroutine starts at once and runs on without it. It
    // takes its arguments by value because this call returns before it ends.
    prepareTask(weak_from_this(), session_, std::move(done));
}

QCoro::Task<void> LiveSpeakers::prepareTask(std::weak_ptr<LiveSpeakers> weak, std::shared_ptr<SpeakerSession> session,
                                            std::shared_ptr<QPromise<void>> done) {
    co_await OnTaskThread{};
    std::optional<QString> failure;
    try {
        QCoro::Task<void> task = session->prepare();
        co_await std::move(task);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure) {
        if (auto self = weak.lock()) self->onError(QStringLiteral(u"Модель голосов не загрузилась: ") + *failure);
    }
    // Finished after a failure too, so the chunks waiting for it go on.
    done->finish();
}

void LiveSpeakers::feed(const audio::AudioBuffer& buffer) {
    // The size test keeps the loops below from reading past the end of a buffer that claims more
    // frames than it carries.
    if (buffer.sampleRate <= 0 || buffer.channels <= 0 || buffer.frames <= 0 ||
        buffer.samples.size() < size_t(buffer.channels) * size_t(buffer.frames))
        return;
    // The converter is kept from buffer to buffer while the format stays the same. If making one
    // fails, converter_ is left null and the next buffer tries again.
    if (!converter_ || converterRate_ != buffer.sampleRate || converterChannels_ != buffer.channels) {
        converter_.reset();
        try {
            converter_ = std::make_unique<audio::Resampler>(buffer.sampleRate, int(rate), 1);
        } catch (const std::exception&) {
            return;  // no converter for this format: the buffer is dropped
        }
        converterRate_ = buffer.sampleRate;
        converterChannels_ = buffer.channels;
    }

    // The other side as one voice: the mean of its channels.
    audio::AudioBuffer mono;
    const audio::AudioBuffer* input = &buffer;
    if (buffer.channels > 1) {
        mono = audio::AudioBuffer(buffer.sampleRate, 1, buffer.frames);
        float* out = mono.channel(0);
        for (int c = 0; c < buffer.channels; ++c) {
            const float* in = buffer.channel(c);
            for (int i = 0; i < buffer.frames; ++i) out[i] = out[i] + in[i];
        }
        const float scale = 1.0f / float(buffer.channels);
        for (int i = 0; i < buffer.frames; ++i) out[i] = out[i] * scale;
        input = &mono;
    }
    // Room for the converted length and 64 frames more: 480 frames at 48000 Hz need 160, so 224
    // are given. The product is taken in 64 bits, where a long buffer cannot overflow it.
    audio::AudioBuffer converted(int(rate), 1, int(rate * int64_t(buffer.frames) / buffer.sampleRate) + 64);
    try {
        converter_->convert(*input, converted);
    } catch (const std::exception&) {
        return;
    }
    const float* samples = converted.channel(0);
    const size_t n = size_t(converted.frames);

    const double chunk = chunkSeconds() * double(rate);
    // pad only counts samples; the zeros are written here once audio follows. With chunks of 120 s
    // and 100 s pending, a gap of 10 s is filled with zeros. A gap of 30 s ends the chunk at 100 s
    // instead, and the next one starts at 130 s.
    if (pendingPadding_ > 0) {
        // Padding inside a chunk is kept where it was; padding that fills the chunk up ends it.
        if (double(pending_.size()) + double(pendingPadding_) < chunk) {
            pending_.insert(pending_.end(), size_t(pendingPadding_), 0.0f);
            pendingPadding_ = 0;
        } else {
            diarizeChunk();
        }
    }

    pending_.insert(pending_.end(), samples, samples + n);
    recent_.insert(recent_.end(), samples, samples + n);
    heardTotal_ += int64_t(n);
    sinceQuick_ += int64_t(n);
    if (recent_.size() > recentMost) recent_.erase(recent_.begin(), recent_.end() - recentKeep);
    if (sinceQuick_ >= quickSamples) {
        sinceQuick_ = 0;
        quickCheck();
    }
    // Tested after the whole buffer was added, so a chunk can be longer than the set length by
    // part of a buffer.
    if (double(pending_.size()) >= chunk) diarizeChunk();
}

// recent_ is emptied so that a quick check never joins speech from before and after a gap.
void LiveSpeakers::pad(double seconds) {
    recent_.clear();
    // A whole day is far beyond any gap; the cap keeps the count from overflowing.
    const double samples = std::min(seconds, 86400.0) * double(rate);
    // Written as a negation so that NaN is turned away along with negative and tiny lengths.
    if (!(samples >= 1)) return;
    const auto n = int64_t(samples);
    heardTotal_ += n;
    pendingPadding_ += n;
}

// One check at a time; a skipped one is not made up for, and the next chance comes after another
// 1.5 s of audio. At least 0.6 s of the newest 1.5 s must be voiced, so that someone is speaking
// now, and 1.5 s of the whole buffer, so that there is enough voice to compare.
void LiveSpeakers::quickCheck() {
    if (quickBusy_) return;
    const size_t last = std::min<size_t>(recent_.size(), quickSamples);
    if (voicedSeconds(recent_.data() + recent_.size() - last, last) < 0.6) return;
    if (voicedSeconds(recent_.data(), recent_.size()) < 1.5) return;
    quickBusy_ = true;
    const size_t take = std::min(recent_.size(), recentKeep);
    std::vector<float> window(recent_.end() - ptrdiff_t(take), recent_.end());
    // The time at the end of the window, gaps included, because recent_ ends with the last sample
    // heard.
    const double at = double(heardTotal_) / double(rate);
    quickTask(weak_from_this(), session_, std::move(window), at);
}

QCoro::Task<void> LiveSpeakers::quickTask(std::weak_ptr<LiveSpeakers> weak, std::shared_ptr<SpeakerSession> session,
                                          std::vector<float> window, double at) {
    co_await OnTaskThread{};
    SpeakerSession::WhoNow answer;
    try {
        QCoro::Task<SpeakerSession::WhoNow> task = session->whoNow(window, at);
        answer = co_await std::move(task);
    } catch (...) {
        // A failed check is not reported as an error; it gives the same empty answer as not
        // knowing the speaker.
        answer = {};
    }
    // Holding the object from here on keeps it alive through the callbacks. If it is already gone,
    // the answer is dropped.
    auto self = weak.lock();
    if (!self) co_return;
    LiveSpeakers* raw = self.get();
    // The queue goes first when the object is released, so this job never outlives it.
    self->queue_->async([raw] { raw->quickBusy_ = false; });
    self->onSpeaker(answer.name);
    if (answer.event) self->deliver(*answer.event, window);
}

// Takes all pending audio as one chunk and moves consumed_ past it and past any padding behind it.
// This happens before the test for speech, so a chunk left out as too quiet still counts in the
// offsets of later ones.
void LiveSpeakers::diarizeChunk() {
    std::vector<float> block;
    block.swap(pending_);
    const double offset = double(consumed_) / double(rate);
    consumed_ += int64_t(block.size()) + pendingPadding_;
    pendingPadding_ = 0;
    if (voicedSeconds(block.data(), block.size()) < 3) return;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> previous = work_;
    // The new future takes the place of the old one, which the task receives as `previous`; this
    // is how the chain grows by one link.
    work_ = done->future();
    chunkTask(weak_from_this(), session_, std::move(previous), std::move(done), std::move(block), offset);
}

QCoro::Task<void> LiveSpeakers::chunkTask(std::weak_ptr<LiveSpeakers> weak, std::shared_ptr<SpeakerSession> session,
                                          QFuture<void> previous, std::shared_ptr<QPromise<void>> done,
                                          std::vector<float> block, double offset) {
    co_await OnTaskThread{};
    // Keeps chunks in the order they were heard, and the first one waits until the models are
    // loaded.
    co_await previous;
    std::vector<SpeakerEvent> events;
    std::optional<QString> failure;
    try {
        QCoro::Task<std::vector<SpeakerEvent>> task = session->process(block, offset);
        events = co_await std::move(task);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (auto self = weak.lock()) {
        if (failure) self->onError(*failure);
        for (const SpeakerEvent& event : events) self->deliver(event, block);
    }
    // Comes after the callbacks, so whoever waits for this chunk finds its events already
    // delivered. A failed chunk finishes as well and does not hold up the next.
    done->finish();
}

// The clip's times count from the start of `samples`, so this must be the same audio the event
// came from.
void LiveSpeakers::deliver(const SpeakerEvent& event, const std::vector<float>& samples) {
    if (const auto* r = event.recognized()) {
        onRecognized(r->name);
        return;
    }
    if (!onNew) return;
    const TimeRange range = event.asNew() ? event.asNew()->clip : event.maybe()->clip;
    // A clip never reaches before the samples it was cut from.
    const auto first = std::max<int64_t>(0, int64_t(range.lower * double(rate)));
    // A range from 2 s to 9 s is cut at 6 s: samples 32000 up to 96000, which is 4 s.
    const auto last = int64_t(std::min(range.lower + clipMost, range.upper) * double(rate));
    const int64_t end = std::min<int64_t>(last, int64_t(samples.size()));
    NewVoice voice;
    voice.id = event.name();
    voice.at = event.at();
    // A range outside the samples leaves the clip empty, and the voice is reported all the same.
    if (first < end) voice.clip = wavClip(samples.data() + first, size_t(end - first));
    if (const auto* m = event.maybe()) {
        voice.guess = m->guess;
        voice.sure = m->sure;
    }
    onNew(voice);
}

// Uses the object again after each wait, so the caller has to keep it alive until the task is
// done.
QCoro::Task<Report> LiveSpeakers::finish() {
    QFuture<void> last;
    // Runs on queue_, where quickBusy_ is also cleared, and copies work_ there after the last
    // chunk was added. Quick checks are not part of that chain and are not waited for.
    queue_->sync([&] {
        diarizeChunk();
        last = work_;
    });
    co_await last;
    try {
        QCoro::Task<void> task = session_->improveNamed(VoiceLibraryFile::ofRecordings());
        co_await std::move(task);
    } catch (...) {
        // Failing to improve the named voices is reported but does not cost the caller the report.
        onError(errorText(std::current_exception()));
    }
    Report report;
    try {
        // Comes before the report is read, so the report reflects the removal. If either step
        // fails, the error is reported and an empty report is returned.
        QCoro::Task<void> drop = session_->dropUnheard();
        co_await std::move(drop);
        QCoro::Task<Report> read = session_->report();
        report = co_await std::move(read);
    } catch (...) {
        onError(errorText(std::current_exception()));
    }
    co_return report;
}

}  // namespace zelmor
