#include "CallDetector.h"
#include "PulsePlayback.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <unistd.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// A source that is no monitor, loaded for these tests: a microphone as a call application has one.
const QString callMic = QStringLiteral("zelmor_call_mic");
// A monitor carries what the speakers play; recording from it must not count as using a
// microphone.
const QString speakersMonitor = QStringLiteral("zelmor_speakers.monitor");

// How one stand-in application uses the sound server.
struct Use {
    QString binary;
    QString appId;
    QString portalId;
    int record = 0;
    int play = 0;
    bool corked = false;
    QString source = callMic;

    bool operator==(const Use&) const = default;
    // What the detector's list should say about this process, not what was asked for:
    // zoomOnMonitor has one record stream, but its source is not callMic, so this is false.
    bool input() const { return record > 0 && !corked && source == callMic; }
    bool output() const { return play > 0 && !corked; }
};

// A stand-in process, ended by SIGTERM when the object goes.
class StandIn {
public:
    explicit StandIn(Use use, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
        : use(std::move(use)) {
        // The parameter of the same name has been moved from, so the member is read through this.
        QStringList args{"--binary", this->use.binary, "--record", QString::number(this->use.record), "--play",
                         QString::number(this->use.play), "--source", this->use.source};
        if (!this->use.appId.isEmpty()) args << "--app-id" << this->use.appId;
        if (!this->use.portalId.isEmpty()) args << "--portal-id" << this->use.portalId;
        if (this->use.corked) args << "--corked";
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(buildDir() + "/tests/call_app_stand_in", args);
        // The wait also ends when the process exits, so a failed start is known at once instead of
        // after 15 s: the line read is then not "ready".
        ready_ = process_.waitForStarted(10000) &&
                 waitUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 15000) &&
                 process_.readLine().trimmed() == "ready";
    }
    ~StandIn() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool ready() const { return ready_; }
    long pid() const { return long(process_.processId()); }
    bool running() const { return process_.state() == QProcess::Running; }
    void waitEnded() { process_.waitForFinished(15000); }

    const Use use;

private:
    QProcess process_;
    bool ready_ = false;
};

// The result points into the given list, which must outlive it; null when the process is not
// there.
const audio::AudioProcess* findPid(const std::vector<AudioProcess>& list, long pid) {
    for (const AudioProcess& p : list)
        if (p.pid == pid) return &p;
    return nullptr;
}

