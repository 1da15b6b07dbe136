/*
 * Compares convolve with a plain nested-loop sum on random data, over a table of shapes. Each
 * shape is run without prepared weights, then with them if takesWinograd accepts it, and finally
 * with a residual. One generator with a fixed seed feeds all cases in turn, so runs repeat
 * exactly, but adding or reordering a case changes the data of those after it.
 */
#include "Convolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using namespace zelmor::diarization;

namespace {

// The definition, summed in double precision.
std::vector<double> reference(const ConvShape& s, const std::vector<float>& x, const std::vector<float>& w,
                              const std::vector<float>& bias, bool relu, const std::vector<float>& residual = {})
{
    const int64_t ho = s.outHeight(), wo = s.outWidth();
    // Input and output channels per group. With 4 inputs, 6 outputs and 2 groups these are 2 and
    // 3, so output 4 falls in group 1 and reads input channels 2 and 3. Both channel counts must
    // be divisible by the group count.
    const int64_t cg = s.channels / s.group, mg = s.outChannels / s.group;
    std::vector<double> out(std::size_t(s.batch * s.outChannels * ho * wo));
    for (int64_t b = 0; b < s.batch; ++b)
        for (int64_t o = 0; o < s.outChannels; ++o) {
            const int64_t g = o / mg;
            for (int64_t oy = 0; oy < ho; ++oy)
                for (int64_t ox = 0; ox < wo; ++ox) {
                    double acc = bias.empty() ? 0.0 : bias[std::size_t(o)];
                    for (int64_t ci = 0; ci < cg; ++ci)
                        for (int64_t i = 0; i < s.kernelH; ++i)
                            for (int64_t j = 0; j < s.kernelW; ++j) {
                                // Maps a kernel tap back to the input; a position outside the
                                // plane is padding and adds nothing. With stride 3, left padding 2
                                // and dilation 2, output 0 has tap 0 at -2, which is skipped, and
                                // tap 1 at 0. Bottom and right padding do not appear here: they
                                // can matter only through the output size.
                                const int64_t iy = oy * s.strideH - s.padTop + i * s.dilationH;
                                const int64_t ix = ox * s.strideW - s.padLeft + j * s.dilationW;
                                if (iy < 0 || iy >= s.height || ix < 0 || ix >= s.width)
                                    continue;
                                // Weights are ordered by output channel, channel within the group,
                                // row and column. The input index needs the group's offset g * cg
                                // as well, because its channels are numbered across all groups.
                                acc += double(w[std::size_t(((o * cg + ci) * s.kernelH + i) * s.kernelW + j)])
                                    * x[std::size_t(((b * s.channels + g * cg + ci) * s.height + iy) * s.width + ix)];
                            }
                    const std::size_t at = std::size_t(((b * s.outChannels + o) * ho + oy) * wo + ox);
                    // The order matters with relu: a sum of -0.5 and a residual of 0.8 give 0.3,
                    // while clamping first would give 0.8.
                    if (!residual.empty())
                        acc += residual[at];
                    out[at] = relu ? std::max(acc, 0.0) : acc;
                }
        }
    return out;
}

struct Case {
    const char* name;
    ConvShape shape;
    bool bias, relu;
};

// A 3x3 kernel with one cell of padding on every side. Stride, dilation and group keep the
// defaults of ConvShape, and cases that need others change the returned copy.
ConvShape square3(int64_t channels, int64_t out, int64_t h, int64_t w, int64_t batch = 1)
{
    ConvShape s;
    s.batch = batch;
    s.channels = channels;
    s.outChannels = out;
    s.height = h;
    s.width = w;
    s.kernelH = s.kernelW = 3;
    s.padTop = s.padLeft = s.padBottom = s.padRight = 1;
    return s;
}

}  // namespace

