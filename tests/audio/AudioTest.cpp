#include "AacWriter.h"
#include "AudioError.h"
#include "HostClock.h"
#include "MediaDecoder.h"
#include "PulseCapture.h"
#include "PulsePlayback.h"
#include "SerialQueue.h"
#include "TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace zelmor;
using namespace zelmor::audio;

namespace {

std::vector<float> sine(int rate, int channels, int frames, double freq) {
    std::vector<float> v(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i) * size_t(channels) + size_t(c)] = float(0.5 * std::sin(2 * M_PI * freq * (c + 1) * i / rate));
    return v;
}

// Waits, up to a hang guard, until `done` holds.
template <typename Done>
bool waitUntil(Done done, double seconds = 15) {
    const double until = hostClockNow() + seconds;
    while (!done()) {
        if (hostClockNow() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

TEST(AacFile, RoundTripKeepsLengthChannelsAndSeeksExactly) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.m4a"));
    struct Case {
        int channels;
        int frames;
    };
    for (const Case c : {Case{1, 48000 + 333}, Case{2, 96000 + 1}}) {
        SCOPED_TRACE(c.channels);
        const auto samples = sine(48000, c.channels, c.frames, 440);
        {
            AacWriter w(path, 48000, c.channels, 64000L * c.channels);
            w.write(samples.data(), size_t(c.frames) / 2);
            w.write(samples.data() + size_t(c.frames / 2) * size_t(c.channels), size_t(c.frames - c.frames / 2));
            w.finish();
        }
        MediaDecoder whole(path);
        EXPECT_EQ(whole.channels(), c.channels);
        EXPECT_EQ(whole.rate(), 48000);
        EXPECT_NEAR(double(whole.lengthFrames()), double(c.frames), 1024.0);

        std::vector<float> all(size_t(c.frames + 4096) * size_t(c.channels));
        size_t total = 0;
        while (size_t got = whole.read(all.data() + total * size_t(c.channels), 4096)) total += got;
        EXPECT_EQ(int64_t(total), whole.lengthFrames());  // no encoder padding at the end
        double energy = 0;
        for (size_t i = 0; i < total * size_t(c.channels); ++i) energy += double(all[i]) * all[i];
        EXPECT_GT(std::sqrt(energy / double(total * size_t(c.channels))), 0.2);  // a 0.5 sine has rms 0.35

        // Reading after a seek gives the same samples as reading through.
        const int64_t at = 30011;
        MediaDecoder seeking(path);
        seeking.seek(at);
        std::vector<float> part(size_t(2000) * size_t(c.channels));
        ASSERT_EQ(seeking.read(part.data(), 2000), 2000u);
        for (size_t i = 0; i < part.size(); i += 97)
            EXPECT_NEAR(part[i], all[size_t(at) * size_t(c.channels) + i], 1e-3) << i;
    }
}

TEST(AacFile, DecoderRejectsWhatIsNoAudio) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("junk.m4a"));
    test::writeFile(path, QByteArray(5000, 'x'));
    EXPECT_THROW(MediaDecoder{path}, AudioError);
    EXPECT_THROW(MediaDecoder{dir.filePath(QStringLiteral("missing.m4a"))}, AudioError);
}

TEST(SerialQueue, RunsJobsInOrderOnItsNamedThreadAndPassesErrorsBack) {
    SerialQueue queue("zelmor.mic");
    std::vector<int> order;
    queue.asyncAfter(0.05, [&] { order.push_back(3); });
    queue.async([&] { order.push_back(1); });
    queue.async([&] { order.push_back(2); });
    char name[16] = {0};
    queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_STREQ(name, "zelmor.mic");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    ASSERT_TRUE(waitUntil([&] { return queue.sync([] {}), order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(PulseCapture, HearsWhatIsPlayedOnTheDefaultSink) {
    REQUIRE_SOUND_SERVER();
    std::mutex m;
    double loudest = 0;
    double lastTime = 0;
    bool backwards = false;
    int rate = 0, channels = 0;
    PulseCapture capture;
    CaptureOptions o;
    o.device = defaultMonitor;
    o.rate = 48000;
    o.channels = 2;
    o.threadName = "zelmor.system-audio";
    capture.start(o, [&](const AudioBuffer& b, double time) {
        std::lock_guard lock(m);
        rate = b.sampleRate;
        channels = b.channels;
        if (time + 0.01 < lastTime) backwards = true;
        lastTime = time;
        for (float s : b.samples) loudest = std::max(loudest, double(std::fabs(s)));
    });
    EXPECT_TRUE(capture.running());
    QProcess play;
    play.start(QStringLiteral("paplay"), {QStringLiteral("--device=zelmor_speakers"),
                                         test::fixturesDir() + QStringLiteral("/them.wav")});
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(m);
        return loudest > 0.01;
    }));
    play.kill();
    play.waitForFinished();
    capture.stop();
    std::lock_guard lock(m);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2);
    EXPECT_FALSE(backwards);
    // Capture times are on the host clock near now. A sink's monitor reports a negative
    // latency (it gets the sound before the speakers play it), so a stamp can lie up to
    // the sink's buffer ahead of now.
    EXPECT_LT(lastTime, hostClockNow() + 2);
    EXPECT_GT(lastTime, hostClockNow() - 20);
    capture.stop();  // a second stop does nothing
}