// The stand-ins running at one moment; changing them waits until the server's list shows it.
class Scene {
public:
    ::testing::AssertionResult set(const std::vector<Use>& uses) {
        std::vector<long> gone;
        for (auto it = running_.begin(); it != running_.end();) {
            if (std::find(uses.begin(), uses.end(), (*it)->use) == uses.end()) {
                gone.push_back((*it)->pid());
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
        for (const Use& use : uses) {
            // The ones started in this loop are looked at too, so a Use listed twice gives one
            // process.
            const bool there = std::any_of(running_.begin(), running_.end(), [&](const auto& s) { return s->use == use; });
            if (there) continue;
            running_.push_back(std::make_unique<StandIn>(use));
            if (!running_.back()->ready()) return ::testing::AssertionFailure() << "stand-in did not start";
        }
        const bool shown = waitUntil(
            [&] {
                const std::vector<AudioProcess> now = CallDetector::audioProcesses();
                // A process may have ended while the server's list still names it; a poll at that
                // moment would see the old call.
                for (long pid : gone)
                    if (findPid(now, pid)) return false;
                for (const auto& s : running_) {
                    const AudioProcess* p = findPid(now, s->pid());
                    // Being listed is not enough, the flags must match as well: a corked recorder
                    // has to appear with neither input nor output before the scene counts as set.
                    if (!p || p->input != s->use.input() || p->output != s->use.output()) return false;
                }
                return true;
            },
            15000);
        if (!shown) return ::testing::AssertionFailure() << "the server's list never showed the stand-ins";
        return ::testing::AssertionSuccess();
    }
    const std::vector<std::unique_ptr<StandIn>>& running() const { return running_; }

private:
    std::vector<std::unique_ptr<StandIn>> running_;
};

// Returns the trimmed output, which for load-module is the index of the new module; empty when
// pactl printed nothing.
QString pactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(15000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class CallDetectorTest : public ::testing::Test {
protected:
    // The microphone is loaded once for the whole suite, and its module index is kept for the
    // unload at the end.
    static void SetUpTestSuite() {
        if (!soundServerAnswers()) return;
        module_ = pactl({"load-module", "module-null-source", "source_name=" + callMic});
    }
    static void TearDownTestSuite() {
        // With an empty index nothing was loaded, and there is nothing to unload.
        if (!module_.isEmpty()) pactl({"unload-module", module_});
        module_.clear();
    }
    void SetUp() override {
        REQUIRE_SOUND_SERVER();
        ASSERT_FALSE(module_.isEmpty());
        ASSERT_TRUE(waitUntil([] { return audio::PulseProcessWatch::shared().connected(); }, 15000));
    }
    static inline QString module_;
};


// The positions are binary, application id, portal id, record, play, corked, source; fields left
// out keep their defaults, so this one records from callMic.
const Use zoom{"zoom", {}, {}, 1};
const Use zoomCorked{"zoom", {}, {}, 1, 0, true};
const Use zoomOnMonitor{"zoom", {}, {}, 1, 0, false, speakersMonitor};
const Use zoomPlaying{"zoom", {}, {}, 0, 1};
const Use firefox{"firefox-esr", {}, {}, 1};
const Use chromium{"chromium", {}, {}, 1};
// The binary's name is a general one, so the application id has to identify it. Recording and
// playing are two Uses and hence two processes, which the detector must take together as one
// application.
const Use slackRecording{"electron", "com.slack.Slack", {}, 1};
const Use slackPlaying{"electron", "com.slack.Slack", {}, 0, 1};
// Neither the binary nor an application id helps here: the portal id alone names the application.
const Use telegramCall{"stand-in", {}, "org.telegram.desktop", 1, 1};

struct Step {
    std::vector<Use> running;
    // A made-up clock handed to poll(); no test waits for these seconds. Whole milliseconds let a
    // scenario stand just at the limit or just past it.
    qint64 atMs;
    QStringList events;  // what this poll reports
};
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

}  // namespace

// The times probe the limits of the rule. In the first scenario the sighting at 16000 cancels the
// absence begun at 6000; the next begins at 18000, so 38000 is exactly 20 s and gives nothing,
// while 38001 ends the call. In the last one firefox at 6000 breaks the absence from 4000, so the
// count runs from 8000 and ends at 28001.
TEST_F(CallDetectorTest, PollsFollowWhatTheStandInsDo) {
    const Scenario scenarios[] = {
        {"a recorder is a call on the second poll and ends after more than 20 s without one",
         {{{zoom}, 0, {}},
          {{zoom}, 2000, {"start zoom"}},
          {{zoom}, 4000, {}},
          {{}, 6000, {}},
          {{zoom}, 16000, {}},
          {{}, 18000, {}},
          {{}, 38000, {}},
          {{}, 38001, {"end zoom"}}}},
        {"one sighting is forgotten by the next poll",
         {{{zoom}, 0, {}}, {{}, 2000, {}}, {{zoom}, 4000, {}}, {{zoom}, 6000, {"start zoom"}}}},
        {"a messaging application recording alone is no call; with its playback it is",
         {{{slackRecording}, 0, {}},
          {{slackRecording}, 2000, {}},
          {{slackRecording, slackPlaying}, 4000, {}},
          {{slackRecording, slackPlaying}, 6000, {"start slack"}}}},
        {"one process recording and playing, known by its sandbox id",
         {{{telegramCall}, 0, {}}, {{telegramCall}, 2000, {"start telegram"}}}},
        {"the earlier row of the table wins",
         {{{firefox, zoom}, 0, {}}, {{firefox, zoom}, 2000, {"start zoom"}}}},
        {"two applications on alternate polls are never reported",
         {{{zoom}, 0, {}}, {{firefox}, 2000, {}}, {{zoom}, 4000, {}}, {{firefox}, 6000, {}}}},
        {"a second application takes over without an end for the first",
         {{{zoom}, 0, {}}, {{zoom}, 2000, {"start zoom"}}, {{chromium}, 4000, {}}, {{chromium}, 6000, {"start chromium"}}}},
        {"corked streams, a monitor and playback alone are no call",
         {{{zoomCorked}, 0, {}},
          {{zoomCorked}, 2000, {}},
          {{zoomOnMonitor}, 4000, {}},
          {{zoomOnMonitor}, 6000, {}},
          {{zoomPlaying}, 8000, {}},
          {{zoomPlaying}, 10000, {}}}},
        {"another application seen once while ending starts the 20 s again",
         {{{zoom}, 0, {}},
          {{zoom}, 2000, {"start zoom"}},
          {{}, 4000, {}},
          {{firefox}, 6000, {}},
          {{}, 8000, {}},
          {{}, 28000, {}},
          {{}, 28001, {"end zoom"}}}},
    };
    // Each scenario gets its own scene and detector, so a call or a half-counted absence does not
    // pass into the next one.
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        Scene scene;
        CallDetector detector;
        QStringList events;
        // The handlers also fix the order inside poll(): active already holds the application when
        // onStart runs, and is already empty when onEnd does.
        detector.onStart = [&](const CallApp& app) {
            events << "start " + app.id;
            EXPECT_EQ(detector.active, app);
        };
        detector.onEnd = [&](const CallApp& app) {
            events << "end " + app.id;
            EXPECT_FALSE(detector.active.has_value());
        };
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(step.atMs);
            ASSERT_TRUE(scene.set(step.running));
            // Emptied before each poll, so that an event reported one step too early or too late
            // fails at its own step.
            events.clear();
            // start() is not called on this detector, so these are its only polls and their times
            // are exactly the scenario's.
            detector.poll(double(step.atMs) / 1000);
            EXPECT_EQ(events, step.events);
        }
    }
}

