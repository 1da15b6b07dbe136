#pragma once

#include <cstddef>
#include <vector>

namespace zelmor::diarization {

// Kaldi-style log mel filter bank: 25 ms Hamming frames every 10 ms at 16 kHz, DC removed,
// pre-emphasis 0.97, 512-point power spectrum, 80 triangular mel bins from 20 Hz to Nyquist,
// no dither, edges snipped. Samples are in [-1, 1]; they are scaled to 16-bit range first, as
// the embedding network was trained on.
class Fbank {
public:
    static constexpr int bins = 80;
    static constexpr int frameLength = 400;
    static constexpr int frameShift = 160;

    Fbank();

    static std::size_t frameCount(std::size_t samples);
    // Row-major frames x bins.
    std::vector<float> compute(const float* samples, std::size_t count) const;

private:
    std::vector<double> window_;
    std::vector<double> cos_, sin_;  // twiddles of the 512-point FFT
    std::vector<int> bitReverse_;
    std::vector<float> banks_;  // bins x 257
    std::vector<int> bankFirst_, bankLast_;
};

}  // namespace zelmor::diarization
