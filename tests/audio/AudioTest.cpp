#include "AacWriter.h"
#include "AudioError.h"
#include "CaptureClock.h"
#include "HostClock.h"
#include "MediaDecoder.h"
#include "PulseCapture.h"
#include "PulsePlayback.h"
#include "SoundServer.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <malloc.h>
#include <mutex>
#include <random>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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

int unixSocket(const std::string& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const auto* a = reinterpret_cast<const sockaddr*>(&addr);
    const bool ok = listening ? ::bind(fd, a, sizeof addr) == 0 && ::listen(fd, 4) == 0 : ::connect(fd, a, sizeof addr) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Stands between clients and the sound server, one connection at a time, and cuts a connection
// when its client sends the packet numbered `cutAt` (from 1; that packet never arrives). 0: never.
class CuttingProxy {
public:
    CuttingProxy(const std::string& server, const std::string& path) : server_(server) {
        listener_ = unixSocket(path, true);
        if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~CuttingProxy() {
        quit_ = true;
        [[maybe_unused]] const ssize_t woken = ::write(wake_[1], "x", 1);
        thread_.join();
        for (int fd : {listener_, wake_[0], wake_[1]}) ::close(fd);
    }
    bool listening() const { return listener_ >= 0; }
    void cutAt(int packet) { cutAt_ = packet; }
    // Client packets of the current (or last) connection.
    int packets() const { return packets_; }

private:
    void run() {
        int client = -1, upstream = -1;
        std::string pending;  // client bytes short of a whole packet
        auto drop = [&] {
            if (client >= 0) ::close(client);
            if (upstream >= 0) ::close(upstream);
            client = upstream = -1;
            pending.clear();
        };
        char buf[65536];
        while (!quit_) {
            pollfd fds[3] = {{wake_[0], POLLIN, 0}, {client >= 0 ? client : listener_, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (::poll(fds, upstream >= 0 ? 3 : 2, -1) < 0) continue;
            if (fds[0].revents) break;
            if (client < 0) {
                if (!(fds[1].revents & POLLIN)) continue;
                client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                upstream = unixSocket(server_, false);
                packets_ = 0;
                if (client < 0 || upstream < 0) drop();
                continue;
            }
            if (fds[2].revents) {
                const ssize_t n = ::read(upstream, buf, sizeof buf);
                if (n <= 0 || ::send(client, buf, size_t(n), MSG_NOSIGNAL) != n) {
                    drop();
                    continue;
                }
            }
            if (fds[1].revents) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) {
                    drop();
                    continue;
                }
                pending.append(buf, size_t(n));
                // A packet is a 20-byte descriptor, whose first word is the payload's length
                // (big-endian), and the payload.
                while (pending.size() >= 20) {
                    const auto* d = reinterpret_cast<const unsigned char*>(pending.data());
                    const size_t size = 20 + (size_t(d[0]) << 24 | size_t(d[1]) << 16 | size_t(d[2]) << 8 | size_t(d[3]));
                    if (pending.size() < size) break;
                    if (++packets_ == cutAt_) {
                        drop();
                        break;
                    }
                    if (::send(upstream, pending.data(), size, MSG_NOSIGNAL) != ssize_t(size)) {
                        drop();
                        break;
                    }
                    pending.erase(0, size);
                }
            }
        }
        drop();
    }

    std::string server_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> quit_{false};
    std::atomic<int> cutAt_{0};
    std::atomic<int> packets_{0};
    std::thread thread_;
};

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

// A writer kept open for a whole call: its memory must not grow with the call, and the file it
// makes through its draft is the one it makes directly.
TEST(AacFile, ThroughADraftTheSameFileAndNoGrowingIndex) {
    QTemporaryDir dir;
    const auto second = sine(48000, 1, 48000, 330);
    struct Result {
        QByteArray bytes;
        long growth;
    };
    auto record = [&](const QString& name, const QString& draft) {
        const QString path = dir.filePath(name);
        AacWriter w(path, 48000, 1, 64000, draft);
        auto seconds = [&](int n) {
            for (int i = 0; i < n; ++i) w.write(second.data(), 48000);
        };
        seconds(10);
        // Large blocks are mapped on their own, outside the heap's count.
        auto inUse = [] {
            const struct mallinfo2 m = mallinfo2();
            return long(m.uordblks + m.hblkhd);
        };
        const long before = inUse();
        seconds(120);
        const long growth = inUse() - before;
        w.write(second.data(), 777);  // a short last packet
        w.finish();
        return Result{test::readFile(path), growth};
    };
    const Result direct = record(QStringLiteral("direct.m4a"), {});
    const QString draft = dir.filePath(QStringLiteral("drafted.part.aac"));
    const Result drafted = record(QStringLiteral("drafted.m4a"), draft);
    EXPECT_FALSE(QFileInfo::exists(draft));
    ASSERT_GT(direct.bytes.size(), 100000);
    EXPECT_TRUE(direct.bytes == drafted.bytes);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator keeps its own counts, which mallinfo2 does not see
    // The muxer's index: about 5,600 packets of 2 minutes.
    EXPECT_GT(direct.growth, 150 * 1000) << direct.growth;
    EXPECT_LT(drafted.growth, 32 * 1000) << drafted.growth;
#endif
}

TEST(AacFile, DraftFailuresAreAudioErrors) {
    QTemporaryDir dir;
    // No draft where its folder is missing; a finish that cannot make the M4A keeps the draft.
    EXPECT_THROW(AacWriter(dir.filePath(QStringLiteral("a.m4a")), 48000, 1, 64000, dir.filePath(QStringLiteral("none/a.aac"))),
                 AudioError);
    const QString draft = dir.filePath(QStringLiteral("b.aac"));
    AacWriter w(dir.filePath(QStringLiteral("none/b.m4a")), 48000, 1, 64000, draft);
    const auto tone = sine(48000, 1, 48000, 440);
    w.write(tone.data(), 48000);
    EXPECT_THROW(w.finish(), AudioError);
    EXPECT_GT(QFileInfo(draft).size(), 1000);
}

TEST(AacFile, DecoderRejectsWhatIsNoAudio) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("junk.m4a"));
    test::writeFile(path, QByteArray(5000, 'x'));
    EXPECT_THROW(MediaDecoder{path}, AudioError);
    EXPECT_THROW(MediaDecoder{dir.filePath(QStringLiteral("missing.m4a"))}, AudioError);
}

