// The tracks' time line through what happens to the sound devices during a call: a click train
// on the host clock is played into both devices of a private sound server and read back from the
// stored tracks.

#include "ClickTrain.h"
#include "HostClock.h"
#include "PulseCapture.h"
#include "Recorder.h"
#include "RecordingSupport.h"
#include "SoundServer.h"
#include "TestSupport.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <QProcess>
#include <csignal>
#include <optional>
#include <unistd.h>

using namespace zelmor;
using test::apart;
using test::EnvGuard;
using test::OnGrid;
using test::onGrid;

namespace {

void pactl(const QStringList& args) {
    const auto r = test::runProcess(QStringLiteral("pactl"), args);
    ASSERT_EQ(r.exitCode, 0) << args.join(QLatin1Char(' ')).toStdString() << ": " << r.err.toStdString();
}

// A recording against the private server named by PULSE_SERVER, kept going as the application
// model does: while the microphone delivers nothing for 3 s it asks for a restart on every tick.
struct Call {
    Recorder recorder;
    std::mutex m;
    std::vector<double> gaps;  // silences the `them` writer filled
    double startedBefore = 0;
    double stoppedAt = 0;
    QString folder;

    std::optional<QString> warning;  // of the stop

    void start(Recorder::SystemAudio onSystemAudio = {}) {
        startedBefore = audio::hostClockNow();
        folder = QCoro::waitFor(recorder.start(std::move(onSystemAudio), [this](double seconds) {
            std::lock_guard lock(m);
            gaps.push_back(seconds);
        }));
    }
    // Records until `seconds` after the start.
    void until(double seconds) {
        test::waitFor(
            [&] {
                if (audio::hostClockNow() - recorder.meter().meFedAt() > 3) recorder.checkMic();
                return audio::hostClockNow() - startedBefore >= seconds;
            },
            int(seconds * 1000) + 60000);
    }
    void stop() {
        warning = QCoro::waitFor(recorder.stop());
        stoppedAt = audio::hostClockNow();
    }
    double offset(const char* track) {
        const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
        return meta.value(std::string(track) + "_offset_sec", 0.0);
    }
    test::TrackClicks track(const char* name) {
        return test::readClicks(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".m4a"), offset(name));
    }
};

std::string silences(const test::TrackClicks& t) {
    QString s;
    for (const auto& [from, to] : t.silences) s += QStringLiteral(" %1 s at %2").arg(to - from).arg(from);
    return s.isEmpty() ? std::string(" none") : s.toStdString();
}

}  // namespace

