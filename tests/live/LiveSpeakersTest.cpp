#include "LiveTestSupport.h"

#include "LiveSpeakers.h"
#include "Resampler.h"
#include "SpeakersKit.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using namespace zelmor;
using namespace zelmor::test;

namespace zelmor {
void PrintTo(const NewVoice& v, std::ostream* os) {
    *os << '{' << v.id.toStdString() << " at " << v.at << " clip "
        << (v.clip ? std::to_string(v.clip->size()) + " bytes" : std::string("none")) << " guess "
        << v.guess.value_or(QStringLiteral("none")).toStdString() << (v.sure ? " sure}" : " unsure}");
}
}  // namespace zelmor

namespace {

// Chunks of 6 s keep these tests short; the variable is read once, on first use.
const bool chunkSet = [] {
    qputenv("ZELMOR_CHUNK", "6");
    return true;
}();

const QString one = QStringLiteral(u"Собеседник 1");
const QString anna = QStringLiteral(u"Анна");

// Loud enough for every 100 ms frame to count as voiced.
std::vector<float> sound(size_t count, size_t from = 0) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = 0.3f * float(std::sin(double(from + i) * 0.05)) + 0.05f;
    return v;
}
// `voicedFrames` frames of 100 ms with sound, then quiet up to `count`.
std::vector<float> partlyVoiced(size_t count, size_t voicedFrames) {
    std::vector<float> v = sound(count);
    for (size_t i = voicedFrames * 1600; i < count; ++i) v[i] = 0;
    return v;
}

// Feeds 16 kHz mono samples in buffers of `step` frames through the queue, as the recorder's hook does.
void feed(LiveSpeakers& live, const std::vector<float>& samples, size_t step = 1000) {
    for (size_t at = 0; at < samples.size(); at += step) {
        const size_t n = std::min(step, samples.size() - at);
        audio::AudioBuffer b(16000, 1, int(n));
        std::memcpy(b.channel(0), samples.data() + at, n * sizeof(float));
        live.queue().sync([&] { live.feed(b); });
    }
}
void pad(LiveSpeakers& live, double seconds) {
    live.queue().sync([&] { live.pad(seconds); });
}

// The diarizer names one speaker over the whole block; the quick engine hears nobody.
Answer wholeBlock(int index, const std::vector<float>& samples, int) {
    if (index == 1) return NoSpeech{};
    return std::vector<DiarizedSegment>{{QStringLiteral("A"), axis(1), 0.0f, float(samples.size()) / 16000.0f}};
}

std::vector<float> slice(const std::vector<float>& v, size_t from, size_t to) {
    return std::vector<float>(v.begin() + long(from), v.begin() + long(to));
}

struct Live {
    Script script;
    Heard heard;
    std::shared_ptr<LiveSpeakers> live;
    explicit Live(std::function<Answer(int, const std::vector<float>&, int)> answer = wholeBlock,
                  VoiceLibrary library = {}, std::set<QString> expected = {}, bool failPrepare = false,
                  BlockingGate* prepareGate = nullptr) {
        script.answer = std::move(answer);
        script.failPrepare = failPrepare;
        script.prepareGate = prepareGate;
        live = LiveSpeakers::create(std::move(library), std::move(expected), factoryFor(script), heard.callbacks());
    }
    // Waits for every task to end (they hold the session), so no callback outlives `heard`.
    ~Live() {
        live.reset();
        waitUntil([&] { return script.destroyed == 2; });
    }
    size_t spoken() { return heard.copy(heard.speakers).size(); }
    size_t offered() { return heard.copy(heard.voices).size(); }
};

std::vector<double> starts(const Report& r) {
    std::vector<double> out;
    for (const Segment& s : r.segments) out.push_back(s.start);
    return out;
}

}  // namespace

TEST(LiveValues, ChunkLengthIsReadStrictly) {
    struct Case {
        const char* text;
        double seconds;
    };
    const Case cases[] = {{"30", 30},   {"2.5", 2.5}, {"1e2", 100}, {"", 120},     {" 30", 120}, {"30 ", 120},
                          {"30s", 120}, {"abc", 120}, {"inf", 120}, {"nan", 120},  {"3,5", 120}, {"\t30", 120},
                          {"0x1e", 120}, {"0X1P4", 120}};
    for (const Case& c : cases) EXPECT_EQ(LiveSpeakers::parseChunkSeconds(c.text), c.seconds) << '"' << c.text << '"';
    EXPECT_EQ(LiveSpeakers::chunkSeconds(), 6);
}

