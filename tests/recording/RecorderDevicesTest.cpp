// The recorder against a live sound server: continuous streams, and streams that the server
// takes away in the middle of a recording.

#include "HostClock.h"
#include "MediaDecoder.h"
#include "Recorder.h"
#include "RecordingSupport.h"
#include "SoundServer.h"
#include "TestSupport.h"

#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <numeric>
#include <sndfile.h>

using namespace zelmor;
using test::EnvGuard;

namespace {

struct Track {
    std::vector<float> samples;  // first channel
    double seconds() const { return double(samples.size()) / 48000.0; }
};

Track decode(const QString& path) {
    audio::MediaDecoder d(path, 48000, 0);
    Track t;
    std::vector<float> chunk(size_t(4096) * size_t(d.channels()));
    while (size_t got = d.read(chunk.data(), 4096))
        for (size_t i = 0; i < got; ++i) t.samples.push_back(chunk[i * size_t(d.channels())]);
    return t;
}

// The longest run of silent samples between the first and the last sound of a track, in seconds.
double longestSilenceInside(const Track& t) {
    auto loud = [](float s) { return std::fabs(s) > 1e-3f; };
    const auto first = std::find_if(t.samples.begin(), t.samples.end(), loud);
    const auto last = std::find_if(t.samples.rbegin(), t.samples.rend(), loud).base();
    size_t longest = 0, run = 0;
    for (auto it = first; it < last; ++it) {
        run = loud(*it) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return double(longest) / 48000.0;
}

void writeTone(const QString& path, int channels, double seconds) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    ASSERT_TRUE(f);
    const auto tone = test::toneBuffer(48000, 1, int(seconds * 48000), 330, 0.4f);
    std::vector<float> frames(size_t(tone.frames) * size_t(channels));
    for (int i = 0; i < tone.frames; ++i)
        for (int c = 0; c < channels; ++c) frames[size_t(i) * size_t(channels) + size_t(c)] = tone.channel(0)[i];
    sf_writef_float(f, frames.data(), tone.frames);
    sf_close(f);
}

// Sound files played into devices until the end of the test.
struct Players {
    std::vector<std::unique_ptr<QProcess>> running;
    void play(const QString& device, const QString& file) {
        running.push_back(std::make_unique<QProcess>());
        running.back()->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + device, file});
    }
    ~Players() {
        for (auto& p : running) {
            p->kill();
            p->waitForFinished();
        }
    }
};

// What the recorder hands on of the other side's track: its audio and the silences it filled in.
struct OtherSide {
    std::mutex m;
    long long frames = 0;
    std::vector<double> gaps;

    QCoro::Task<QString> start(Recorder& recorder) {
        return recorder.start(
            [this](const audio::AudioBuffer& b) {
                std::lock_guard lock(m);
                frames += b.frames;
            },
            [this](double seconds) {
                std::lock_guard lock(m);
                gaps.push_back(seconds);
            });
    }
    double seconds() {
        std::lock_guard lock(m);
        return double(frames) / 48000;
    }
    double silence() {
        std::lock_guard lock(m);
        return std::accumulate(gaps.begin(), gaps.end(), 0.0);
    }
};

}  // namespace

// Buffer times from a new stream's first second must not open false holes in the tracks.
TEST(Recorder, ContinuousSoundIsRecordedWithoutFalseSilences) {
    REQUIRE_SOUND_SERVER();
    QTemporaryDir home, sounds;
    EnvGuard h("ZELMOR_HOME", home.path().toUtf8());
    EnvGuard d("ZELMOR_DEBUG", QByteArray());
    const QString mono = sounds.filePath(QStringLiteral("mono.wav")), stereo = sounds.filePath(QStringLiteral("stereo.wav"));
    writeTone(mono, 1, 12);
    writeTone(stereo, 2, 12);
    Players players;
    players.play(QStringLiteral("zelmor_mic"), mono);
    players.play(QStringLiteral("zelmor_speakers"), stereo);

    Recorder recorder;
    OtherSide them;
    const double before = audio::hostClockNow();
    const QString folder = QCoro::waitFor(them.start(recorder));
    EXPECT_TRUE(test::waitFor([&] { return them.seconds() > 4; }));
    const double end = audio::hostClockNow();
    QCoro::waitFor(recorder.stop());

    EXPECT_TRUE(them.gaps.empty()) << them.gaps.size() << " silences, the first " << them.gaps.front() << " s";
    const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
    for (const char* name : {"me", "them"}) {
        SCOPED_TRACE(name);
        const Track t = decode(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".m4a"));
        EXPECT_LT(longestSilenceInside(t), 0.02);
        // Never longer than the recording.
        const double offset = meta[std::string(name) + "_offset_sec"].get<double>();
        EXPECT_LT(offset + t.seconds(), end - before + 0.5);
    }
}