// Each event happens 5 to 6 s into a 15 s recording while the player goes on; both tracks must keep
// real time within 50 ms and each other within 20 ms, with silence only where sound was missing.
TEST(RecorderTimeline, BothTracksKeepRealTimeThroughDeviceChanges) {
    struct Case {
        const char* name;
        QStringList extraSinks;            // made before the recording
        std::vector<std::string> playTo;   // "" is the default sink
        std::function<void()> event;
        double themHole = 0;  // seconds of sound the `them` device really missed
    };
    const Case cases[] = {
        {"default output changed", {QStringLiteral("zelmor_headphones")}, {"", "zelmor_mic"},
         [] { pactl({QStringLiteral("set-default-sink"), QStringLiteral("zelmor_headphones")}); }},
        {"default input changed", {QStringLiteral("zelmor_mic2")}, {"", "zelmor_mic", "zelmor_mic2"},
         [] { pactl({QStringLiteral("set-default-source"), QStringLiteral("zelmor_mic2.monitor")}); }},
        {"output suspended for 2.5 s", {}, {"", "zelmor_mic"},
         [] {
             pactl({QStringLiteral("suspend-sink"), QStringLiteral("zelmor_speakers"), QStringLiteral("1")});
             const double until = audio::hostClockNow() + 2.5;
             test::waitFor([&] { return audio::hostClockNow() >= until; });
             pactl({QStringLiteral("suspend-sink"), QStringLiteral("zelmor_speakers"), QStringLiteral("0")});
         },
         2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateSetting setting;
        REQUIRE_PRIVATE_SERVER(setting);
        for (const QString& sink : c.extraSinks)
            pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sink,
                   QStringLiteral("rate=48000"), QStringLiteral("channels=2")});

        test::ClickPlayer player(c.playTo);
        ASSERT_TRUE(test::waitFor([&] { return player.playing(); }));
        Call call;
        call.start();
        call.until(5);
        // A quarter of a second past a click: what the player had queued when a device stops is
        // heard late, once the device resumes, and must hold no click, nor may the resume meet one.
        ASSERT_TRUE(test::waitFor([&] {
            const double since = audio::hostClockNow() - player.origin();
            const double phase = since - std::floor(since);
            return phase >= 0.2 && phase < 0.3;
        }, 5000));
        const double eventAt = audio::hostClockNow() - call.startedBefore;
        c.event();
        const double eventEnd = audio::hostClockNow() - call.startedBefore;
        call.until(15);
        call.stop();

        const test::TrackClicks me = call.track("me"), them = call.track("them");
        const OnGrid meGrid = onGrid(me, player, call.startedBefore, eventAt);
        const OnGrid themGrid = onGrid(them, player, call.startedBefore, eventAt);
        ASSERT_GE(meGrid.at.size(), 12u);
        ASSERT_GE(themGrid.at.size(), c.themHole > 0 ? 10u : 12u);
        std::printf("[ figures  ] %s: worst off real time me %+.3f s, them %+.3f s; apart before %+.3f s, after %+.3f s; "
                    "ends me %.3f, them %.3f of %.3f s\n",
                    c.name, meGrid.worst(), themGrid.worst(), apart(meGrid, themGrid, -1e9, eventAt), apart(meGrid, themGrid, eventAt),
                    me.end, them.end, call.stoppedAt - call.startedBefore);
        EXPECT_LT(std::fabs(meGrid.worst()), 0.05);
        EXPECT_LT(std::fabs(themGrid.worst()), 0.05);
        EXPECT_LT(std::fabs(apart(meGrid, themGrid)), 0.02);
        EXPECT_TRUE(me.silences.empty()) << "silences in me:" << silences(me);
        if (c.themHole > 0) {
            ASSERT_EQ(them.silences.size(), 1u) << "silences in them:" << silences(them);
            const auto [from, to] = them.silences[0];
            EXPECT_GT(from, eventAt - 0.2);
            EXPECT_LT(to, eventEnd + 0.5);
        } else {
            EXPECT_TRUE(them.silences.empty()) << "silences in them:" << silences(them);
            std::lock_guard lock(call.m);
            EXPECT_TRUE(call.gaps.empty()) << call.gaps.size() << " gaps filled, the first " << call.gaps.front() << " s";
        }
        // No track runs past the end of the recording.
        for (const double end : {me.end, them.end}) EXPECT_LT(end, call.stoppedAt - call.startedBefore + 0.1);
    }
}

// Null sinks run on the host clock: their tracks keep their clicks where they were for good.
TEST(RecorderTimeline, ExactClocksStayWithinMilliseconds) {
    test::PrivateSetting setting;
    REQUIRE_PRIVATE_SERVER(setting);
    test::ClickPlayer player({"", "zelmor_mic"});
    ASSERT_TRUE(test::waitFor([&] { return player.playing(); }));
    Call call;
    call.start();
    call.until(40);
    call.stop();
    const OnGrid me = onGrid(call.track("me"), player, call.startedBefore, 4);
    const OnGrid them = onGrid(call.track("them"), player, call.startedBefore, 4);
    ASSERT_GE(me.at.size(), 35u);
    ASSERT_GE(them.at.size(), 35u);
    std::printf("[ figures  ] exact clocks, 40 s: worst off real time me %+.4f s, them %+.4f s; apart %+.4f s\n", me.worst(),
                them.worst(), apart(me, them));
    EXPECT_LT(std::fabs(me.worst()), 0.01);
    EXPECT_LT(std::fabs(them.worst()), 0.01);
    EXPECT_LT(std::fabs(apart(me, them)), 0.02);
}