TEST(LiveValues, VoicedSecondsCountWholeFramesAboveTheFloor) {
    struct Case {
        size_t count;
        float value;
        size_t loudFrom;  // samples before this are zero
        double seconds;
    };
    const Case cases[] = {
        {1600, 0.0f, 0, 0},        {1600, 0.0018f, 0, 0.1},  // mean square 3.24e-6
        {1600, 0.00178f, 0, 0},    // 3.17e-6
        {1599, 0.5f, 0, 0},        // no whole frame
        {4000, 0.5f, 0, 0.2},      {32000, 0.5f, 16000, 1.0},
    };
    for (const Case& c : cases) {
        std::vector<float> v(c.count, c.value);
        std::fill(v.begin(), v.begin() + long(std::min(c.loudFrom, c.count)), 0.0f);
        EXPECT_DOUBLE_EQ(LiveSpeakers::voicedSeconds(v.data(), v.size()), c.seconds) << c.count << " " << c.value;
    }
}

TEST(LiveValues, WavClipIsA16kMono16BitFile) {
    const std::vector<float> samples = {1.5f, -2.0f, NAN, 1.0f, 0.5f, -0.5f, 0.0f, -1.0f};
    const QByteArray wav = LiveSpeakers::wavClip(samples.data(), samples.size());
    ASSERT_EQ(wav.size(), 44 + 16);
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 52, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16,  0,   0,   0,   1,  0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,
                                      2,   0,   16,  0,   'd', 'a', 't', 'a', 16, 0, 0, 0};
    EXPECT_EQ(wav.left(44), QByteArray(reinterpret_cast<const char*>(header), 44));
    const int16_t expected[] = {32767, -32767, 32767, 32767, 16383, -16383, 0, -32767};
    for (size_t i = 0; i < 8; ++i) {
        int16_t got;
        std::memcpy(&got, wav.constData() + 44 + 2 * i, 2);
        EXPECT_EQ(got, expected[i]) << i;
    }
}

TEST(LiveQuickCheck, TheFirstComesAfter24000SamplesAndAGapEmptiesTheWindow) {
    {
        Live t([](int index, const std::vector<float>&, int) -> Answer {
            if (index == 1) return NoSpeech{};
            return std::vector<DiarizedSegment>{};
        });
        const std::vector<float> s = sound(24000);
        feed(*t.live, s);
        ASSERT_TRUE(waitUntil([&] { return t.spoken() == 1; }));
        EXPECT_EQ(t.script.blocks(1), std::vector<std::vector<float>>{s});
        EXPECT_EQ(t.heard.copy(t.heard.speakers), std::vector<std::optional<QString>>{std::nullopt});
    }
    {
        // 1 s, a 5 s gap, 3 s: the check at 0.5 s after the gap has too little sound, the next one
        // (2 s after it) asks about the audio after the gap only.
        Live t;
        feed(*t.live, sound(16000));
        pad(*t.live, 5);
        const std::vector<float> after = sound(48000, 7);
        feed(*t.live, after);
        ASSERT_TRUE(waitUntil([&] { return t.spoken() == 1; }));
        EXPECT_EQ(t.script.blocks(1), std::vector<std::vector<float>>{slice(after, 0, 32000)});
    }
}

TEST(LiveQuickCheck, TooLittleSoundAsksNothingAndLeavesTheNextCheckFree) {
    Live t;
    // 1.5 s with 0.6 voiced, 1.5 s with 0.8 voiced: both checks are skipped (the whole window
    // holds 0.6, then 1.4 voiced seconds); 1.5 s more of sound makes the third one ask.
    std::vector<float> s = partlyVoiced(24000, 6);
    const std::vector<float> second = partlyVoiced(24000, 8);
    const std::vector<float> third = sound(24000);
    s.insert(s.end(), second.begin(), second.end());
    s.insert(s.end(), third.begin(), third.end());
    feed(*t.live, s);
    ASSERT_TRUE(waitUntil([&] { return t.spoken() == 1; }));
    ASSERT_EQ(t.script.calls(1), 1u);
    EXPECT_EQ(t.script.blocks(1)[0], s);
}

