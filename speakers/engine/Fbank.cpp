/*
 * Turns 16 kHz samples into rows of log mel energies. The constructor builds the tables once:
 * window, FFT twiddles, bit-reversal order and triangular filters. `compute` then takes a frame
 * through mean removal, pre-emphasis, window, FFT, filters and logarithm, giving one output row
 * per frame. It is const and keeps its scratch in local vectors, so calls on one object share just
 * the tables, which stay fixed after construction.
 */
#include "Fbank.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace zelmor::diarization {

namespace {
constexpr int fftSize = 512;
constexpr int spectrumBins = fftSize / 2 + 1;
constexpr double sampleRate = 16000.0;
constexpr double lowFrequency = 20.0;
constexpr double preemphasis = 0.97;

double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }
}  // namespace

Fbank::Fbank() {
    window_.resize(frameLength);
    for (int n = 0; n < frameLength; ++n) window_[n] = 0.54 - 0.46 * std::cos(2.0 * M_PI * n / (frameLength - 1));

    cos_.resize(fftSize / 2);
    sin_.resize(fftSize / 2);
    for (int k = 0; k < fftSize / 2; ++k) {
        cos_[k] = std::cos(-2.0 * M_PI * k / fftSize);
        sin_[k] = std::sin(-2.0 * M_PI * k / fftSize);
    }
    bitReverse_.resize(fftSize);
    int bitsCount = 0;
    while ((1 << bitsCount) < fftSize) ++bitsCount;
    // Mirrors the nine index bits: 1 goes to 256 and 3 to 384. Loading samples in this order lets
    // the FFT work in place and leave its output in natural order.
    for (int i = 0; i < fftSize; ++i) {
        int r = 0;
        for (int b = 0; b < bitsCount; ++b)
            if (i & (1 << b)) r |= 1 << (bitsCount - 1 - b);
        bitReverse_[i] = r;
    }

    // Triangles evenly spaced on the mel scale; the Nyquist bin gets no weight.
    const double melLow = mel(lowFrequency);
    const double melHigh = mel(sampleRate / 2);
    // Eighty overlapping triangles need 82 edge points, hence 81 steps; a triangle's centre is the
    // next one's left edge.
    const double delta = (melHigh - melLow) / (bins + 1);
    const double binWidth = sampleRate / fftSize;
    banks_.assign(std::size_t(bins) * spectrumBins, 0.0f);
    // An empty range to start with: a filter that catches no bin keeps first 257 and last -1, so
    // the sum in `compute` skips it.
    bankFirst_.assign(bins, spectrumBins);
    bankLast_.assign(bins, -1);
    for (int b = 0; b < bins; ++b) {
        const double left = melLow + b * delta;
        const double center = left + delta;
        const double right = center + delta;
        for (int k = 0; k < fftSize / 2; ++k) {
            const double m = mel(binWidth * k);
            const double up = (m - left) / (center - left);
            const double down = (right - m) / (right - center);
            const double weight = std::max(0.0, std::min(up, down));
            if (weight > 0) {
                banks_[std::size_t(b) * spectrumBins + k] = float(weight);
                bankFirst_[b] = std::min(bankFirst_[b], k);
                bankLast_[b] = std::max(bankLast_[b], k);
            }
        }
    }
}

// A tail too short for a whole frame is dropped: 399 samples give 0, 400 give 1, 560 give 2. The
// length test comes first because the unsigned subtraction would wrap on short input.
std::size_t Fbank::frameCount(std::size_t samples) {
    return samples < std::size_t(frameLength) ? 0 : 1 + (samples - frameLength) / frameShift;
}

std::vector<float> Fbank::compute(const float* samples, std::size_t count) const {
    const std::size_t frames = frameCount(count);
    std::vector<float> out(frames * bins);
    std::vector<double> frame(frameLength);
    std::vector<std::complex<double>> buffer(fftSize);
    std::vector<double> power(spectrumBins);
    const double floor = std::numeric_limits<float>::epsilon();

    for (std::size_t f = 0; f < frames; ++f) {
        const float* x = samples + f * frameShift;
        double mean = 0;
        for (int n = 0; n < frameLength; ++n) {
            frame[n] = double(x[n]) * 32768.0;
            mean += frame[n];
        }
        mean /= frameLength;
        for (auto& v : frame) v -= mean;
        // Runs from the end so that `frame[n - 1]` is still the unfiltered value. The first sample
        // has no predecessor and uses itself.
        for (int n = frameLength - 1; n > 0; --n) frame[n] -= preemphasis * frame[n - 1];
        frame[0] -= preemphasis * frame[0];

        std::fill(buffer.begin(), buffer.end(), std::complex<double>());
        // The 400 windowed samples are padded to 512 by the zeros just filled in, which also wipe
        // the previous frame's spectrum.
        for (int n = 0; n < frameLength; ++n) buffer[bitReverse_[n]] = frame[n] * window_[n];
        for (int len = 2; len <= fftSize; len <<= 1) {
            const int half = len / 2;
            // Shorter transforms step through the same twiddle table more coarsely: stride 256 at
            // length 2, 1 at length 512.
            const int stride = fftSize / len;
            for (int start = 0; start < fftSize; start += len) {
                for (int k = 0; k < half; ++k) {
                    const std::complex<double> w(cos_[k * stride], sin_[k * stride]);
                    const auto t = w * buffer[start + k + half];
                    buffer[start + k + half] = buffer[start + k] - t;
                    buffer[start + k] += t;
                }
            }
        }
        for (int k = 0; k < spectrumBins; ++k) power[k] = std::norm(buffer[k]);

        float* row = out.data() + f * bins;
        for (int b = 0; b < bins; ++b) {
            double energy = 0;
            const float* bank = banks_.data() + std::size_t(b) * spectrumBins;
            for (int k = bankFirst_[b]; k <= bankLast_[b]; ++k) energy += bank[k] * power[k];
            // The floor keeps silence finite: zero energy gives about -15.9 instead of minus
            // infinity.
            row[b] = float(std::log(std::max(energy, floor)));
        }
    }
    return out;
}

}  // namespace zelmor::diarization