TEST_F(CallDetectorTest, OurOwnStreamsAreOwnAndCarryOurIdentity) {
    Scene scene;
    ASSERT_TRUE(scene.set({zoom}));
    audio::PulsePlayback playback;
    // Returning the full frame count says there is more to come; the zeros keep the stream running
    // in silence.
    playback.open(48000, 1, "own", [](float* out, size_t frames) {
        std::fill(out, out + frames, 0.0f);
        return frames;
    });
    playback.setPaused(false);
    ASSERT_TRUE(waitUntil(
        [] {
            for (const AudioProcess& p : CallDetector::audioProcesses())
                if (p.own && p.output) return true;
            return false;
        },
        15000));
    // Kept in a variable because the pointer found below points into it.
    const std::vector<AudioProcess> list = CallDetector::audioProcesses();
    const AudioProcess* stand = findPid(list, scene.running().front()->pid());
    ASSERT_NE(stand, nullptr);
    EXPECT_FALSE(stand->own);
    EXPECT_TRUE(stand->ids.contains("zoom"));

    // The playback stream itself names our application and our process, as the capture does.
    const nlohmann::json inputs =
        nlohmann::json::parse(pactl({"-f", "json", "list", "sink-inputs"}).toStdString(), nullptr, false);
    // The parse is told not to throw: bad output gives a discarded value, which is no array and
    // fails here.
    ASSERT_TRUE(inputs.is_array());
    bool found = false;
    for (const auto& input : inputs) {
        const auto& props = input.value("properties", nlohmann::json::object());
        // The server may list streams of other programs. The found flag keeps the test from
        // passing when ours is not among them.
        if (props.value("media.name", "") != "own") continue;
        found = true;
        EXPECT_EQ(props.value("application.id", ""), "org.zelmor.Zelmor");
        EXPECT_EQ(props.value("application.process.id", ""), std::to_string(::getpid()));
    }
    EXPECT_TRUE(found);
}