TEST(LiveQuickCheck, WindowsHoldTheLastFiveSecondsAndOneCheckRunsAtATime) {
    BlockingGate quickGate;
    std::atomic<bool> gated{true};
    Live t([&](int index, const std::vector<float>&, int) -> Answer {
        if (index == 1 && gated) quickGate.wait();
        return NoSpeech{};
    });
    const std::vector<float> s = sound(16000 * 12);
    // While the first check waits for the engine, the checks at 3 s and 4.5 s are skipped.
    feed(*t.live, slice(s, 0, 72000));
    ASSERT_TRUE(waitUntil([&] { return quickGate.waiting(); }));
    gated = false;
    quickGate.open();
    ASSERT_TRUE(waitUntil([&] { return t.spoken() == 1; }));
    // From here each check is answered before the next one falls due.
    std::vector<size_t> ends;
    for (size_t end = 96000; end <= s.size(); end += 24000) {
        feed(*t.live, slice(s, end - 24000, end));
        ends.push_back(end);
        const size_t want = ends.size() + 1;
        ASSERT_TRUE(waitUntil([&] { return t.spoken() == want; }));
    }
    const auto windows = t.script.blocks(1);
    ASSERT_EQ(windows.size(), ends.size() + 1);
    EXPECT_EQ(windows[0], slice(s, 0, 24000));
    for (size_t i = 0; i < ends.size(); ++i) EXPECT_EQ(windows[i + 1], slice(s, ends[i] - 80000, ends[i])) << ends[i];
}

TEST(LiveQuickCheck, AFourthSightingOfALibraryVoiceOffersItWithAClipOfTheWindow) {
    // The quick engine hears Анна from 3.0 to 4.8 s of every window.
    Live t(
        [](int index, const std::vector<float>&, int) -> Answer {
            if (index == 0) return NoSpeech{};
            return std::vector<DiarizedSegment>{{QStringLiteral("X"), axis(2), 3.0f, 4.8f}};
        },
        VoiceLibrary{{anna, Voice{axis(2), 100, true, std::nullopt}}}, {anna});
    const std::vector<float> s = sound(96000);
    for (size_t end = 24000; end <= s.size(); end += 24000) {
        feed(*t.live, slice(s, end - 24000, end));
        const size_t want = end / 24000;
        ASSERT_TRUE(waitUntil([&] { return t.spoken() == want; }));
    }
    EXPECT_EQ(t.heard.copy(t.heard.speakers),
              (std::vector<std::optional<QString>>{std::nullopt, std::nullopt, std::nullopt, one}));
    ASSERT_TRUE(waitUntil([&] { return t.offered() == 1; }));
    const auto voices = t.heard.copy(t.heard.voices);
    ASSERT_EQ(voices.size(), 1u);
    // The window is the last 80,000 samples; the clip is its samples 48,000 up to 76,800.
    const std::vector<float> window = slice(s, 16000, 96000);
    const std::vector<float> clip = slice(window, 48000, 76800);
    const NewVoice expected{one, 1.0, LiveSpeakers::wavClip(clip.data(), clip.size()), anna, true};
    EXPECT_EQ(voices[0], expected);
    EXPECT_EQ(voices[0].clip->size(), 44 + 57600);
    for (bool main : t.heard.copy(t.heard.onMainThread)) EXPECT_FALSE(main);
}

TEST(LiveChunks, OffsetsCountDroppedChunksAndFinishDiarizesTheRest) {
    Live t;
    const std::vector<float> first = partlyVoiced(96000, 29);  // 2.9 voiced seconds: dropped
    const std::vector<float> second = sound(96000, 3);
    const std::vector<float> rest = sound(56000, 9);  // 3.5 s at finish
    feed(*t.live, first);
    feed(*t.live, second);
    feed(*t.live, rest);
    const Report report = finishNow(*t.live);

    EXPECT_EQ(t.script.blocks(0), (std::vector<std::vector<float>>{second, rest}));
    ASSERT_EQ(report.segments.size(), 2u);
    EXPECT_EQ(starts(report), (std::vector<double>{6.0, 12.0}));
    EXPECT_NEAR(report.segments[1].end, 15.5, 1e-6);
    EXPECT_EQ(report.segments[0].speaker, one);
    ASSERT_EQ(report.speakers.size(), 1u);
    // The new voice is offered once, with the first 4 s of its longest stretch.
    const std::vector<float> clip = slice(second, 0, 64000);
    EXPECT_EQ(t.heard.copy(t.heard.voices),
              (std::vector<NewVoice>{{one, 6.0, LiveSpeakers::wavClip(clip.data(), clip.size()), std::nullopt, false}}));
    EXPECT_TRUE(t.heard.copy(t.heard.errors).empty());
}