// The sound server killed and started again four times: each track is back as soon as the player
// is heard again, on real time.
TEST(RecorderTimeline, ServerRestartsLoseLittleMoreThanTheirDowntime) {
    test::PrivateSetting setting;
    REQUIRE_PRIVATE_SERVER(setting);
    auto& server = setting.server;
    test::ClickPlayer player({"", "zelmor_mic"});
    ASSERT_TRUE(test::waitFor([&] { return player.playing(); }));
    Call call;
    call.start();
    std::vector<std::pair<double, double>> downtimes;  // killed, answering again: seconds of the recording
    for (int i = 1; i <= 4; ++i) {
        call.until(10.0 * i - 5);
        const double killed = audio::hostClockNow() - call.startedBefore;
        server->stop();
        // Down for about as long as a restarting server is.
        test::waitFor([&] { return audio::hostClockNow() - call.startedBefore >= killed + 1.5; });
        ASSERT_TRUE(server->start()) << server->errors().toStdString();
        const double answering = audio::hostClockNow() - call.startedBefore;
        downtimes.emplace_back(killed, answering);
        // Both captures are back on the server as soon as it answers.
        EXPECT_TRUE(test::waitFor([&] {
            return test::sourceOutputsOn(QStringLiteral("zelmor_speakers.monitor")).size() == 1 &&
                   test::sourceOutputsOn(QStringLiteral("zelmor_mic.monitor")).size() == 1;
        }));
        const double back = audio::hostClockNow() - call.startedBefore - answering;
        std::printf("[ figures  ] restart %d: both captures back %.3f s after the server answered\n", i, back);
        EXPECT_LT(back, 0.5) << "restart " << i;
    }
    call.until(44);
    call.stop();

    const auto heard = player.heardFrom();
    ASSERT_EQ(heard.size(), 5u);
    for (const char* name : {"me", "them"}) {
        SCOPED_TRACE(name);
        const test::TrackClicks t = call.track(name);
        const OnGrid g = onGrid(t, player, call.startedBefore, downtimes[0].first);
        ASSERT_EQ(t.silences.size(), 4u) << "silences:" << silences(t);
        double worstLoss = 0, silent = 0, down = 0;
        for (size_t i = 0; i < 4; ++i) {
            const auto [from, to] = t.silences[i];
            silent += to - from;
            down += downtimes[i].second - downtimes[i].first;
            // Sound lost beyond what the player could not play.
            const double loss = (to + g.tie) - heard[i + 1];
            worstLoss = std::max(worstLoss, loss);
            std::printf("[ figures  ] %s restart %zu: killed %.3f, answering %.3f, player heard %.3f, track silent %.3f to %.3f\n",
                        name, i + 1, downtimes[i].first, downtimes[i].second, heard[i + 1] - call.startedBefore,
                        from + g.tie - call.startedBefore, to + g.tie - call.startedBefore);
            EXPECT_LT(loss, 0.5) << "restart " << i + 1 << ": down " << downtimes[i].second - downtimes[i].first << " s";
            EXPECT_GT(from + g.tie - call.startedBefore, downtimes[i].first - 0.3);
        }
        std::printf("[ figures  ] %s: worst loss beyond the player's silence %.3f s; silent %.2f s in all for %.2f s "
                    "down; off real time %+.3f s; downtimes",
                    name, worstLoss, silent, down, g.worst());
        for (const auto& [a, b] : downtimes) std::printf(" %.2f", b - a);
        std::printf(" s\n");
        EXPECT_LT(std::fabs(g.worst()), 0.05);
    }
    const OnGrid me = onGrid(call.track("me"), player, call.startedBefore, downtimes[0].first);
    const OnGrid them = onGrid(call.track("them"), player, call.startedBefore, downtimes[0].first);
    std::printf("[ figures  ] restarts: apart %+.3f s\n", apart(me, them));
    EXPECT_LT(std::fabs(apart(me, them)), 0.02);
}