TEST(PulseCapture, ReportsAServerThatGoesAwayAndFailsCleanlyWithoutOne) {
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    const QString socket = dir.filePath(QStringLiteral("native"));
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());

    // No server at all: the connection step fails and nothing is left running.
    {
        PulseCapture capture;
        try {
            capture.start(CaptureOptions{}, [](const AudioBuffer&, double) {});
            ADD_FAILURE() << "started without a server";
        } catch (const AudioError& e) {
            EXPECT_EQ(e.step, "устройство");
            EXPECT_NE(e.code, 0);
        }
        EXPECT_FALSE(capture.running());
    }

    // A private server that is killed while we record.
    const QString config = dir.filePath(QStringLiteral("default.pa"));
    test::writeFile(config, ("load-module module-native-protocol-unix socket=" + socket +
                             " auth-anonymous=1\nload-module module-null-sink sink_name=s rate=48000 channels=2\n")
                                .toUtf8());
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("HOME"), dir.path());
    // Away from the session's bus, whose server name the test environment's server holds.
    for (const char* name : {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"}) env.remove(QLatin1String(name));
    server.setProcessEnvironment(env);
    server.start(QStringLiteral("pulseaudio"), {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                                QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                                                QStringLiteral("--disable-shm=yes"), QStringLiteral("-F"), config});
    if (!server.waitForStarted()) {
        qputenv("PULSE_SERVER", saved);
        GTEST_SKIP() << "pulseaudio cannot be started here";
    }
    std::atomic<bool> failed{false};
    std::atomic<int> buffers{0};
    PulseCapture capture;
    bool started = false;
    std::string lastError;
    waitUntil([&] {
        try {
            CaptureOptions o;
            o.device = "s.monitor";
            capture.start(o, [&](const AudioBuffer&, double) { ++buffers; },
                          [&](CaptureEvent e, const std::string&) {
                              if (e == CaptureEvent::Failed) failed = true;
                          });
            started = true;
        } catch (const AudioError& e) {
            lastError = e.what();
        }
        return started;
    });
    qputenv("PULSE_SERVER", saved);
    ASSERT_TRUE(started) << lastError << server.readAllStandardError().constData();
    EXPECT_TRUE(waitUntil([&] { return buffers > 0; }));
    server.kill();
    server.waitForFinished();
    EXPECT_TRUE(waitUntil([&] { return failed.load(); }));
    EXPECT_FALSE(capture.running());
    capture.stop();
}

TEST(PulsePlayback, PlaysIntoTheDefaultSinkAndCountsWhatWasHeard) {
    REQUIRE_SOUND_SERVER();
    std::atomic<double> loudest{0};
    PulseCapture monitor;
    CaptureOptions o;
    o.device = defaultMonitor;
    o.rate = 48000;
    o.channels = 2;
    monitor.start(o, [&](const AudioBuffer& b, double) {
        for (float s : b.samples)
            if (std::fabs(s) > loudest) loudest = std::fabs(s);
    });
    const auto tone = sine(48000, 2, 48000, 330);
    size_t at = 0;
    PulsePlayback out;
    out.open(48000, 2, "test", [&](float* dst, size_t frames) {
        const size_t n = std::min(frames, tone.size() / 2 - at);
        std::copy(tone.begin() + long(at * 2), tone.begin() + long((at + n) * 2), dst);
        at += n;
        return n;
    });
    EXPECT_EQ(out.playedSeconds(), 0.0);  // opens paused
    out.setPaused(false);
    EXPECT_TRUE(waitUntil([&] { return loudest > 0.1; }));
    EXPECT_TRUE(waitUntil([&] { return out.finished(); }));
    EXPECT_NEAR(out.playedSeconds(), 1.0, 0.01);
    out.restart([&] { at = 0; });
    EXPECT_LT(out.playedSeconds(), 0.5);
    out.close();
    monitor.stop();
}
