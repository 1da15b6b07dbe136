#include "LiveTestSupport.h"

#include "MediaDecoder.h"
#include "Recorder.h"
#include "Resampler.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// them.wav as the recognizer should hear it: the mean of its channels at 16 kHz.
std::vector<float> heardFromFile(const QString& path) {
    audio::MediaDecoder decoder(path);
    const int channels = decoder.channels();
    audio::Resampler resampler(decoder.rate(), 16000, 1);
    std::vector<float> out;
    std::vector<float> interleaved(size_t(2400 * channels));
    while (const size_t n = decoder.read(interleaved.data(), 2400)) {
        audio::AudioBuffer mono(decoder.rate(), 1, int(n));
        for (size_t i = 0; i < n; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum = sum + interleaved[i * size_t(channels) + size_t(c)];
            mono.channel(0)[i] = sum * (1.0f / float(channels));
        }
        audio::AudioBuffer converted(16000, 1, int(n) / 3 + 64);
        resampler.convert(mono, converted);
        out.insert(out.end(), converted.channel(0), converted.channel(0) + converted.frames);
    }
    return out;
}

}  // namespace

// The recorder plays the test voices in real time; the other side's track goes to the recognizer
// through its queue, the way the application model hands it over.
TEST(LiveRecording, TheOtherSidesTrackIsChunkedAndItsVoiceOffered) {
    QTemporaryDir home;
    EnvGuard h("ZELMOR_HOME", home.path().toUtf8());
    EnvGuard d("ZELMOR_DEBUG", "1");
    EnvGuard a("ZELMOR_TEST_AUDIO", fixturesDir().toUtf8());

    Script script;
    script.answer = [](int, const std::vector<float>& samples, int) -> Answer {
        return std::vector<DiarizedSegment>{{QStringLiteral("A"), axis(1), 0.0f, float(samples.size()) / 16000.0f}};
    };
    Heard heard;
    std::shared_ptr<LiveSpeakers> live = LiveSpeakers::create({}, {}, factoryFor(script), heard.callbacks());

    std::atomic<long long> frames{0};
    std::atomic<int> gaps{0};
    std::atomic<bool> offQueue{false};
    Recorder recorder;
    std::weak_ptr<LiveSpeakers> weak = live;
    QCoro::Task<QString> starting = recorder.start(
        [weak, &frames, &offQueue](const audio::AudioBuffer& b) {
            if (auto l = weak.lock()) {
                l->queue().sync([&] {
                    if (!l->queue().isCurrent()) offQueue = true;
                    l->feed(b);
                });
            }
            frames += b.frames;
        },
        [weak, &gaps](double seconds) {
            if (auto l = weak.lock()) l->queue().sync([&] { l->pad(seconds); });
            ++gaps;
        });
    const QString folder = QCoro::waitFor(std::move(starting));
    ASSERT_FALSE(folder.isEmpty());
    // them.wav lasts 12 s.
    ASSERT_TRUE(waitUntil([&] { return frames >= 12 * 48000; }, 60000));
    QCoro::waitFor(recorder.stop());
    const Report report = finishNow(*live);
    EXPECT_FALSE(offQueue);

    const std::vector<float> expected = heardFromFile(fixturesDir() + QStringLiteral("/them.wav"));
    const auto blocks = script.blocks(0);
    ASSERT_EQ(blocks.size(), 2u) << "gaps " << gaps.load();
    // The chunk is cut after the buffer that fills it (the recorder's buffers hold 800 samples here).
    EXPECT_GE(blocks[0].size(), 96000u);
    EXPECT_LT(blocks[0].size(), 96000u + 800u);
    // What was heard is the file, converted, in order: nothing lost at the chunk's seam.
    std::vector<float> heardAll = blocks[0];
    heardAll.insert(heardAll.end(), blocks[1].begin(), blocks[1].end());
    EXPECT_NEAR(double(heardAll.size()), double(expected.size()), 64);
    const size_t common = std::min(heardAll.size(), expected.size());
    size_t differ = 0;
    for (size_t i = 0; i < common; ++i)
        if (std::fabs(heardAll[i] - expected[i]) > 1e-5f) ++differ;
    EXPECT_EQ(differ, 0u);

    ASSERT_EQ(report.segments.size(), 2u);
    EXPECT_EQ(report.segments[0].start, 0.0);
    EXPECT_EQ(report.segments[1].start, double(blocks[0].size()) / 16000);
    EXPECT_EQ(report.segments[1].speaker, QStringLiteral(u"Собеседник 1"));

    const auto voices = heard.copy(heard.voices);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].id, QStringLiteral(u"Собеседник 1"));
    EXPECT_EQ(voices[0].at, 0.0);
    EXPECT_FALSE(voices[0].guess.has_value());
    const std::vector<float> clip(blocks[0].begin(), blocks[0].begin() + 64000);
    EXPECT_EQ(voices[0].clip, LiveSpeakers::wavClip(clip.data(), clip.size()));
    // Quick checks ran on the sound and could only name the one voice of the call.
    EXPECT_GT(script.calls(1), 0u);
    for (const auto& name : heard.copy(heard.speakers))
        if (name) {
            EXPECT_EQ(*name, QStringLiteral(u"Собеседник 1"));
        }
    for (bool main : heard.copy(heard.onMainThread)) EXPECT_FALSE(main);
    EXPECT_TRUE(heard.copy(heard.errors).empty());
}
