// The recurrent layer.
#include "OnnxOperators.h"

#include <cblas.h>

#include <bit>
#include <cmath>

namespace zelmor::diarization::interpreter {

namespace {

// e^x to within a few units in the last place, written so that loops over it vectorise (the
// recurrent layers spend most of their time in their gates).
inline float expApprox(float x) {
    // These bounds keep n between -126 and 127, so the exponent field built at the end stays
    // between 1 and 254, the range of normal finite floats.
    x = std::min(88.0f, std::max(-87.0f, x));
    const float t = x * 1.44269504088896341f;
    // Splits x into n * ln 2 + r with n the nearest integer, which leaves r small enough for a
    // short polynomial. For x = 1, n is 1 and r about 0.307.
    const int n = int(t + (t >= 0 ? 0.5f : -0.5f));
    const float fn = float(n);
    // ln 2 is subtracted in two parts, a short one whose product with n is exact and a small
    // correction, so that r keeps its low bits.
    const float r = (x - fn * 0.693359375f) + fn * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float e = p * r * r + r + 1.0f;
    // Builds 2^n by writing the biased exponent straight into the float's bits. For x = 1, e^r is
    // about 1.359, and doubling it gives 2.718.
    return e * std::bit_cast<float>(int32_t(uint32_t(n + 127) << 23));
}

// The gates are plain loops; on processors with 256-bit vectors a second copy uses those (same
// operations in the same order, so the same results). Not under ThreadSanitizer, whose runtime is
// not set up yet when the copy's resolver runs.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
std::vector<Tensor>
lstm(const onnx::NodeProto& node, const std::vector<const Tensor*>& in) {
    // Works through one direction at a time: project all inputs, add the biases, then step through
    // time, since each step needs the hidden state of the one before. The three results are the
    // hidden state at every step, the last hidden state and the last cell state.
    const Tensor& x = *in[0];
    const Tensor& w = *in[1];
    const Tensor& r = *in[2];
    const Tensor* b = in.size() > 3 ? in[3] : nullptr;
    const Tensor* h0 = in.size() > 5 ? in[5] : nullptr;
    const Tensor* c0 = in.size() > 6 ? in[6] : nullptr;
    // Variants the loops below do not implement are refused here instead of being computed as the
    // plain layer: another layout, custom activations, clipping, coupled input and forget gates,
    // and peephole weights.
    if (intAttr(node, "layout", 0) != 0 || attribute(node, "activations") || attribute(node, "clip") ||
        intAttr(node, "input_forget", 0) != 0 || (in.size() > 7 && in[7]))
        fail("LSTM: вариант");
    const int64_t hidden = intAttr(node, "hidden_size", 0);
    if (x.shape.size() != 3 || w.shape.size() != 3 || x.isInt || w.isInt || r.isInt) fail("LSTM: размеры");
    const int64_t steps = x.shape[0], batch = x.shape[1], inputSize = x.shape[2];
    const int64_t dirs = w.shape[0];
    const auto* directionAttr = attribute(node, "direction");
    const std::string direction = directionAttr ? directionAttr->s() : "forward";
    // The loops index raw pointers by these sizes, so weights, biases and initial states must
    // agree with them before any is read.
    if (hidden <= 0 || w.shape[1] != 4 * hidden || w.shape[2] != inputSize ||
        (direction == "bidirectional") != (dirs == 2) || r.shape != std::vector<int64_t>{dirs, 4 * hidden, hidden} ||
        (b && b->size() != dirs * 8 * hidden) || (h0 && h0->size() != dirs * batch * hidden) ||
        (c0 && c0->size() != dirs * batch * hidden))
        fail("LSTM: размеры");
    Tensor y = Tensor::floats({steps, dirs, batch, hidden});
    Tensor yh = Tensor::floats({dirs, batch, hidden});
    Tensor yc = Tensor::floats({dirs, batch, hidden});
    std::vector<float> projected(std::size_t(steps * batch * 4 * hidden));
    std::vector<float> gates(std::size_t(batch * 4 * hidden));
    for (int64_t d = 0; d < dirs; ++d) {
        // The second direction of a bidirectional layer runs backwards in time, as does a lone
        // "reverse" one.
        const bool reverse = direction == "reverse" || d == 1;
        const float* wd = w.data.data() + d * 4 * hidden * inputSize;
        const float* rd = r.data.data() + d * 4 * hidden * hidden;
        // Input projections of every step in one product; gate order i, o, f, c.
        gemm(false, true, steps * batch, 4 * hidden, inputSize, 1.0f, x.data.data(), inputSize, wd, inputSize, 0.0f,
             projected.data(), 4 * hidden);
        // Each direction stores 8 * hidden biases, the input half and then the recurrent half.
        // Both are added to the same gate sums, so they are combined once: with hidden = 2,
        // bias[0] is value 0 plus value 8.
        std::vector<float> bias(std::size_t(4 * hidden), 0.0f);
        if (b)
            for (int64_t g = 0; g < 4 * hidden; ++g)
                bias[g] =
                    b->data[std::size_t(d * 8 * hidden + g)] + b->data[std::size_t(d * 8 * hidden + 4 * hidden + g)];
        // Missing initial states start at zero, and each direction begins from its own slice.
        std::vector<float> h(std::size_t(batch * hidden), 0.0f), c(std::size_t(batch * hidden), 0.0f);
        if (h0) std::copy_n(h0->data.begin() + d * batch * hidden, batch * hidden, h.begin());
        if (c0) std::copy_n(c0->data.begin() + d * batch * hidden, batch * hidden, c.begin());
        for (int64_t i = 0; i < steps * batch; ++i)
            for (int64_t g = 0; g < 4 * hidden; ++g) projected[std::size_t(i * 4 * hidden + g)] += bias[std::size_t(g)];
        for (int64_t s = 0; s < steps; ++s) {
            // A reverse pass over 3 steps visits t = 2, 1, 0.
            const int64_t t = reverse ? steps - 1 - s : s;
            std::copy_n(projected.begin() + t * batch * 4 * hidden, batch * 4 * hidden, gates.begin());
            // With one sequence, h is a single vector and a matrix-vector product suffices. Both
            // branches add the recurrent term to the projections already in gates.
            if (batch == 1)
                cblas_sgemv(CblasRowMajor, CblasNoTrans, int(4 * hidden), int(hidden), 1.0f, rd, int(hidden), h.data(),
                            1, 1.0f, gates.data(), 1);
            else
                gemm(false, true, batch, 4 * hidden, hidden, 1.0f, h.data(), hidden, rd, hidden, 1.0f, gates.data(),
                     4 * hidden);
            for (int64_t bi = 0; bi < batch; ++bi) {
                float* g = gates.data() + bi * 4 * hidden;
                // Input, output and forget gates squash to (0, 1), the candidate to (-1, 1).
                for (int64_t k = 0; k < 3 * hidden; ++k) g[k] = 1.0f / (1.0f + expApprox(-g[k]));
                // Uses tanh(v) = 1 - 2 / (e^(2v) + 1), which needs a single exponential; v = 0
                // gives 1 - 2/2 = 0.
                for (int64_t k = 3 * hidden; k < 4 * hidden; ++k) g[k] = 1.0f - 2.0f / (expApprox(2.0f * g[k]) + 1.0f);
                float* cell = c.data() + bi * hidden;
                float* out = h.data() + bi * hidden;
                for (int64_t k = 0; k < hidden; ++k) {
                    // The forget gate scales the old cell and the input gate the candidate. The
                    // cell must be updated first because the output on the next line reads its new
                    // value.
                    cell[k] = g[2 * hidden + k] * cell[k] + g[k] * g[3 * hidden + k];
                    out[k] = g[hidden + k] * (1.0f - 2.0f / (expApprox(2.0f * cell[k]) + 1.0f));
                }
            }
            // Stored at t rather than s, so a reverse pass lines up with the input's time order.
            std::copy(h.begin(), h.end(), y.data.begin() + ((t * dirs + d) * batch) * hidden);
        }
        // After the loop h belongs to the last step visited, which is t = 0 for a reverse pass.
        std::copy(h.begin(), h.end(), yh.data.begin() + d * batch * hidden);
        std::copy(c.begin(), c.end(), yc.data.begin() + d * batch * hidden);
    }
    std::vector<Tensor> out;
    out.push_back(std::move(y));
    out.push_back(std::move(yh));
    out.push_back(std::move(yc));
    return out;
}

}  // namespace

std::span<const Operator> recurrentOperators() {
    static const Operator operators[] = {
        {"LSTM", [](const OperatorCall& c) { return lstm(c.node, c.in); }},
    };
    return operators;
}

}  // namespace zelmor::diarization::interpreter