// Players as most are, with the buffer the server gives a stream that asks for none: an output
// that only they use runs in long blocks, its monitor hands a new capture nothing until its
// current block ends, and a capture moved onto it waits for the next block. The start does not
// wait for them: each track begins with its first block, on the call's clock, and stays on it
// after the default output changed under them.
TEST(RecorderTimeline, PlayersWithLongBuffersKeepTheClockFromTheStartAndThroughASwitch) {
    test::PrivateSetting setting;
    REQUIRE_PRIVATE_SERVER(setting);
    pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=zelmor_headphones"),
           QStringLiteral("rate=48000"), QStringLiteral("channels=2")});
    test::ClickPlayer player({"", "zelmor_mic"}, test::ClickPlayer::Buffer::serverDefault);
    ASSERT_TRUE(test::waitFor([&] { return player.playing(); }));
    // A call's sound has played for a while when the recording starts: the devices' blocks are
    // under way, not begun with the player's first.
    const double played = audio::hostClockNow() + 3;
    test::waitFor([&] { return audio::hostClockNow() >= played; });
    Call call;
    call.start();
    const double confirmed = audio::hostClockNow() - call.startedBefore;
    call.until(4);
    const double switchedAt = audio::hostClockNow() - call.startedBefore;
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("zelmor_headphones")});
    call.until(12);
    const double stopAsked = audio::hostClockNow() - call.startedBefore;
    call.stop();

    const test::TrackClicks me = call.track("me"), them = call.track("them");
    const OnGrid meGrid = onGrid(me, player, call.startedBefore, switchedAt);
    const OnGrid themGrid = onGrid(them, player, call.startedBefore, switchedAt);
    std::printf("[ figures  ] long buffers: start confirmed at %.3f s; offsets me %.3f, them %.3f s; worst off real time me "
                "%+.3f, them %+.3f s; after the switch worst "
                "off real time me %+.3f, them %+.3f s; ends me %.3f, them %.3f s, stop asked at %.3f s\n",
                confirmed, call.offset("me"), call.offset("them"), meGrid.worst(), themGrid.worst(), meGrid.worst(switchedAt), themGrid.worst(switchedAt), me.end,
                them.end, stopAsked);
    ASSERT_GE(meGrid.at.size(), 8u);
    ASSERT_GE(themGrid.at.size(), 8u);
    for (const double worst : {meGrid.worst(), themGrid.worst()}) EXPECT_LT(std::fabs(worst), 0.05);
    EXPECT_LT(std::fabs(apart(meGrid, themGrid, -1e9, switchedAt)), 0.02);
    for (const double end : {me.end, them.end}) EXPECT_GT(end, stopAsked - 0.15);
}