// Every way a convolution is computed here against the definition: the Winograd form on planes
// smaller than one tile, of odd sides, over several bands of tile rows and in batches, and the
// column form with strides, dilations, uneven padding, groups and 1-D kernels; each also with a
// residual summand added before the clamp.
TEST(Convolution, EveryFormMatchesTheDefinition)
{
    std::vector<Case> cases;
    // On a single-cell plane only the centre tap meets input; the other eight fall in the padding.
    cases.push_back({"winograd 1x1 plane", square3(4, 5, 1, 1), true, false});
    cases.push_back({"winograd odd sides", square3(6, 4, 7, 13), true, true});
    cases.push_back({"winograd even sides", square3(8, 8, 8, 12), false, false});
    cases.push_back({"winograd batch of two", square3(5, 3, 6, 9, 2), true, false});
    cases.push_back({"winograd several bands", square3(4, 4, 70, 1000), false, true});
    {
        ConvShape s = square3(6, 7, 9, 11);
        s.strideH = s.strideW = 2;
        cases.push_back({"stride 2", s, false, true});
    }
    {
        ConvShape s = square3(1, 4, 5, 8);
        cases.push_back({"one input channel", s, true, false});
    }
    {
        ConvShape s = square3(6, 4, 6, 7);
        s.kernelH = s.kernelW = 1;
        s.padTop = s.padLeft = s.padBottom = s.padRight = 0;
        s.strideH = s.strideW = 2;
        cases.push_back({"1x1 stride 2", s, false, false});
        // The case above holds its own copy of the shape, so resetting the stride here leaves it
        // at 2.
        s.strideH = s.strideW = 1;
        cases.push_back({"1x1", s, true, false});
    }
    {
        ConvShape s = square3(4, 6, 7, 9);
        // The doubled vertical dilation makes three taps span five rows, while the horizontal span
        // stays three, so mixing up the two axes would show.
        s.group = 2;
        s.dilationH = 2;
        s.padBottom = 0;
        s.padRight = 2;
        cases.push_back({"groups, dilation, uneven pads", s, true, false});
    }
    {
        ConvShape s;
        s.channels = 3;
        s.outChannels = 5;
        // Only the width side is set; height and the vertical kernel fields stay at their
        // defaults. Seven taps at dilation 2 span 13 cells.
        s.width = 300;
        s.kernelW = 7;
        s.strideW = 3;
        s.dilationW = 2;
        s.padLeft = 2;
        s.padRight = 1;
        cases.push_back({"1-D", s, true, false});
    }

    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConvShape& s = c.shape;
        std::vector<float> x(std::size_t(s.batch * s.channels * s.height * s.width));
        const int64_t taps = s.channels / s.group * s.kernelH * s.kernelW;
        std::vector<float> w(std::size_t(s.outChannels * taps));
        std::vector<float> bias(c.bias ? std::size_t(s.outChannels) : 0);
        for (auto& v : x)
            v = unit(random);
        // Dividing by the root of the tap count keeps the spread of the output sums about equal
        // for small and large kernels, so one absolute error bound suits every case.
        for (auto& v : w)
            v = unit(random) / std::sqrt(float(taps));
        for (auto& v : bias)
            v = unit(random);
        const auto want = reference(s, x, w, bias, c.relu);
        // Starts as NaN so that an element convolve never writes is noticed instead of passing as
        // a plausible zero.
        std::vector<float> out(want.size(), std::nanf(""));
        convolve(s, x.data(), w.data(), nullptr, c.bias ? bias.data() : nullptr, c.relu, out.data());
        // Prepared Winograd weights give the same as weights transformed on the spot.
        std::vector<float> prepared(want.size(), std::nanf(""));
        // The comparison is exact, with no tolerance: both routes must give identical floats. NaN
        // never equals itself, so an element left unwritten in both would fail as well.
        if (takesWinograd(s)) {
            const auto u = winogradWeights(w.data(), s.outChannels, s.channels);
            convolve(s, x.data(), w.data(), u.data(), c.bias ? bias.data() : nullptr, c.relu, prepared.data());
            EXPECT_EQ(prepared, out);
        }
        // NaN is replaced by 1e9 because std::max(worst, NaN) returns worst, which would hide an
        // unwritten or invalid element.
        double worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::isnan(out[i]) ? 1e9 : std::abs(out[i] - want[i]));
        EXPECT_LT(worst, 2e-5);

        // With a residual summand added before the clamp.
        std::vector<float> residual(want.size());
        // One value per output element, on the same scale as the input, so it can push a sum
        // across zero and exercise the clamp.
        for (auto& v : residual)
            v = unit(random);
        const auto wantSum = reference(s, x, w, bias, c.relu, residual);
        std::vector<float> sum(want.size(), std::nanf(""));
        convolve(s, x.data(), w.data(), nullptr, c.bias ? bias.data() : nullptr, c.relu, sum.data(), residual.data());
        worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::isnan(sum[i]) ? 1e9 : std::abs(sum[i] - wantSum[i]));
        EXPECT_LT(worst, 2e-5);
    }
    // Pins the choice itself, as the comparisons above would still pass if no shape took the
    // Winograd form. The two shapes differ only in having four input channels or one.
    EXPECT_TRUE(takesWinograd(square3(4, 4, 8, 8)));
    EXPECT_FALSE(takesWinograd(square3(1, 4, 8, 8)));
}
