/*
 * Feeds two sound files to a handler at the pace of real time, each from its own thread. Both
 * threads watch one shared flag, which stop() clears before it joins them. The handler is called
 * from both threads, possibly at once, so it must bear that.
 */
#include "TestSource.h"

#include "HostClock.h"
#include "Paths.h"

#include <QFile>
#include <chrono>
#include <sndfile.h>
#include <vector>

namespace zelmor {

namespace {

void play(const QString& path, TestSource::Side side, const TestSource::Handler& handler,
          const std::shared_ptr<std::atomic<bool>>& running) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return;
    // The rate is a divisor below and the channel count sizes the buffer, so neither may be zero.
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file);
        return;
    }
    const double t0 = audio::hostClockNow();
    const int chunk = 2400;
    std::vector<float> data(size_t(chunk) * size_t(info.channels));
    sf_count_t position = 0;
    while (running->load()) {
        const sf_count_t got = sf_readf_float(file, data.data(), chunk);
        if (got <= 0) break;
        position += got;
        // Stamped with the end of the chunk, one chunk after the last: the writer sees no gaps.
        const double time = t0 + double(position) / info.samplerate;
        handler(side, audio::AudioBuffer::fromInterleaved(data.data(), info.samplerate, info.channels, int(got)), time);
        // The wait is measured against t0, so delays do not add up: a slow handler shortens the
        // next sleep or skips it. At 48000 Hz a chunk of 2400 frames lasts 50 ms, and the second
        // one is stamped t0 + 0.1.
        const double wait = time - audio::hostClockNow();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    sf_close(file);
}

}  // namespace

std::unique_ptr<TestSource> TestSource::fromEnvironment() {
    if (!paths::isDebug() || !qEnvironmentVariableIsSet("ZELMOR_TEST_AUDIO")) return nullptr;
    return std::make_unique<TestSource>(qEnvironmentVariable("ZELMOR_TEST_AUDIO"));
}

// The flag is true from construction and only stop() clears it, so running() stays true even after
// both files have played out.
TestSource::TestSource(QString folder)
    : folder_(std::move(folder)), running_(std::make_shared<std::atomic<bool>>(true)) {}

TestSource::~TestSource() { stop(); }

void TestSource::start(Handler handler) {
    running_->store(true);
    const QString mePath = folder_ + QStringLiteral("/me.wav");
    const QString themPath = folder_ + QStringLiteral("/them.wav");
    // Call stop() before starting again: assigning to a std::thread that is still joinable ends
    // the program.
    me_ = std::thread([mePath, handler, r = running_] { play(mePath, Side::me, handler, r); });
    them_ = std::thread([themPath, handler, r = running_] { play(themPath, Side::them, handler, r); });
}

void TestSource::stop() {
    running_->store(false);
    if (me_.joinable()) me_.join();
    if (them_.joinable()) them_.join();
}

}  // namespace zelmor
