/*
 * Lets tests run LiveSpeakers against scripted engines and record what it reports. A test fills a
 * Script and passes factoryFor(script) and Heard::callbacks() to LiveSpeakers; each diarize() call
 * then stores its samples in the Script and turns the scripted Answer into a result or an
 * exception. Engines and callbacks refer to the test's own objects, so Script and Heard must
 * outlive the session.
 */
#pragma once

#include "DiarizationEngine.h"
#include "LiveSpeakers.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <variant>
#include <vector>

namespace zelmor::test {

// Unit vector along one of 256 dimensions. Two different axes are orthogonal, so their cosine
// similarity is 0; `a` must be 0 to 255.
inline std::vector<float> axis(int a) {
    std::vector<float> v(256, 0.0f);
    v[size_t(a)] = 1;
    return v;
}

// A gate that the engine blocks on (on the session's thread) until the test opens it.
class BlockingGate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        // Stays true after the gate opens: waiting() tells that the engine has got here, not that
        // it is still blocked.
        waiting_ = true;
        // The predicate lets a wait() that comes after open() pass at once; the gate never closes
        // again.
        cv_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    bool waiting_ = false;
};

struct NoSpeech {};
struct Broken {};
using Answer = std::variant<std::vector<DiarizedSegment>, NoSpeech, Broken>;

// What the two engines do; index 0 is the session's diarizer (chunks), 1 its quick engine.
// Everything is guarded by one lock: the engines run on the session's thread.
struct Script {
    std::mutex mutex;
    std::function<Answer(int index, const std::vector<float>& samples, int call)> answer;
    bool failPrepare = false;
    BlockingGate* prepareGate = nullptr;
    BlockingGate* diarizeGate = nullptr;  // the diarizer waits here
    std::vector<std::vector<float>> seen[2];
    // Atomic because the engine destructors raise it without taking the mutex.
    std::atomic<int> destroyed{0};  // engines gone with their session

    std::vector<std::vector<float>> blocks(int index) {
        std::lock_guard lock(mutex);
        return seen[index];
    }
    size_t calls(int index) {
        std::lock_guard lock(mutex);
        return seen[index].size();
    }
};

class ScriptedEngine : public DiarizationEngine {
public:
    ScriptedEngine(Script& script, int index) : script_(script), index_(index) {}
    ~ScriptedEngine() override { ++script_.destroyed; }

    QCoro::Task<void> prepare() override {
        if (index_ == 0 && script_.prepareGate) script_.prepareGate->wait();
        if (index_ == 0 && script_.failPrepare) throw DiarizationError("prepare failed");
        co_return;
    }

    QCoro::Task<std::vector<DiarizedSegment>> diarize(std::vector<float> samples) override {
        // Waits before taking the lock, so a test can still call blocks() and calls() while the
        // engine is held; this call is not in `seen` yet.
        if (index_ == 0 && script_.diarizeGate) script_.diarizeGate->wait();
        Answer answer = NoSpeech{};
        {
            std::lock_guard lock(script_.mutex);
            script_.seen[index_].push_back(samples);
            // Counted per engine from 0: the first push makes the size 1 and the call number 0.
            const int call = int(script_.seen[index_].size()) - 1;
            // Runs under the script's lock, so an answer that called blocks() or calls() would
            // deadlock. With no answer set, the result stays NoSpeech.
            if (script_.answer) answer = script_.answer(index_, samples, call);
        }
        if (std::holds_alternative<NoSpeech>(answer)) throw NoSpeechError();
        if (std::holds_alternative<Broken>(answer)) throw DiarizationError("engine broke");
        co_return std::get<std::vector<DiarizedSegment>>(answer);
    }

private:
    Script& script_;
    int index_;
};

// The first engine made is the diarizer (0) and later ones are quick engines (1), so the order of
// creation matters. The counter is shared so that copies of the lambda go on counting together.
inline DiarizationEngineFactory factoryFor(Script& script) {
    auto made = std::make_shared<int>(0);
    return [&script, made](const DiarizationConfig&) {
        return std::make_unique<ScriptedEngine>(script, (*made)++ == 0 ? 0 : 1);
    };
}

// Callbacks of one recognizer, recorded from the tasks' thread.
struct Heard {
    std::mutex mutex;
    std::vector<std::optional<QString>> speakers;
    std::vector<NewVoice> voices;
    std::vector<QString> recognized;
    std::vector<QString> errors;
    std::vector<bool> onMainThread;

    LiveSpeakers::Callbacks callbacks() {
        LiveSpeakers::Callbacks live;
        auto note = [this] { onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread()); };
        live.onSpeaker = [this, note](std::optional<QString> name) {
            std::lock_guard lock(mutex);
            note();
            speakers.push_back(std::move(name));
        };
        live.onNew = [this, note](NewVoice v) {
            std::lock_guard lock(mutex);
            note();
            voices.push_back(std::move(v));
        };
        live.onRecognized = [this, note](QString name) {
            std::lock_guard lock(mutex);
            note();
            recognized.push_back(std::move(name));
        };
        live.onError = [this, note](QString message) {
            std::lock_guard lock(mutex);
            note();
            errors.push_back(std::move(message));
        };
        return live;
    }
    // `v` is a member of this Heard, passed by reference so that it is first read under the lock.
    template <typename T>
    std::vector<T> copy(const std::vector<T>& v) {
        std::lock_guard lock(mutex);
        return v;
    }
};

// Runs finish() to its end (it never throws).
inline Report finishNow(LiveSpeakers& live) {
    QCoro::Task<Report> task = live.finish();
    return QCoro::waitFor(std::move(task));
}

}  // namespace zelmor::test