// What the user may read of a failure of the audio layer: a Russian sentence whatever the
// library's own text, with the step that failed as the caller decides by it.
TEST(AudioErrors, SayWhatFailedInRussian) {
    REQUIRE_SOUND_SERVER();
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.m4a"));
    test::writeFile(junk, QByteArray(5000, 'x'));
    test::PrivateSoundServer server;  // never started: nobody answers at its address
    const struct {
        const char* what;
        std::function<void()> fail;
        AudioStep step;
        QString says;
    } cases[] = {
        {"a file that is no sound", [&] { MediaDecoder{junk}; }, AudioStep::open, QStringLiteral(u"Файл звука повреждён")},
        {"a missing file", [&] { MediaDecoder{dir.filePath(QStringLiteral("missing.m4a"))}; }, AudioStep::open,
         QStringLiteral(u"Нет такого файла или папки")},
        {"a folder", [&] { MediaDecoder{dir.path()}; }, AudioStep::open, QStringLiteral(u"Это не обычный файл")},
        {"a file in a missing folder", [&] { AacWriter(dir.filePath(QStringLiteral("none/a.m4a")), 48000, 1, 64000); },
         AudioStep::create, QStringLiteral(u"Нет такого файла или папки")},
        {"capture without a sound server",
         [&] {
             test::EnvGuard via("PULSE_SERVER", server.address());
             PulseCapture().start(CaptureOptions{}, [](const AudioBuffer&, double) {});
         },
         AudioStep::device, QStringLiteral(u"Звуковой сервер недоступен (")},
        {"playback without a sound server",
         [&] {
             test::EnvGuard via("PULSE_SERVER", server.address());
             PulsePlayback().open(48000, 2, "test", [](float*, size_t) { return size_t(0); });
         },
         AudioStep::device, QStringLiteral(u"Звуковой сервер недоступен (")},
        {"capture from a device the server does not have",
         [&] {
             CaptureOptions o;
             o.device = "zelmor_no_such_device";
             PulseCapture().start(o, [](const AudioBuffer&, double) {});
         },
         AudioStep::format, QStringLiteral(u"Звуковое устройство не найдено (")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.fail();
            ADD_FAILURE() << "did not fail";
        } catch (const AudioError& e) {
            const QString said = QString::fromUtf8(e.what());
            EXPECT_EQ(e.step, c.step) << stepWord(e.step);
            EXPECT_TRUE(said.startsWith(c.says)) << said.toStdString();
            EXPECT_TRUE(test::isRussian(said)) << said.toStdString();
        }
    }
}

