/*
 * Checks the filter-bank features in two ways: whole output against stored reference values, read
 * from the same archive as the input signal, and the frame count alone at the lengths where it
 * changes.
 */
#include "Fbank.h"
#include "NpyArchive.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelmor;
using namespace zelmor::diarization;

namespace {
QString dataFile(const char* name)
{
    return test::sourceDir() + QStringLiteral("/tests/diarization/data/") + QLatin1String(name);
}
}  // namespace

// The reference is torchaudio's Kaldi-compatible fbank with the embedding network's settings.
TEST(Fbank, MatchesTheKaldiCompatibleReference)
{
    const auto arrays = readNpz(test::readFile(dataFile("fbank.npz")));
    const auto& signal = arrays.at(QStringLiteral("signal"));
    const auto& expected = arrays.at(QStringLiteral("fbank"));
    std::vector<float> samples(signal.values.begin(), signal.values.end());

    Fbank fbank;
    const auto features = fbank.compute(samples.data(), samples.size());
    ASSERT_EQ(Fbank::frameCount(samples.size()), std::size_t(expected.shape[0]));
    ASSERT_EQ(features.size(), expected.values.size());
    // The limit applies to the single worst value, so one bad bin cannot hide in an average.
    double worst = 0;
    for (std::size_t i = 0; i < features.size(); ++i)
        worst = std::max(worst, std::abs(double(features[i]) - expected.values[i]));
    EXPECT_LT(worst, 2e-3);
}

TEST(Fbank, FrameCountSnipsEdges)
{
    // A frame needs 400 whole samples and the next starts 160 later: 160000 samples give 1 +
    // floor(159600 / 160) = 998.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {{0, 0}, {399, 0}, {400, 1}, {559, 1}, {560, 2}, {160000, 998}};
    for (const auto& [samples, frames] : cases)
        EXPECT_EQ(Fbank::frameCount(samples), frames) << samples;
}