TEST(LiveChunks, ClipsAreCutFromTheLongestStretchAtMostFourSeconds) {
    using Stretches = std::vector<std::pair<float, float>>;
    struct Case {
        Stretches stretches;
        std::optional<std::pair<size_t, size_t>> clip;  // sample range of the block
    };
    const Case cases[] = {
        {{{1.0f, 7.5f}}, std::pair<size_t, size_t>{16000, 80000}},
        {{{2.0f, 3.5f}, {0.0f, 1.0f}, {4.0f, 5.0f}}, std::pair<size_t, size_t>{32000, 56000}},
        {{{0.0f, 1.0f}, {1.0f, 2.0f}, {2.0f, 2.9f}, {6.0f, 7.5f}}, std::nullopt},  // begins at the block's end
    };
    const std::vector<float> block = sound(96000);
    for (const Case& c : cases) {
        Live t([&](int index, const std::vector<float>&, int) -> Answer {
            if (index == 1) return NoSpeech{};
            std::vector<DiarizedSegment> out;
            for (auto [a, b] : c.stretches) out.push_back({QStringLiteral("A"), axis(1), a, b});
            return out;
        });
        feed(*t.live, block);
        finishNow(*t.live);
        const auto voices = t.heard.copy(t.heard.voices);
        ASSERT_EQ(voices.size(), 1u);
        if (c.clip) {
            const std::vector<float> want = slice(block, c.clip->first, c.clip->second);
            EXPECT_EQ(voices[0].clip, LiveSpeakers::wavClip(want.data(), want.size())) << c.clip->first;
        } else {
            EXPECT_FALSE(voices[0].clip.has_value());
        }
    }
}

TEST(LiveChunks, FailuresAreReportedAndLaterChunksStillRun) {
    {
        Live t(wholeBlock, {}, {}, /*failPrepare=*/true);
        feed(*t.live, sound(96000));
        const Report report = finishNow(*t.live);
        EXPECT_EQ(t.heard.copy(t.heard.errors),
                  std::vector<QString>{QStringLiteral(u"Модель голосов не загрузилась: prepare failed")});
        EXPECT_EQ(starts(report), std::vector<double>{0.0});
    }
    {
        Live t([](int index, const std::vector<float>& s, int call) -> Answer {
            if (index == 0 && call == 0) return Broken{};
            return wholeBlock(index, s, call);
        });
        feed(*t.live, sound(96000 * 2));
        const Report report = finishNow(*t.live);
        EXPECT_EQ(t.heard.copy(t.heard.errors), std::vector<QString>{QStringLiteral("engine broke")});
        EXPECT_EQ(starts(report), std::vector<double>{6.0});
    }
}

TEST(LiveChunks, ChunksWaitForThePreparationAndRunInOrder) {
    BlockingGate prepared;
    Live t(wholeBlock, {}, {}, false, &prepared);
    const std::vector<float> s = sound(96000 * 3);
    feed(*t.live, s);
    ASSERT_TRUE(waitUntil([&] { return prepared.waiting(); }));
    EXPECT_EQ(t.script.calls(0), 0u);
    prepared.open();
    const Report report = finishNow(*t.live);
    EXPECT_EQ(t.script.blocks(0),
              (std::vector<std::vector<float>>{slice(s, 0, 96000), slice(s, 96000, 192000), slice(s, 192000, 288000)}));
    EXPECT_EQ(starts(report), (std::vector<double>{0.0, 6.0, 12.0}));
}

TEST(LiveChunks, GapsKeepTheirPlaceInAChunkAndALongGapIsNeverStored) {
    Live t;
    const std::vector<float> a = sound(32000, 1), b = sound(48000, 2), c = sound(64000, 3), d = sound(64000, 4);
    feed(*t.live, a);
    pad(*t.live, 1);  // inside the chunk: written out as zeros
    feed(*t.live, b);
    feed(*t.live, c);
    pad(*t.live, 3600);  // an hour: ends the chunk and only moves the next offset
    feed(*t.live, d);
    const Report report = finishNow(*t.live);

    std::vector<float> firstChunk = a;
    firstChunk.insert(firstChunk.end(), 16000, 0.0f);
    firstChunk.insert(firstChunk.end(), b.begin(), b.end());
    EXPECT_EQ(t.script.blocks(0), (std::vector<std::vector<float>>{firstChunk, c, d}));
    EXPECT_EQ(starts(report), (std::vector<double>{0.0, 6.0, 3610.0}));
}

TEST(LiveLifetime, ResultsOfARunningChunkAreDroppedOnceTheObjectIsReleased) {
    BlockingGate engine;
    auto script = std::make_unique<Live>();
    script->script.diarizeGate = &engine;
    feed(*script->live, sound(96000));
    ASSERT_TRUE(waitUntil([&] { return engine.waiting(); }));
    std::weak_ptr<LiveSpeakers> weak = script->live;
    script->live.reset();
    // A quick check that has just answered may hold it for a moment.
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    engine.open();
    // The session, and its engines, go with the last task that holds it.
    ASSERT_TRUE(waitUntil([&] { return script->script.destroyed == 2; }));
    EXPECT_EQ(script->script.calls(0), 1u);
    EXPECT_TRUE(script->heard.copy(script->heard.voices).empty());
}