// A reader that stands still longer than the server holds its stream's sound (here a buffer of
// 1 s and a handler that does not return for 3 s, as a stopped process would): what the server
// dropped meanwhile becomes a hole on the clock, so that every click after it is stamped when it
// was played, on the output's monitor as on a mono input.
TEST(RecorderTimeline, WhatTheServerDropsWhileTheReaderStandsStillIsAHoleOnTheClock) {
    struct Case {
        const char* name;
        const char* device;
        std::string playTo;
        int channels;
    };
    const Case cases[] = {{"the output's monitor", "zelmor_speakers.monitor", "", 2},
                          {"a mono input", "zelmor_mic.monitor", "zelmor_mic", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateSetting setting;
        REQUIRE_PRIVATE_SERVER(setting);
        test::ClickPlayer player({c.playTo});
        ASSERT_TRUE(test::waitFor([&] { return player.playing(); }));

        struct Heard {
            double time;    // as stamped
            double readAt;  // when its buffer reached the handler
        };
        std::mutex m;
        std::vector<Heard> clicks;
        std::vector<std::string> overflows;
        std::atomic<double> standUntil{0};
        double lastClick = -1;
        audio::PulseCapture capture;
        audio::CaptureOptions options;
        options.device = c.device;
        options.rate = 48000;
        options.channels = c.channels;
        options.bufferBytes = 48000 * 2 * c.channels;
        capture.start(
            options,
            [&](const audio::AudioBuffer& b, double time) {
                const double readAt = audio::hostClockNow();
                {
                    std::lock_guard lock(m);
                    for (int i = 0; i < b.frames; ++i) {
                        const double at = time + double(i) / b.sampleRate;
                        if (std::fabs(b.channel(0)[i]) > test::ClickPlayer::clickLevel / 2 && at - lastClick > 0.5) {
                            clicks.push_back({at, readAt});
                            lastClick = at;
                        }
                    }
                }
                while (audio::hostClockNow() < standUntil) ::usleep(1000);
            },
            [&](audio::CaptureEvent event, const std::string& detail) {
                std::lock_guard lock(m);
                if (event == audio::CaptureEvent::Overflow) overflows.push_back(detail);
            });
        const double began = audio::hostClockNow();
        test::waitFor([&] { return audio::hostClockNow() >= began + 2; });
        const double stoodAt = audio::hostClockNow();
        standUntil = stoodAt + 3;
        test::waitFor([&] { return audio::hostClockNow() >= stoodAt + 7; });
        capture.stop();

        std::lock_guard lock(m);
        std::printf("[ figures  ] %s: the server dropped %.3f s of a 3 s stall with a 1 s buffer\n", c.name,
                    capture.dropped());
        EXPECT_EQ(overflows.size(), 1u);
        EXPECT_GT(capture.dropped(), 1.0);
        EXPECT_LT(capture.dropped(), 2.1);
        int before = 0, live = 0;
        for (const Heard& h : clicks) {
            const double since = h.time - player.origin();
            EXPECT_LT(std::fabs(since - std::round(since)), 0.05)
                << "click at " << h.time - stoodAt << " s of the stall";
            if (h.time < stoodAt) ++before;
            // Read as it came in, well after the backlog: stamped when it came in.
            if (h.readAt > stoodAt + 4) {
                ++live;
                EXPECT_LT(h.readAt - h.time, 0.2) << "click at " << h.time - stoodAt << " s of the stall";
            }
        }
        EXPECT_GE(before, 1);
        EXPECT_GE(live, 2);
    }
}

// The system audio's thread stands still inside the call (here the recognizer's hand-off does not
// return) for longer than the server holds the output's sound: the clicks after it stay on the
// call's clock and with the microphone's, the track holds silence where the sound was dropped,
// and the stop says what was lost and why.
TEST(RecorderTimeline, SystemAudioThatStandsStillLongerThanTheServerHoldsIsSilenceOnTheClockAndTold) {
    test::PrivateSetting setting;
    REQUIRE_PRIVATE_SERVER(setting);
    test::ClickPlayer player({"", "zelmor_mic"});
    ASSERT_TRUE(test::waitFor([&] { return player.playing(); }));
    // Past the 21 s that the server holds of 48 kHz stereo in 16-bit samples, by a few seconds.
    constexpr double stall = 27;
    std::atomic<double> standFrom{1e300};
    std::atomic<bool> stood{false};
    Call call;
    call.start([&](const audio::AudioBuffer&) {
        if (stood || audio::hostClockNow() < standFrom) return;
        stood = true;
        const double until = audio::hostClockNow() + stall;
        while (audio::hostClockNow() < until) ::usleep(10000);
    });
    call.until(5);
    const double stoodAt = audio::hostClockNow() - call.startedBefore;
    standFrom = audio::hostClockNow();
    call.until(stoodAt + stall + 6);
    call.stop();

    const test::TrackClicks me = call.track("me"), them = call.track("them");
    const OnGrid meGrid = onGrid(me, player, call.startedBefore, stoodAt);
    const OnGrid themGrid = onGrid(them, player, call.startedBefore, stoodAt);
    const double after = stoodAt + stall + 1;
    std::printf(
        "[ figures  ] a %.0f s stall of the system audio: them off real time %+.3f s after it, apart from me %+.3f s; "
        "silences in them:%s; warning: %s\n",
        stall, themGrid.worst(after), apart(meGrid, themGrid, after), silences(them).c_str(),
        call.warning.value_or(QString()).toStdString().c_str());
    ASSERT_GE(themGrid.at.size(), 10u);
    EXPECT_LT(std::fabs(themGrid.worst(after)), 0.05);
    EXPECT_LT(std::fabs(apart(meGrid, themGrid, after)), 0.05);
    // The clicks that reached the track after the stall are the last ones played.
    EXPECT_GT(themGrid.at.rbegin()->second, call.stoppedAt - call.startedBefore - 1.5);
    ASSERT_EQ(them.silences.size(), 1u) << silences(them);
    EXPECT_GT(them.silences[0].second - them.silences[0].first, 3.0);
    ASSERT_TRUE(call.warning.has_value());
    EXPECT_TRUE(call.warning->startsWith(QStringLiteral(u"Часть записи потеряна: собеседники — ")))
        << call.warning->toStdString();
    EXPECT_TRUE(call.warning->contains(QStringLiteral(u"программа не отвечала"))) << call.warning->toStdString();
    EXPECT_FALSE(call.warning->contains(QStringLiteral(u"микрофон"))) << call.warning->toStdString();
}

// A recording process stopped for 45 s (SIGSTOP) 40 s into a call, once the clocks follow their
// devices' rates: longer than the server holds the microphone's mono sound (43 s, a backlog read
// on waking) and twice as long as it holds the system audio's stereo. On each side the hole for
// what the server dropped lies where the sound was lost, so that every click after the stall
// sits where it was played, as the clicks before it do.
TEST(RecorderTimeline, AProcessStoppedLongerThanTheServerHoldsKeepsBothSidesOnTheClock) {
    test::PrivateSetting setting;
    REQUIRE_PRIVATE_SERVER(setting);
    test::ClickPlayer player({"", "zelmor_mic"});
    ASSERT_TRUE(test::waitFor([&] { return player.playing(); }));
    constexpr double stall = 45, before = 40, after = 20;
    QProcess probe;
    const double startedBefore = audio::hostClockNow();
    probe.start(test::buildDir() + QStringLiteral("/tests/zelmor_recording_probe"),
                {QStringLiteral("--stop-after"), QString::number(before + stall + after)});
    ASSERT_TRUE(probe.waitForReadyRead(20000)) << probe.readAllStandardError().toStdString();
    const QString folder = QString::fromUtf8(probe.readLine()).trimmed();
    const auto until = [&](double t) { test::waitFor([&] { return audio::hostClockNow() >= t; }, int((t - audio::hostClockNow()) * 1000) + 10000); };
    until(startedBefore + before);
    const double stoppedAt = audio::hostClockNow() - startedBefore;
    ::kill(pid_t(probe.processId()), SIGSTOP);
    until(startedBefore + stoppedAt + stall);
    ::kill(pid_t(probe.processId()), SIGCONT);
    const double continuedAt = audio::hostClockNow() - startedBefore;
    ASSERT_TRUE(test::waitFor([&] { return probe.state() == QProcess::NotRunning; }, 120000));
    const QString log = QString::fromUtf8(probe.readAllStandardError());

    const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
    std::map<std::string, OnGrid> grids;
    for (const char* name : {"me", "them"}) {
        SCOPED_TRACE(name);
        const test::TrackClicks t =
            test::readClicks(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".m4a"),
                             meta.value(std::string(name) + "_offset_sec", 0.0));
        const OnGrid g = grids[name] = onGrid(t, player, startedBefore, stoppedAt);
        // Clicks read as they came in again, on the recording's time line.
        const double from = startedBefore + continuedAt + 0.5 - g.tie;
        const auto later = std::count_if(g.at.begin(), g.at.end(), [&](const auto& click) { return click.second >= from; });
        std::printf("[ figures  ] %s: stopped %.0f s at %.3f s; after it %d clicks, the worst %+.4f s off the call's clock\n",
                    name, stall, stoppedAt, int(later), g.worst(from));
        EXPECT_GE(later, long(after) - 3);
        EXPECT_LT(std::fabs(g.worst(from)), 0.01);
    }
    EXPECT_TRUE(log.contains(QStringLiteral(u"микрофон: программа не забирала звук"))) << log.toStdString();
}

