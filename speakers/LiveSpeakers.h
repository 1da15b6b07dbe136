#pragma once

#include "AudioBuffer.h"
#include "NewVoice.h"
#include "SerialQueue.h"
#include "SpeakerSession.h"

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace zelmor {

namespace audio {
class Resampler;
}

// A callback the owner may set at any time while tasks on other threads call it.
template <typename... Args>
class LiveCallback {
public:
    LiveCallback& operator=(std::function<void(Args...)> fn) {
        auto next = fn ? std::make_shared<const std::function<void(Args...)>>(std::move(fn)) : nullptr;
        std::lock_guard lock(mutex_);
        fn_ = std::move(next);
        return *this;
    }
    explicit operator bool() const { return bool(current()); }
    void operator()(Args... args) const {
        if (auto fn = current()) (*fn)(args...);
    }

private:
    std::shared_ptr<const std::function<void(Args...)>> current() const {
        std::lock_guard lock(mutex_);
        return fn_;
    }
    mutable std::mutex mutex_;
    std::shared_ptr<const std::function<void(Args...)>> fn_;
};

// Recognises the other side's voices while a recording runs: takes its audio in on a serial
// queue, asks the speaker session every 1.5 s of sound who speaks now, diarizes the track chunk by
// chunk and reports new and recognised voices through the callbacks.
//
// Made with create() and held by a shared pointer; its tasks hold it weakly, so releasing it drops
// whatever they were about to report. The callbacks are called from those tasks, on a thread of
// their own: never on the queue and never on the main thread.
class LiveSpeakers : public std::enable_shared_from_this<LiveSpeakers> {
public:
    static constexpr double quickEvery = 1.5;  // seconds of sound between quick checks

    // The callbacks as they are set before anything can call them.
    struct Callbacks {
        std::function<void(std::optional<QString>)> onSpeaker;
        std::function<void(NewVoice)> onNew;
        std::function<void(QString)> onRecognized;
        std::function<void(QString)> onError;
    };

    // Starts the preparation of the session at once: a preparation that fails at once reports to
    // the onError given here.
    static std::shared_ptr<LiveSpeakers> create(VoiceLibrary library, std::set<QString> expected,
                                                const DiarizationEngineFactory& makeEngine, Callbacks callbacks = {});
    ~LiveSpeakers();
    LiveSpeakers(const LiveSpeakers&) = delete;
    LiveSpeakers& operator=(const LiveSpeakers&) = delete;

    SpeakerSession& session() const { return *session_; }
    // "zelmor.live-speakers": feed and pad are called on it, through a synchronous dispatch.
    SerialQueue& queue() { return *queue_; }

    // One buffer of the other side's track, any rate and channel count. On `queue` only.
    void feed(const audio::AudioBuffer& buffer);
    // A gap of the track that its writer padded. On `queue` only.
    void pad(double seconds);
    // Diarizes what is left, waits for the running chunks, folds the voices named during the call
    // into the voice library and returns the call's report. Never throws. Await it from a thread
    // with a Qt event loop.
    QCoro::Task<Report> finish();

    LiveCallback<std::optional<QString>> onSpeaker;  // who speaks now, none when nobody could be named
    LiveCallback<NewVoice> onNew;
    LiveCallback<QString> onRecognized;
    LiveCallback<QString> onError;  // a message for the log

    // Seconds of audio per chunk: ZELMOR_CHUNK, read once, else 120.
    static double chunkSeconds();
    // A value of ZELMOR_CHUNK as a chunk length: the whole text must read as a finite decimal
    // number, else 120.
    static double parseChunkSeconds(const QByteArray& text);
    // Seconds of 100 ms frames whose mean square is above the floor of speech.
    static double voicedSeconds(const float* samples, size_t count);
    // A 16 kHz mono 16-bit WAV file of the samples.
    static QByteArray wavClip(const float* samples, size_t count);

private:
    struct Private {};

public:
    LiveSpeakers(Private, VoiceLibrary library, std::set<QString> expected, const DiarizationEngineFactory& makeEngine);

private:
    void start();
    void quickCheck();
    void diarizeChunk();
    void deliver(const SpeakerEvent& event, const std::vector<float>& samples);

    static QCoro::Task<void> prepareTask(std::weak_ptr<LiveSpeakers> weak, std::shared_ptr<SpeakerSession> session,
                                         std::shared_ptr<QPromise<void>> done);
    static QCoro::Task<void> quickTask(std::weak_ptr<LiveSpeakers> weak, std::shared_ptr<SpeakerSession> session,
                                       std::vector<float> window, double at);
    static QCoro::Task<void> chunkTask(std::weak_ptr<LiveSpeakers> weak, std::shared_ptr<SpeakerSession> session,
                                       QFuture<void> previous, std::shared_ptr<QPromise<void>> done, std::vector<float> block,
                                       double offset);

    std::shared_ptr<SpeakerSession> session_;  // held by running tasks too, so it outlives them

    // Touched only on the queue.
    std::unique_ptr<audio::Resampler> converter_;
    int converterRate_ = 0;
    int converterChannels_ = 0;
    std::vector<float> mono_;  // scratch for the downmix
    std::vector<float> pending_;
    // Padding after `pending_`, counted rather than stored: a long gap never becomes memory.
    int64_t pendingPadding_ = 0;
    std::vector<float> recent_;
    int64_t sinceQuick_ = 0;
    int64_t heardTotal_ = 0;
    bool quickBusy_ = false;
    int64_t consumed_ = 0;
    QFuture<void> work_;

    // Last, so that it is destroyed first: its jobs use the fields above.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace zelmor