TEST_F(CallDetectorTest, TheTimerPollsOnItsOwn) {
    Scene scene;
    ASSERT_TRUE(scene.set({zoom}));
    // Declared outside the block because the handler writes to it for as long as the detector
    // lives.
    std::optional<CallApp> started;
    {
        CallDetector detector;
        detector.onStart = [&](const CallApp& app) { started = app; };
        detector.start();
        // No poll() is called here, so the start can come only from what start() set going. It
        // takes at least two polls, hence the long wait.
        ASSERT_TRUE(waitUntil([&] { return started.has_value(); }, 30000));
        EXPECT_EQ(*started, (CallApp{"zoom", "Zoom", false}));
    }
    // The timer went with its detector.
    QCoreApplication::processEvents();
}

// A server of our own, so that it can go away and come back.
class PrivateServer {
public:
    // Prepares a folder of its own with the server's script and socket, and an environment that
    // leads both the daemon and its clients there. Nothing runs until start().
    PrivateServer() {
        QDir().mkpath(dir_.filePath("pulse"));
        socket_ = dir_.filePath("pulse/native");
        writeFile(dir_.filePath("pulse/default.pa"),
                  "load-module module-native-protocol-unix socket=" + socket_.toUtf8() +
                      " auth-anonymous=1\nload-module module-null-sink sink_name=out\n"
                      "load-module module-null-source source_name=mic\n");
        env_ = QProcessEnvironment::systemEnvironment();
        // Home, runtime and configuration folders are all redirected, so neither the daemon nor a
        // client picks up the user's sound settings. Clients need no cookie, as the script allows
        // anonymous access.
        env_.insert("HOME", dir_.path());
        env_.insert("XDG_RUNTIME_DIR", dir_.path());
        env_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        env_.insert("PULSE_SERVER", server());
        // The test environment's server holds the server's name on the session bus.
        env_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-bus"));
    }
    // The daemon is stopped before the members go, among them the temporary folder that holds its
    // socket.
    ~PrivateServer() { stop(); }

    bool start() {
        daemon_.setProcessEnvironment(env_);
        daemon_.setStandardOutputFile(QProcess::nullDevice());
        daemon_.setStandardErrorFile(QProcess::nullDevice());
        // -n leaves out the default startup script, so the modules are just those of the file
        // given by -F. The idle time of -1 keeps the daemon up while no client is connected.
        daemon_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--disable-shm=yes", "-F", dir_.filePath("pulse/default.pa")});
        // The socket file is the sign that the script has loaded the protocol module and clients
        // can connect.
        return daemon_.waitForStarted(10000) && waitUntil([&] { return QFile::exists(socket_); }, 15000);
    }
    void stop() {
        // Makes a second call harmless, such as the destructor's after a stop in the test.
        if (daemon_.state() == QProcess::NotRunning) return;
        daemon_.terminate();
        if (!daemon_.waitForFinished(10000)) daemon_.kill();
        // A file left behind would make the next start() return before the new daemon listens.
        QFile::remove(socket_);
    }
    QString server() const { return "unix:" + socket_; }
    const QProcessEnvironment& env() const { return env_; }

private:
    QTemporaryDir dir_;
    QString socket_;
    QProcessEnvironment env_;
    QProcess daemon_;
};

