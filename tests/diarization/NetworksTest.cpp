#include "DiarizationEngine.h"
#include "Fbank.h"
#include "Networks.h"
#include "NpyArchive.h"
#include "OnnxGraph.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelmor;
using namespace zelmor::diarization;

namespace {

QByteArray data(const char* name)
{
    return test::readFile(test::sourceDir() + QStringLiteral("/tests/diarization/data/") + QLatin1String(name));
}

// The same inputs as make_fixtures.py builds, so that only outputs are stored.
std::vector<float> testSignal(std::size_t count)
{
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double n = double(i);
        out[i] = float(0.4 * std::sin(0.013 * n) + 0.2 * std::sin(0.00091 * n * (1.0 + n / 40000.0)));
    }
    return out;
}

std::vector<float> testFeatures(std::size_t frames)
{
    std::vector<float> out(frames * Fbank::bins);
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t b = 0; b < std::size_t(Fbank::bins); ++b)
            out[t * Fbank::bins + b] = float(std::sin(0.05 * double(t) * (1 + double(b) / 17.0)) + 0.3 * std::cos(0.7 * double(b) + 0.11 * double(t)));
    return out;
}

double worstDifference(const std::vector<float>& actual, const std::vector<double>& expected)
{
    EXPECT_EQ(actual.size(), expected.size());
    double worst = 0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        worst = std::max(worst, std::abs(double(actual[i]) - expected[i]));
    return worst;
}

}  // namespace

// Reference outputs are PyTorch's for small networks with the real layer types (make_fixtures.py).
TEST(Networks, SegmentationMatchesPyTorch)
{
    const auto reference = readNpz(data("networks.npz"));
    const SegmentationNetwork network(OnnxGraph::load(data("segmentation-tiny.onnx")));
    struct Case {
        std::size_t samples;
        const char* expected;
        std::size_t frames;
    };
    // A full 10 s window gives the real network's 589 frames; a shorter one works as well.
    for (const Case& c : {Case{160000, "segmentation", 589}, Case{48000, "segmentation_short", 0}}) {
        SCOPED_TRACE(c.expected);
        const auto& expected = reference.at(QString::fromLatin1(c.expected));
        const auto samples = testSignal(c.samples);
        std::size_t frames = 0;
        const auto out = network.run(samples.data(), samples.size(), frames);
        EXPECT_EQ(frames, std::size_t(expected.shape[0]));
        if (c.frames) {
            EXPECT_EQ(frames, c.frames);
        }
        EXPECT_LT(worstDifference(out, expected.values), 1e-4);
    }
}

TEST(Networks, EmbeddingMatchesPyTorchWholeAndPooledUnderWeights)
{
    const auto reference = readNpz(data("networks.npz"));
    const EmbeddingNetwork network(OnnxGraph::load(data("embedding-tiny.onnx")));
    const auto features = testFeatures(203);
    EXPECT_LT(worstDifference(network.runWhole(features, 203), reference.at(QStringLiteral("embedding_full")).values), 1e-4);

    const auto map = network.backbone(features, 203);
    const auto& weights = reference.at(QStringLiteral("weights"));
    const auto& expected = reference.at(QStringLiteral("embedding_masked"));
    ASSERT_EQ(map.frames, std::size_t(weights.shape[1]));
    for (std::size_t s = 0; s < 2; ++s) {
        std::vector<float> w(weights.values.begin() + std::ptrdiff_t(s * map.frames),
                             weights.values.begin() + std::ptrdiff_t((s + 1) * map.frames));
        const auto embedding = network.embed(map, w);
        ASSERT_EQ(embedding.size(), 256u);
        std::vector<double> want(expected.values.begin() + std::ptrdiff_t(s * 256), expected.values.begin() + std::ptrdiff_t((s + 1) * 256));
        EXPECT_LT(worstDifference(embedding, want), 1e-4);
    }
}

TEST(Networks, BrokenModelsAreRefused)
{
    EXPECT_THROW(OnnxGraph::load(QByteArray("\x08\x07garbage", 9)), DiarizationError);
    // The segmentation network has no statistics layer to split at.
    EXPECT_THROW(EmbeddingNetwork(OnnxGraph::load(data("segmentation-tiny.onnx"))), DiarizationError);
}
