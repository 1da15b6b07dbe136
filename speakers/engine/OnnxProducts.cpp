// Matrix products, through BLAS.
#include "OnnxOperators.h"

#include <cblas.h>

namespace zelmor::diarization::interpreter {

// Sizes are narrowed to int for the BLAS call, so each must fit one. With beta 0 the old contents
// of c do not contribute to the result.
void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
          const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, int(m), int(n),
                int(k), alpha, a, int(lda), b, int(ldb), beta, c, int(ldc));
}

namespace {

// Multiplies in one of two ways, depending on the rank of b. Integer inputs are converted first,
// so the result is always float.
Tensor matMul(const Tensor& a, const Tensor& b) {
    if (a.shape.size() < 1 || b.shape.size() < 2) fail("MatMul");
    const int64_t k = a.shape.back();
    const int64_t n = b.shape.back();
    if (b.shape[b.shape.size() - 2] != k) fail("MatMul: размеры");
    const auto fa = asFloats(a), fb = asFloats(b);
    if (b.shape.size() == 2) {
        // A single matrix b serves all of a's leading axes, so these fold into rows of one
        // product: {5, 10, 8} by {8, 4} runs with m = 50 and yields {5, 10, 4}. A plain vector a
        // gives m = 1 and a result of shape {n}.
        const int64_t m = product(a.shape, 0, a.shape.size() - 1);
        auto shape = a.shape;
        shape.back() = n;
        std::vector<float> out(std::size_t(m * n));
        gemm(false, false, m, n, k, 1.0f, fa.data(), k, fb.data(), n, 0.0f, out.data(), n);
        return Tensor::floats(shape, std::move(out));
    }
    if (a.shape.size() != b.shape.size()) fail("MatMul: ранги");
    const int64_t m = a.shape[a.shape.size() - 2];
    const std::vector<int64_t> batchA(a.shape.begin(), a.shape.end() - 2), batchB(b.shape.begin(), b.shape.end() - 2);
    // Batch axes must match exactly; they are not broadcast. For {2, 3, 4} by {2, 4, 5}, each step
    // of the loop below moves 12 values in a, 20 in b and 15 in the output.
    if (batchA != batchB) fail("MatMul: пакеты");
    const int64_t batches = product(batchA);
    auto shape = a.shape;
    shape.back() = n;
    std::vector<float> out(std::size_t(batches * m * n));
    for (int64_t i = 0; i < batches; ++i)
        gemm(false, false, m, n, k, 1.0f, fa.data() + i * m * k, k, fb.data() + i * k * n, n, 0.0f,
             out.data() + i * m * n, n);
    return Tensor::floats(shape, std::move(out));
}

Results gemmOp(const OperatorCall& c) {
    const Tensor& a = c.input(0);
    const Tensor& b = c.input(1);
    if (a.shape.size() != 2 || b.shape.size() != 2 || a.isInt || b.isInt) fail("Gemm: ранги");
    const bool ta = intAttr(c.node, "transA", 0) != 0, tb = intAttr(c.node, "transB", 0) != 0;
    const float alpha = floatAttr(c.node, "alpha", 1.0f), beta = floatAttr(c.node, "beta", 1.0f);
    // m, n and k describe the operands after transposition, while the leading dimensions passed to
    // gemm stay the stored column counts, shape[1].
    const int64_t m = ta ? a.shape[1] : a.shape[0], k = ta ? a.shape[0] : a.shape[1];
    const int64_t n = tb ? b.shape[0] : b.shape[1];
    if ((tb ? b.shape[1] : b.shape[0]) != k) fail("Gemm: размеры");
    std::vector<float> out(std::size_t(m * n), 0.0f);
    if (const Tensor* bias = c.optional(2)) {
        // The bias may stretch to {m, n} but must not enlarge it, or the output buffer would no
        // longer match the product.
        if (broadcastShape(bias->shape, {m, n}) != std::vector<int64_t>{m, n}) fail("Gemm: размеры");
        // The bias is spread over the output first, so that gemm can add the product to it with
        // beta as its factor. The zero operand only supplies the full shape.
        out = broadcastApply(std::vector<float>(std::size_t(m * n), 0.0f), {m, n}, asFloats(*bias), bias->shape, {m, n},
                             [](float, float y) { return y; });
    }
    gemm(ta, tb, m, n, k, alpha, a.data.data(), a.shape[1], b.data.data(), b.shape[1], c.optional(2) ? beta : 0.0f,
         out.data(), n);
    return single(Tensor::floats({m, n}, std::move(out)));
}

}  // namespace

std::span<const Operator> productOperators() {
    static const Operator operators[] = {
        {"MatMul", [](const OperatorCall& c) { return single(matMul(c.input(0), c.input(1))); }},
        {"Gemm", gemmOp},
    };
    return operators;
}

}  // namespace zelmor::diarization::interpreter