TEST_F(CallDetectorTest, TheListIsEmptyWhileTheServerIsAwayAndFillsWhenItComesBack) {
    PrivateServer server;
    ASSERT_TRUE(server.start());
    // A watch of its own, bound to the private server's address; the shared one stays with the
    // test environment's server.
    audio::PulseProcessWatch watch(server.server().toStdString());
    Use recorder = zoom;
    // callMic exists on the other server; here the script's "mic" is the source. Use::input() is
    // false for it, so this test looks at the list itself and not through a Scene.
    recorder.source = "mic";
    // Asks for the input flag as well as the pid, so a process that is connected but not yet
    // recording does not count.
    auto shows = [&](long pid) {
        for (const AudioProcess& p : watch.snapshot())
            if (p.pid == pid && p.input) return true;
        return false;
    };
    {
        StandIn app(recorder, server.env());
        ASSERT_TRUE(app.ready());
        ASSERT_TRUE(waitUntil([&] { return shows(app.pid()); }, 15000));

        server.stop();
        // Both are required: an empty list alone could also come from a connected watch with no
        // clients.
        ASSERT_TRUE(waitUntil([&] { return watch.snapshot().empty() && !watch.connected(); }, 15000));
        app.waitEnded();
    }
    ASSERT_TRUE(server.start());
    // The same watch object has to find the new daemon without being told; that may take several
    // tries, so the limit is longer.
    ASSERT_TRUE(waitUntil([&] { return watch.connected(); }, 30000));
    // A new process with a new pid, so an entry remembered from before the loss cannot satisfy the
    // last check.
    StandIn again(recorder, server.env());
    ASSERT_TRUE(again.ready());
    EXPECT_TRUE(waitUntil([&] { return shows(again.pid()); }, 15000));
}