// Most calls begin with nothing played yet: the output is suspended and its monitor hands on
// nothing. That is silence, no fault: the start is confirmed without a notice once both streams
// run, and when the output wakes its sound lands where it belongs on the call's clock.
TEST(RecorderTimeline, AStartWithTheOutputSuspendedIsConfirmedWithoutANoticeAndKeepsTheClock) {
    test::PrivateSetting setting;
    REQUIRE_PRIVATE_SERVER(setting);
    pactl({QStringLiteral("suspend-sink"), QStringLiteral("zelmor_speakers"), QStringLiteral("1")});
    test::ClickPlayer player({"", "zelmor_mic"});
    // Only the microphone's player is heard: the other waits for its output.
    ASSERT_TRUE(test::waitFor([&] { return !player.heardFrom().empty(); }));
    Call call;
    call.start();
    EXPECT_EQ(call.recorder.startNotice(), std::nullopt) << call.recorder.startNotice()->toStdString();
    call.until(3);
    const double wokeAt = audio::hostClockNow() - call.startedBefore;
    pactl({QStringLiteral("suspend-sink"), QStringLiteral("zelmor_speakers"), QStringLiteral("0")});
    call.until(11);
    call.stop();

    const test::TrackClicks me = call.track("me"), them = call.track("them");
    const OnGrid meGrid = onGrid(me, player, call.startedBefore, 1e9);
    const OnGrid themGrid = onGrid(them, player, call.startedBefore, 1e9);
    std::printf("[ figures  ] output suspended at the start: woke at %.3f s; offsets me %.3f, them %.3f s; worst off real "
                "time me %+.3f, them %+.3f s; apart %+.3f s\n",
                wokeAt, call.offset("me"), call.offset("them"), meGrid.worst(), themGrid.worst(), apart(meGrid, themGrid));
    ASSERT_GE(meGrid.at.size(), 9u);
    ASSERT_GE(themGrid.at.size(), 6u);
    // The other side's track begins when its output woke, and its clicks sit with the microphone's.
    EXPECT_GT(call.offset("them"), wokeAt - 0.1);
    EXPECT_LT(std::fabs(themGrid.worst()), 0.05);
    EXPECT_LT(std::fabs(apart(meGrid, themGrid)), 0.02);
    EXPECT_TRUE(me.silences.empty()) << "silences in me:" << silences(me);
}