// The track of the other side goes on, its hole filled with silence, when the sound server takes
// the stream away or restarts.
TEST(Recorder, TheSystemAudioTrackResumesAfterItsStreamIsLost) {
    struct Case {
        const char* name;
        bool restart;  // else the server kills the stream
    };
    for (const Case c : {Case{"stream killed", false}, Case{"server restarted", true}}) {
        SCOPED_TRACE(c.name);
        test::PrivateSetting setting;
        REQUIRE_PRIVATE_SERVER(setting);
        test::PrivateSoundServer& server = *setting.server;

        Recorder recorder;
        OtherSide them;
        const QString folder = QCoro::waitFor(them.start(recorder));
        ASSERT_TRUE(test::waitFor([&] { return them.seconds() > 1; }));

        if (c.restart) {
            server.stop();
            ASSERT_TRUE(server.start()) << server.errors().toStdString();
        } else {
            const QList<int> tap = test::sourceOutputsOn(QStringLiteral("zelmor_speakers.monitor"));
            ASSERT_EQ(tap.size(), 1);
            ASSERT_TRUE(test::killSourceOutput(tap[0]));
        }
        const double lost = them.seconds();
        EXPECT_TRUE(test::waitFor(
            [&] {
                // As the application model's tick does while it hears no microphone.
                if (audio::hostClockNow() - recorder.meter().meFedAt() > 3) recorder.checkMic();
                return them.seconds() > lost + 1;
            },
            30000));
        QCoro::waitFor(recorder.stop());

        EXPECT_GT(them.silence(), 0.05);
        const double length = decode(folder + QStringLiteral("/them.m4a")).seconds();
        EXPECT_NEAR(length, them.seconds() + them.silence(), 0.05);
    }
}

// Seconds of the call that a sound server outage left as silence are told at the stop.
TEST(Recorder, AnOutageOfTheSoundServerIsToldAtTheStop) {
    test::PrivateSetting setting;
    REQUIRE_PRIVATE_SERVER(setting);
    test::PrivateSoundServer& server = *setting.server;

    Recorder recorder;
    OtherSide them;
    QCoro::waitFor(them.start(recorder));
    ASSERT_TRUE(test::waitFor([&] { return them.seconds() > 1; }));
    server.stop();
    ASSERT_TRUE(test::waitFor([&] { return audio::hostClockNow() - recorder.meter().meFedAt() > 4; }));
    ASSERT_TRUE(server.start()) << server.errors().toStdString();
    const double before = them.seconds();
    ASSERT_TRUE(test::waitFor(
        [&] {
            if (audio::hostClockNow() - recorder.meter().meFedAt() > 3) recorder.checkMic();
            return them.seconds() > before + 1 && audio::hostClockNow() - recorder.meter().meFedAt() < 0.5;
        },
        30000));
    const auto warning = QCoro::waitFor(recorder.stop());
    ASSERT_TRUE(warning.has_value());
    EXPECT_TRUE(warning->startsWith(QStringLiteral("Часть записи потеряна: "))) << warning->toStdString();
    EXPECT_TRUE(warning->contains(QStringLiteral(u"собеседники — "))) << warning->toStdString();
    EXPECT_FALSE(warning->contains(QStringLiteral(".m4a"))) << warning->toStdString();
    EXPECT_TRUE(warning->contains(QStringLiteral("звук не поступал"))) << warning->toStdString();
}