TEST(CallDetectorTable, EachApplicationIsKnownByItsLinuxNames) {
    // The identifiers belong to one process that always records; output says whether it plays too,
    // and an empty app means that no call is recognised.
    struct Case {
        QStringList ids;
        bool output;
        std::optional<QString> app;
    };
    const Case cases[] = {
        {{"zoom"}, false, "zoom"},
        {{"us.zoom.Zoom"}, false, "zoom"},
        {{"ZOOM"}, false, std::nullopt},  // case counts
        {{"teams-for-linux"}, false, "teams"},
        {{"teams"}, false, "teams"},
        {{"slack"}, false, std::nullopt},  // a messaging application needs its playback
        {{"slack"}, true, "slack"},
        {{"com.slack.Slack"}, true, "slack"},
        {{"telegram-desktop"}, true, "telegram"},
        {{"Telegram"}, true, "telegram"},
        {{"org.telegram.desktop"}, true, "telegram"},
        {{"Discord"}, true, "discord"},
        {{"discord"}, true, "discord"},
        {{"com.discordapp.Discord"}, true, "discord"},
        {{"chrome"}, false, "chrome"},
        {{"google-chrome-stable"}, false, "chrome"},
        {{"com.google.Chrome"}, false, "chrome"},
        {{"chromium"}, false, "chromium"},
        {{"org.chromium.Chromium"}, false, "chromium"},
        {{"com.apple.WebKit.GPU"}, false, "safari"},
        {{"yandex_browser"}, false, "yandex"},
        {{"yandex-browser-stable"}, false, "yandex"},
        {{"msedge"}, false, "edge"},
        {{"microsoft-edge"}, false, "edge"},
        {{"com.microsoft.Edge"}, false, "edge"},
        {{"brave"}, false, "brave"},
        {{"com.brave.Browser"}, false, "brave"},
        {{"firefox-esr"}, false, "firefox"},
        {{"org.mozilla.firefox"}, false, "firefox"},
        {{"org.mozilla.Thunderbird"}, false, "firefox"},  // the vendor prefix, as written
        {{"org.zelmor.Zelmor", "zelmor"}, true, std::nullopt},
        {{}, true, std::nullopt},
        {{"pw-record", "firefox"}, false, "firefox"},  // any identifier of the process
        // Names that only begin like a known one are other programs.
        {{"teamspeak"}, false, std::nullopt},
        {{"teamspeak3"}, false, std::nullopt},
        {{"teams-helper"}, false, std::nullopt},
        {{"zoomer"}, false, std::nullopt},
        {{"slackware-installer"}, true, std::nullopt},
        {{"Telegraph"}, true, std::nullopt},
        {{"telegram-desktop-bridge"}, true, std::nullopt},
        {{"discordo"}, true, std::nullopt},
        {{"chromedriver"}, false, std::nullopt},
        {{"chromium-sandbox"}, false, std::nullopt},
        {{"bravesearch"}, false, std::nullopt},
        {{"msedgewebview2"}, false, std::nullopt},
        {{"firefoxpwa"}, false, std::nullopt},
        {{"yandex_browser_updater"}, false, std::nullopt},
        // The release channels and builds that distributions ship keep the program's row.
        {{"teams-insiders"}, false, "teams"},
        {{"telegram-desktop-bin"}, true, "telegram"},
        {{"discord-canary"}, true, "discord"},
        {{"discord-ptb"}, true, "discord"},
        {{"DiscordCanary"}, true, "discord"},
        {{"DiscordPTB"}, true, "discord"},
        {{"com.discordapp.DiscordCanary"}, true, "discord"},
        {{"google-chrome-beta"}, false, "chrome"},
        {{"google-chrome-unstable"}, false, "chrome"},
        {{"google-chrome-canary"}, false, "chrome"},
        {{"chromium-browser"}, false, "chromium"},
        {{"chromium-freeworld"}, false, "chromium"},
        {{"chromium-dev"}, false, "chromium"},
        {{"yandex-browser-beta"}, false, "yandex"},
        {{"yandex-browser-corporate"}, false, "yandex"},
        {{"microsoft-edge-stable"}, false, "edge"},
        {{"microsoft-edge-beta"}, false, "edge"},
        {{"microsoft-edge-dev"}, false, "edge"},
        {{"brave-browser"}, false, "brave"},
        {{"brave-browser-beta"}, false, "brave"},
        {{"brave-browser-nightly"}, false, "brave"},
        {{"firefox-bin"}, false, "firefox"},
        {{"firefox-beta"}, false, "firefox"},
        {{"firefox-nightly"}, false, "firefox"},
        {{"firefox-developer-edition"}, false, "firefox"},
        // A channel word alone, or after a name that only begins like a known one, names nothing.
        {{"canary"}, false, std::nullopt},
        {{"discordo-canary"}, true, std::nullopt},
        {{"chromium-freeworld-helper"}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.join(',').toStdString());
        // Input is true throughout, so the result depends on names and playback: "slack" with
        // output false gives nothing, with output true it gives "slack".
        const std::optional<CallApp> app = CallDetector::match({AudioProcess{c.ids, true, c.output}});
        // Compared as text, so that a failure prints the two names, with "none" for no
        // application.
        EXPECT_EQ(app ? app->id.toStdString() : "none", c.app ? c.app->toStdString() : "none");
    }
    // Rows sharing an id give one and the same application.
    const auto telegram = CallDetector::match({AudioProcess{{"ru.keepcoder.Telegram"}, true, true}});
    // The whole value is compared here, with the display name and the last flag; the loop above
    // looks at the id alone.
    EXPECT_EQ(telegram, CallDetector::match({AudioProcess{{"com.tdesktop.Telegram"}, true, true}}));
    EXPECT_EQ(telegram, (CallApp{"telegram", "Telegram", false}));
    EXPECT_EQ(CallDetector::match({AudioProcess{{"chromium"}, true, false}}), (CallApp{"chromium", "Chromium", true}));
    // Playback by another process of the same application counts; input by none does not.
    EXPECT_TRUE(CallDetector::match({AudioProcess{{"discord"}, true, false}, AudioProcess{{"Discord"}, false, true}}));
    // Two known applications play and neither records, so there is no call, though "discord" has
    // the playback it needs.
    EXPECT_FALSE(CallDetector::match({AudioProcess{{"discord"}, false, true}, AudioProcess{{"zoom"}, false, true}}));
}
