#pragma once

#include <cstdint>
#include <vector>

namespace zelmor::diarization {

// Geometry of one convolution over a batch of 1-D or 2-D planes (a 1-D one has h = kh = 1).
struct ConvShape {
    int64_t batch = 1, channels = 1, height = 1, width = 1;
    int64_t outChannels = 1, kernelH = 1, kernelW = 1;
    int64_t strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    int64_t padTop = 0, padLeft = 0, padBottom = 0, padRight = 0;
    int64_t group = 1;

    int64_t outHeight() const;
    int64_t outWidth() const;
};

// 3x3 convolutions with stride 1 and padding 1 over enough channels take the Winograd F(4x4, 3x3)
// form, which needs a quarter of the multiplications; everything else goes through column matrices.
bool takesWinograd(const ConvShape& shape);

// Gives back the scratch this thread's convolutions keep for the next ones.
void releaseConvolutionScratch();

// The weights (outChannels x channels x 3 x 3) in the Winograd domain, for convolve(). Computed
// once per network.
std::vector<float> winogradWeights(const float* weights, int64_t outChannels, int64_t channels);

// out (batch x outChannels x outHeight x outWidth) = x convolved with weights, plus bias and
// `residual` (of out's shape) when given, then clamped at zero when `relu`. `winograd` is
// winogradWeights() of the same weights, or null to have them computed here.
void convolve(const ConvShape& shape, const float* x, const float* weights, const float* winograd, const float* bias,
              bool relu, float* out, const float* residual = nullptr);

}  // namespace zelmor::diarization