// Buffers of 4096 frames at 48 kHz, each read a little after its last frame came in (how long
// after wanders as the server's scheduling does), stamped for 8 s.
TEST(CaptureClock, FollowsTheFrameCountAndMovesOnlyForRealHoles) {
    const double period = 4096.0 / 48000.0;
    struct Case {
        const char* name;
        std::function<double(double t)> delay;  // from the last frame's capture to its reading
        double pauseAt = -1, pause = 0;         // no buffers for a while: a suspended device
        double skipAt = -1, skip = 0;           // a stretch the stream reports as lost
        std::vector<double> jumps;              // expected steps between one buffer's end and the next
        double extraAt = -1, extra = 0;         // one buffer holds this much more than real time had
        double moveAt = -1, wait = 0;           // moved to another device, whose sound comes this much later
    };
    const Case cases[] = {
        {"steady", [](double) { return 0.002; }},
        {"jittery reading", [](double t) { return 0.002 + 0.03 * (0.5 + 0.5 * std::sin(t * 37)); }},
        {"a stretch read late, as around a move", [](double t) { return t > 3 && t < 4.5 ? 0.4 : 0.002; }},
        {"a suspended device", [](double) { return 0.002; }, 2.0, 1.5, -1, 0, {1.5}},
        {"a lost stretch", [](double) { return 0.002; }, -1, 0, 2.0, 0.5, {0.5}},
        // A stream moved to an idle device's monitor gets its silence ahead of time.
        {"a move with sound ahead of time", [](double) { return 0.002; }, -1, 0, -1, 0, {}, 3.0, 0.08, 3.0},
        {"a move that goes on at once", [](double) { return 0.002; }, -1, 0, -1, 0, {}, -1, 0, 3.0},
        // The new device hands on its sound in blocks of two seconds: the first comes after a wait.
        {"a move that waits for the device's next block", [](double) { return 0.002; }, -1, 0, -1, 0, {1.9}, -1, 0, 3.0, 1.9},
        {"a stretch read late after a move's second", [](double t) { return t > 4.5 && t < 5.5 ? 0.4 : 0.002; }, -1, 0, -1, 0,
         {}, -1, 0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureClock clock(48000);
        const double start = 1000;
        double truth = start;  // capture time of the next buffer's first frame
        double last = 0;
        bool paused = false, skipped = false, extended = false, moved = false;
        std::vector<double> jumps;
        for (int k = 0; truth < start + 8; ++k) {
            const double t = truth - start;
            if (c.pauseAt >= 0 && !paused && t >= c.pauseAt) {
                paused = true;
                truth += c.pause;
                clock.restart();  // the stream's resumed event
            }
            if (c.moveAt >= 0 && !moved && t >= c.moveAt) {
                moved = true;
                clock.moved();  // the stream's moved event
                truth += c.wait;
            }
            if (c.skipAt >= 0 && !skipped && t >= c.skipAt) {
                skipped = true;
                clock.skip(std::llround(c.skip * 48000));
                truth += c.skip;
            }
            const double now = truth + period + c.delay(t);
            int extra = 0;
            if (c.extraAt >= 0 && !extended && t >= c.extraAt) {
                extended = true;
                extra = int(std::lround(c.extra * 48000));
            }
            const CaptureClock::Stamp stamp = clock.stamp(now, 4096 + extra);
            EXPECT_EQ(stamp.drop, extra) << "buffer " << k;
            const double time = stamp.time;
            ASSERT_LE(time, now - period) << "buffer " << k;
            EXPECT_NEAR(time, truth, 0.035) << "buffer " << k;
            if (k > 0 && std::fabs(time - last - period) > 0.001) jumps.push_back(time - last - period);
            last = time;
            truth += period;
        }
        ASSERT_EQ(jumps.size(), c.jumps.size());
        for (size_t i = 0; i < jumps.size(); ++i) EXPECT_NEAR(jumps[i], c.jumps[i], 0.01);
    }
}

// An hour of a device whose clock runs apart from the host's, each buffer read up to tens of
// milliseconds after it came in, how far up to wandering as a busy machine's scheduling does: the
// stamps keep host time (so the writer can correct the drift), and an exact clock's stamps stay
// where they were.
TEST(CaptureClock, FollowsTheDeviceClockFromFramesAgainstElapsedTime) {
    struct Case {
        double ppm;
        double within;
    };
    for (const Case c : {Case{0, 0.004}, Case{100, 0.02}, Case{-100, 0.02}, Case{300, 0.02}, Case{-300, 0.02}}) {
        SCOPED_TRACE(c.ppm);
        CaptureClock clock(48000);
        const double period = 4096.0 / 48000.0 / (1 + c.ppm * 1e-6);  // host seconds per buffer
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(0, 1);
        double truth = 1000, worst = 0, last = 0, biggestStep = 0;
        for (int k = 0; truth < 1000 + 3600; ++k) {
            const double spread = 0.02 + 0.02 * (1 + std::sin((truth - 1000) / 40));
            const CaptureClock::Stamp stamp = clock.stamp(truth + period + 0.001 + spread * jitter(random), 4096);
            ASSERT_EQ(stamp.drop, 0) << "buffer " << k;
            const double time = stamp.time;
            if (truth > 1001) worst = std::max(worst, std::fabs(time - truth));
            if (k > 0) biggestStep = std::max(biggestStep, std::fabs(time - last - 4096.0 / 48000.0));
            last = time;
            truth += period;
        }
        std::printf("[ figures  ] %+.0f ppm: stamps at most %.1f ms off host time in an hour\n", c.ppm, worst * 1000);
        EXPECT_LT(worst, c.within);
        // Buffers read early pull the stamps back a little at a time, far below a hole the writer fills.
        EXPECT_LT(biggestStep, 0.02);
    }
}

// A reader that stands still (its process stopped, a machine deep in swap) reads its backlog in
// one burst when it goes on, every buffer of it seconds late: ten minutes of an exact or a drifting
// device with such stalls, each told to the clock as the capture notices it. The stamps keep host
// time before, during and long after the backlog, also one longer than the quarter of the rate's
// window (a mono stream's server buffer holds 43 s).
TEST(CaptureClock, ABacklogReadAfterAStallLeavesTheRateAlone) {
    for (const double ppm : {0.0, 200.0}) {
        for (const double stall : {3.0, 20.0, 45.0}) {
            SCOPED_TRACE(testing::Message() << ppm << " ppm, stalls of " << stall << " s");
            CaptureClock clock(48000);
            const double period = 4096.0 / 48000.0 / (1 + ppm * 1e-6);
            std::mt19937 random(11);
            std::uniform_real_distribution<double> jitter(0, 0.02);
            double truth = 1000, reader = 0, worst = 0;
            const std::vector<double> stalls = {1100, 1300};
            size_t next = 0;
            for (int k = 0; truth < 1000 + 600; ++k) {
                const double arrives = truth + period + 0.001 + jitter(random);
                if (next < stalls.size() && arrives >= stalls[next]) {
                    reader = arrives + stall;  // nothing read until then, then a burst
                    clock.behind();
                    ++next;
                }
                // A backlog is read at a thousand buffers a second.
                reader = std::max(reader + 0.001, arrives);
                const CaptureClock::Stamp stamp = clock.stamp(reader, 4096);
                ASSERT_EQ(stamp.drop, 0) << "buffer " << k;
                if (truth > 1001) worst = std::max(worst, std::fabs(stamp.time - truth));
                truth += period;
            }
            std::printf("[ figures  ] %+.0f ppm, stalls of %.0f s: stamps at most %.1f ms off host time\n", ppm, stall,
                        worst * 1000);
            EXPECT_LT(worst, 0.02);
        }
    }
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
    test::PrivateSoundServer server;
    test::EnvGuard via("PULSE_SERVER", server.address());

    // No server at all: the connection step fails and nothing is left running.
    {
        PulseCapture capture;
        try {
            capture.start(CaptureOptions{}, [](const AudioBuffer&, double) {});
            ADD_FAILURE() << "started without a server";
        } catch (const AudioError& e) {
            EXPECT_EQ(e.step, AudioStep::device);
            EXPECT_NE(e.code, 0);
        }
        EXPECT_FALSE(capture.running());
    }

    // A private server that is killed while we record.
    if (!server.start()) GTEST_SKIP() << "pulseaudio cannot be started here: " << server.errors().toStdString();
    std::atomic<bool> failed{false};
    std::atomic<int> buffers{0};
    PulseCapture capture;
    CaptureOptions o;
    o.device = "zelmor_speakers.monitor";
    capture.start(o, [&](const AudioBuffer&, double) { ++buffers; },
                  [&](CaptureEvent e, const std::string&) {
                      if (e == CaptureEvent::Failed) failed = true;
                  });
    EXPECT_TRUE(waitUntil([&] { return buffers > 0; }));
    server.stop();
    EXPECT_TRUE(waitUntil([&] { return failed.load(); }));
    EXPECT_FALSE(capture.running());
    capture.stop();
}

// A connection that drops while a request is in flight must end the start, never leave it waiting.
TEST(PulseStreams, OpeningEndsWhereverTheConnectionIsCut) {
    REQUIRE_SOUND_SERVER();
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    if (!server.startsWith(QStringLiteral("unix:"))) GTEST_SKIP() << "the sound server has no socket path";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("proxy"));
    CuttingProxy proxy(server.mid(5).toStdString(), path.toStdString());
    ASSERT_TRUE(proxy.listening());
    test::EnvGuard via("PULSE_SERVER", ("unix:" + path).toUtf8());

    struct Client {
        const char* name;
        std::function<void(std::shared_ptr<void>&)> open;  // keeps what it opened in the holder
    };
    const Client clients[] = {
        {"capture",
         [](std::shared_ptr<void>& holder) {
             auto capture = std::make_shared<PulseCapture>();
             holder = capture;
             CaptureOptions o;
             o.device = defaultMonitor;
             capture->start(o, [](const AudioBuffer&, double) {});
         }},
        {"playback",
         [](std::shared_ptr<void>& holder) {
             auto playback = std::make_shared<PulsePlayback>();
             holder = playback;
             playback->open(48000, 2, "test", [](float*, size_t) { return size_t(0); });
         }},
    };
    for (const Client& client : clients) {
        // An uncut opening shows how many packets the client sends.
        proxy.cutAt(0);
        {
            std::shared_ptr<void> holder;
            ASSERT_NO_THROW(client.open(holder)) << client.name;
        }
        const int packets = proxy.packets();
        ASSERT_GT(packets, 2) << client.name;
        for (int cut = 1; cut <= packets; ++cut) {
            SCOPED_TRACE(std::string(client.name) + " cut at packet " + std::to_string(cut));
            proxy.cutAt(cut);
            auto holder = std::make_shared<std::shared_ptr<void>>();
            auto outcome = std::make_shared<std::promise<std::string>>();
            std::future<std::string> done = outcome->get_future();
            std::thread opening([holder, outcome, open = client.open] {
                try {
                    open(*holder);
                    outcome->set_value("opened");
                } catch (const AudioError& e) {
                    outcome->set_value(std::string("failed: ") + e.what());
                } catch (const std::exception& e) {
                    outcome->set_value(std::string("unexpected: ") + e.what());
                }
            });
            if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                // Left hanging: the thread and what it opened are given up.
                opening.detach();
                FAIL() << "the opening never ended";
            }
            opening.join();
            EXPECT_EQ(done.get().rfind("unexpected", 0), std::string::npos);
        }
    }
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

// A source that fails ends the playback: its error never leaves the sound server's thread.
TEST(PulsePlayback, ASourceThatFailsEndsThePlayback) {
    REQUIRE_SOUND_SERVER();
    std::atomic<int> calls{0};
    PulsePlayback out;
    out.open(48000, 2, "test", [&](float* dst, size_t frames) -> size_t {
        if (++calls > 3) throw std::runtime_error("damaged");
        std::fill(dst, dst + frames * 2, 0.0f);
        return frames;
    });
    out.setPaused(false);
    EXPECT_TRUE(waitUntil([&] { return out.finished(); }));
    out.close();
}
