#pragma once

#include "AudioBuffer.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace zelmor {

// Plays me.wav and them.wav of a folder in real time in place of the microphone and the system
// audio. Only in debug mode.
class TestSource {
public:
    enum class Side { me, them };
    using Handler = std::function<void(Side, const audio::AudioBuffer&, double time)>;

    // ZELMOR_DEBUG is "1" and ZELMOR_TEST_AUDIO names the folder; otherwise none.
    static std::unique_ptr<TestSource> fromEnvironment();

    explicit TestSource(QString folder);
    ~TestSource();

    const QString& folder() const { return folder_; }
    bool running() const { return running_->load(); }

    // Two threads, one per file; a file that does not open gives no audio on its side.
    void start(Handler handler);
    // Clears the running flag; each thread ends after the chunk it is handling.
    void stop();

private:
    QString folder_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::thread me_;
    std::thread them_;
};

}  // namespace zelmor
