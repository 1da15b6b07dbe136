#pragma once

// Inside the graph interpreter: what its operators share, and their table. Each family of
// operators has a file of its own (OnnxElementwise, OnnxShapes, OnnxProducts, OnnxConvolutions,
// OnnxRecurrent, OnnxReductions) with the list of the operators it handles.

#include "Convolution.h"
#include "OnnxGraph.h"

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace zelmor::diarization::interpreter {

[[noreturn]] void fail(const std::string& what);

// Large tensors freed during a run, handed to the next convolution's output instead of fresh
// memory that would first be zeroed (every output value is written anyway). Emptied when the
// run ends, so that nothing is held between runs.
struct SpareBuffers {
    static constexpr std::size_t kept = 2;
    static constexpr std::size_t smallest = 1 << 16;
    std::vector<std::vector<float>> free;

    void give(std::vector<float>&& v) {
        if (v.size() < smallest) return;
        if (free.size() < kept) {
            free.push_back(std::move(v));
            return;
        }
        // Full: the larger buffer stays.
        auto least = std::min_element(free.begin(), free.end(),
                                      [](const auto& a, const auto& b) { return a.size() < b.size(); });
        if (least->size() < v.size()) *least = std::move(v);
    }
    // A buffer of `count` values of no particular content.
    std::vector<float> take(std::size_t count) {
        std::size_t best = free.size();
        for (std::size_t i = 0; i < free.size(); ++i)
            if (free[i].size() >= count && (best == free.size() || free[i].size() < free[best].size())) best = i;
        if (best == free.size()) return std::vector<float>(count);
        std::vector<float> v = std::move(free[best]);
        free.erase(free.begin() + std::ptrdiff_t(best));
        v.resize(count);  // shrinking writes nothing
        return v;
    }
};

// The spare buffers of this thread's run.
SpareBuffers& spareBuffers();

inline int64_t product(const std::vector<int64_t>& shape, std::size_t from = 0, std::size_t to = std::size_t(-1)) {
    const std::size_t end = std::min(to, shape.size());
    if (from >= end) return 1;
    return std::accumulate(shape.begin() + std::ptrdiff_t(from), shape.begin() + std::ptrdiff_t(end), int64_t{1},
                           std::multiplies<>());
}

// The elements of a tensor of `shape` to be made; fails on a negative size or beyond the cap on
// tensors made from a shape that is data.
int64_t elementsToMake(const std::vector<int64_t>& shape);
int64_t normaliseAxis(int64_t axis, std::size_t rank);

Tensor fromProto(const onnx::TensorProto& proto);

const onnx::AttributeProto* attribute(const onnx::NodeProto& node, const char* name);
int64_t intAttr(const onnx::NodeProto& node, const char* name, int64_t fallback);
float floatAttr(const onnx::NodeProto& node, const char* name, float fallback);
std::vector<int64_t> intsAttr(const onnx::NodeProto& node, const char* name);

std::vector<float> asFloats(const Tensor& t);
std::vector<int64_t> asInts(const Tensor& t);
Tensor intTensor(std::vector<int64_t> shape, std::vector<int64_t> values);

std::vector<int64_t> broadcastShape(const std::vector<int64_t>& a, const std::vector<int64_t>& b);
// Strides of `shape` seen through the broadcast `out` (0 along broadcast axes).
std::vector<int64_t> broadcastStrides(const std::vector<int64_t>& shape, const std::vector<int64_t>& out);

template <typename T, typename F>
std::vector<T> broadcastApply(const std::vector<T>& a, const std::vector<int64_t>& sa, const std::vector<T>& b,
                              const std::vector<int64_t>& sb, const std::vector<int64_t>& out, F f) {
    const int64_t count = product(out);
    std::vector<T> result(static_cast<std::size_t>(count));
    if (sa == sb) {
        for (int64_t i = 0; i < count; ++i) result[i] = f(a[i], b[i]);
        return result;
    }
    if (b.size() == 1) {
        for (int64_t i = 0; i < count; ++i) result[i] = f(a[a.size() == 1 ? 0 : i], b[0]);
        if (a.size() == std::size_t(count)) return result;
    }
    const auto stA = broadcastStrides(sa, out);
    const auto stB = broadcastStrides(sb, out);
    const std::size_t rank = out.size();
    std::vector<int64_t> index(rank, 0);
    int64_t ia = 0, ib = 0;
    for (int64_t i = 0; i < count; ++i) {
        result[i] = f(a[ia], b[ib]);
        for (std::size_t d = rank; d-- > 0;) {
            ++index[d];
            ia += stA[d];
            ib += stB[d];
            if (index[d] < out[d]) break;
            ia -= stA[d] * out[d];
            ib -= stB[d] * out[d];
            index[d] = 0;
        }
    }
    return result;
}

// What one family lends another: the sum to a convolution's residual, the expansion to Where,
// the matrix product to the recurrent layer and a convolution's geometry to the folding at load.
Tensor add(const Tensor& a, const Tensor& b);
// `x` repeated along its axes of length 1 (and new leading ones) to the broadcast of its shape
// with `shape`.
Tensor expand(const Tensor& x, const std::vector<int64_t>& shape);
// out[M x N] = a[M x K] * b[K x N] (+ beta * out), row-major with leading dimensions.
void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
          const float* b, int64_t ldb, float beta, float* c, int64_t ldc);
ConvShape convShape(const onnx::NodeProto& node, const std::vector<int64_t>& x, const std::vector<int64_t>& w);

// One node's evaluation as its operator sees it.
struct OperatorCall {
    const onnx::NodeProto& node;
    const std::vector<const Tensor*>& in;
    const float* prepared = nullptr;  // the node's weights in the form its operator runs on
    Tensor* owned = nullptr;          // the first input when nothing reads it later: may be taken over
    bool relu = false;                // a following Relu done here

    const std::string& op() const { return node.op_type(); }
    const Tensor& input(std::size_t i) const {
        if (i >= in.size() || !in[i]) fail(op() + ": нет входа");
        return *in[i];
    }
    const Tensor* optional(std::size_t i) const { return i < in.size() ? in[i] : nullptr; }
    Tensor take() const {
        if (owned) return std::move(*owned);
        return input(0);
    }
    // The axes from input `i` or, in the older opsets, from the attribute.
    std::vector<int64_t> axesOf(std::size_t i) const {
        if (const Tensor* t = optional(i)) return asInts(*t);
        return intsAttr(node, "axes");
    }
};

using Results = std::vector<Tensor>;

// One result, moved rather than copied out of an initializer list.
inline Results single(Tensor t) {
    Results out;
    out.push_back(std::move(t));
    return out;
}

struct Operator {
    const char* type;
    OnnxGraph::Handler run;
};

// Each family's operators.
std::span<const Operator> elementwiseOperators();
std::span<const Operator> shapeOperators();
std::span<const Operator> productOperators();
std::span<const Operator> convolutionOperators();
std::span<const Operator> recurrentOperators();
std::span<const Operator> reductionOperators();

// The handler of the node's operator, or null for one not handled here: a graph with any such
// node is refused when it loads rather than on its first run.
OnnxGraph::Handler handlerOf(const onnx::NodeProto& node);

}  // namespace zelmor::diarization::interpreter