// When the microphone goes, the server makes an output's monitor the default source and moves the
// microphone's stream onto it: the other side's sound must not land in the user's track. The track
// gets silence on the clock, the microphone counts as silent (the model says "no microphone"),
// and the real input is recorded again, on time, when it comes back. The test desktop's own
// microphone is a monitor chosen as the default, which counts as the user's choice; the one the
// server falls back to when it goes does not.
TEST(RecorderTimeline, AMicrophoneThatGoesNeverPutsAnOutputsMonitorIntoTheUsersTrack) {
    struct Case {
        const char* name;
        QStringList device;  // load-module arguments of the microphone's device
        QString source;      // the default source while it is there
        bool sounds;         // the microphone's track holds the tone player's sound
    };
    const Case cases[] = {
        {"a real input unplugged",
         {QStringLiteral("module-remap-source"), QStringLiteral("source_name=zelmor_usb"), QStringLiteral("master=zelmor_mic.monitor")},
         QStringLiteral("zelmor_usb"), true},
        {"the output whose monitor was chosen removed",
         {QStringLiteral("module-null-sink"), QStringLiteral("sink_name=zelmor_mic"), QStringLiteral("rate=48000"),
          QStringLiteral("channels=1")},
         QStringLiteral("zelmor_mic.monitor"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateSetting setting;
        REQUIRE_PRIVATE_SERVER(setting);
        auto load = [&] {
            const auto r = test::runProcess(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + c.device);
            return QString::fromUtf8(r.out).trimmed();
        };
        QString module;
        if (c.device.contains(QStringLiteral("sink_name=zelmor_mic"))) {
            // The desktop's own microphone, made by the server's start.
            const auto r = test::runProcess(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
            for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n')))
                if (line.contains(QStringLiteral("sink_name=zelmor_mic "))) module = line.section(QLatin1Char('\t'), 0, 0);
        } else {
            module = load();
        }
        ASSERT_FALSE(module.isEmpty());
        pactl({QStringLiteral("set-default-source"), c.source});

        test::ClickPlayer tone({"zelmor_mic"}, test::ClickPlayer::Buffer::shortOne, false);
        test::ClickPlayer clicks({""});
        ASSERT_TRUE(test::waitFor([&] { return tone.playing() && clicks.playing(); }));
        Call call;
        call.start();
        call.until(4);
        const double goneAt = audio::hostClockNow() - call.startedBefore;
        pactl({QStringLiteral("unload-module"), module});
        // The microphone is silent from now on, and stays so through the watch's attempts to open it.
        auto fed = [&] { return audio::hostClockNow() - call.recorder.meter().meFedAt(); };
        EXPECT_TRUE(test::waitFor([&] { return fed() > 3; }));
        call.until(goneAt + 9);
        const double backAt = audio::hostClockNow() - call.startedBefore;
        ASSERT_FALSE(load().isEmpty());
        EXPECT_TRUE(test::waitFor([&] {
            if (fed() > 3) call.recorder.checkMic();
            return fed() < 0.5;
        }));
        call.until(backAt + 4);
        call.stop();

        const test::TrackClicks me = call.track("me"), them = call.track("them");
        std::printf("[ figures  ] %s: gone at %.3f s, back at %.3f s; clicks in me %zu, in them %zu; silences in me:%s; ends "
                    "me %.3f, them %.3f of %.3f s\n",
                    c.name, goneAt, backAt, me.clicks.size(), them.clicks.size(), silences(me).c_str(), me.end, them.end,
                    call.stoppedAt - call.startedBefore);
        EXPECT_TRUE(me.clicks.empty()) << me.clicks.size() << " of the other side's clicks in the microphone's track, the first at "
                                       << me.clicks.front() << " s";
        EXPECT_GE(them.clicks.size(), 15u);
        // The other side's track stays on the output's monitor whatever the default source is.
        ASSERT_FALSE(them.clicks.empty());
        EXPECT_GT(them.clicks.back(), them.end - 1.2) << "the other side's clicks end early";
        // The track kept the call's time through the silence.
        EXPECT_NEAR(me.end, call.stoppedAt - call.startedBefore, 0.15);
        if (c.sounds) {
            ASSERT_EQ(me.silences.size(), 1u) << "silences in me:" << silences(me);
            const auto [from, to] = me.silences[0];
            EXPECT_NEAR(from, goneAt, 0.2);
            EXPECT_GT(to, backAt - 0.1);
            EXPECT_LT(to, backAt + 1.0);
        }
    }
}

// A microphone unplugged in the middle of the call that never comes back: nothing of the other
// side reaches the user's track, the recorder says the microphone is gone, the track holds
// silence to the call's end, and the stop says how much of the microphone was lost and why.
TEST(RecorderTimeline, AMicrophoneThatNeverComesBackLeavesItsTrackWholeAndIsToldAtTheStop) {
    test::PrivateSetting setting;
    REQUIRE_PRIVATE_SERVER(setting);
    const auto r = test::runProcess(QStringLiteral("pactl"),
                                    {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                     QStringLiteral("source_name=zelmor_usb"), QStringLiteral("master=zelmor_mic.monitor")});
    const QString module = QString::fromUtf8(r.out).trimmed();
    ASSERT_FALSE(module.isEmpty());
    pactl({QStringLiteral("set-default-source"), QStringLiteral("zelmor_usb")});
    test::ClickPlayer tone({"zelmor_mic"}, test::ClickPlayer::Buffer::shortOne, false);
    test::ClickPlayer clicks({""});
    ASSERT_TRUE(test::waitFor([&] { return tone.playing() && clicks.playing(); }));
    Call call;
    call.start();
    call.until(4);
    const double goneAt = audio::hostClockNow() - call.startedBefore;
    pactl({QStringLiteral("unload-module"), module});
    EXPECT_TRUE(test::waitFor([&] { return call.recorder.micMissing(); }));
    call.until(goneAt + 8);
    EXPECT_TRUE(call.recorder.micMissing());
    const double stopAsked = audio::hostClockNow() - call.startedBefore;
    call.stop();

    const test::TrackClicks me = call.track("me");
    const double length = call.stoppedAt - call.startedBefore;
    std::printf("[ figures  ] a microphone gone at %.3f s for good: me ends at %.3f of %.3f s; silences in me:%s; warning: %s\n",
                goneAt, me.end, length, silences(me).c_str(), call.warning.value_or(QString()).toStdString().c_str());
    EXPECT_TRUE(me.clicks.empty()) << me.clicks.size() << " of the other side's clicks in the microphone's track";
    // Filled to the stop.
    EXPECT_GT(me.end, stopAsked - 0.15);
    EXPECT_LT(me.end, length + 0.1);
    ASSERT_TRUE(call.warning.has_value());
    const QRegularExpression told(QStringLiteral(u"^Часть записи потеряна: микрофон — (\\d+) с \\(звук не поступал\\)\\.$"));
    const QRegularExpressionMatch m = told.match(*call.warning);
    ASSERT_TRUE(m.hasMatch()) << call.warning->toStdString();
    EXPECT_NEAR(m.captured(1).toDouble(), length - goneAt, 1.5);
}