TEST(LiveStress, BuffersFasterThanRealTimeAreNeitherLostNorReordered) {
    Live t([](int index, const std::vector<float>& s, int call) -> Answer {
        if (index == 1) return NoSpeech{};
        return wholeBlock(index, s, call);
    });
    // The whole track as it should be heard: sound with short gaps of silence.
    std::vector<float> timeline;
    struct Step {
        bool gap;
        size_t from, count;
    };
    std::vector<Step> steps;
    std::mt19937 random(7);
    while (timeline.size() < 16000u * 100) {
        if (random() % 12 == 0) {
            const size_t n = 125 * (1 + random() % 38);  // n / 16000 s is exact in binary
            steps.push_back({true, timeline.size(), n});
            timeline.insert(timeline.end(), n, 0.0f);
        } else {
            const size_t n = 1 + random() % 4000;
            const std::vector<float> s = sound(n, timeline.size());
            steps.push_back({false, timeline.size(), n});
            timeline.insert(timeline.end(), s.begin(), s.end());
        }
    }
    for (int i = 0; i < 16; ++i) {  // 4 s of sound to end with
        const std::vector<float> s = sound(4000, timeline.size());
        steps.push_back({false, timeline.size(), s.size()});
        timeline.insert(timeline.end(), s.begin(), s.end());
    }

    std::thread producer([&] {
        for (const Step& s : steps) {
            if (s.gap) {
                pad(*t.live, double(s.count) / 16000);
            } else {
                audio::AudioBuffer b(16000, 1, int(s.count));
                std::memcpy(b.channel(0), timeline.data() + s.from, s.count * sizeof(float));
                t.live->queue().sync([&] { t.live->feed(b); });
            }
        }
    });
    producer.join();
    const Report report = finishNow(*t.live);

    // Every block is the timeline at its offset; what lies between blocks is gap silence only.
    const auto blocks = t.script.blocks(0);
    ASSERT_EQ(blocks.size(), report.segments.size());
    ASSERT_GE(blocks.size(), 16u);
    size_t covered = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
        const auto at = size_t(std::llround(report.segments[k].start * 16000));
        ASSERT_GE(at, covered) << k;
        for (size_t i = covered; i < at; ++i) ASSERT_EQ(timeline[i], 0.0f) << "sound skipped at " << i;
        ASSERT_LE(at + blocks[k].size(), timeline.size());
        ASSERT_TRUE(std::equal(blocks[k].begin(), blocks[k].end(), timeline.begin() + long(at))) << "block " << k;
        EXPECT_LE(blocks[k].size(), 96000u + 4000u) << k << " at " << at;
        covered = at + blocks[k].size();
    }
    // After the last block only a rest too short to diarize (under 3 s of sound) may remain.
    EXPECT_LT(timeline.size() - covered, 48000u);
}

TEST(LiveConversion, AnyRateAndChannelCountBecomes16kMonoAndAFormatChangeRemakesTheConverter) {
    struct Part {
        int rate, channels;
    };
    const std::vector<std::vector<Part>> cases = {
        {{48000, 2}}, {{44100, 1}}, {{8000, 2}}, {{48000, 2}, {44100, 1}, {16000, 1}}};
    for (const auto& parts : cases) {
        Live t;
        for (const Part& p : parts) {
            // 4 s of a tone in 10 ms buffers.
            const int frames = p.rate / 100;
            for (int n = 0; n < 400; ++n) {
                audio::AudioBuffer b(p.rate, p.channels, frames);
                for (int c = 0; c < p.channels; ++c)
                    for (int i = 0; i < frames; ++i)
                        b.channel(c)[i] = 0.3f * float(std::sin(2 * M_PI * 300 * double(n * frames + i) / p.rate));
                t.live->queue().sync([&] { t.live->feed(b); });
            }
        }
        finishNow(*t.live);
        size_t heard = 0;
        float peak = 0;
        for (const auto& block : t.script.blocks(0)) {
            heard += block.size();
            for (float v : block) peak = std::max(peak, std::fabs(v));
        }
        // Each converter holds back at most a few dozen samples of its filter.
        const size_t expected = 64000 * parts.size();
        EXPECT_LE(heard, expected) << parts.size() << " " << parts[0].rate;
        EXPECT_GE(heard, expected - 64 * parts.size()) << parts.size() << " " << parts[0].rate;
        EXPECT_NEAR(peak, 0.3f, 0.02f) << parts[0].rate;
    }
}
