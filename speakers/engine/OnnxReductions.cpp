// Sums, means and products over axes, and the softmax.
#include "OnnxOperators.h"

#include <cmath>
#include <limits>

namespace zelmor::diarization::interpreter {

namespace {

enum class Reduction { Mean, Sum, Product };

// Walks x once in storage order and adds or multiplies each element into the output cell it
// belongs to.
Tensor reduce(const onnx::NodeProto& node, const Tensor& x, std::vector<int64_t> axes, Reduction kind) {
    const std::size_t rank = x.shape.size();
    const bool keep = intAttr(node, "keepdims", 1) != 0;
    // Without axes everything is reduced to one value, unless the node asks for the input to be
    // passed through unchanged.
    if (axes.empty()) {
        if (intAttr(node, "noop_with_empty_axes", 0) != 0) return x;
        axes.resize(rank);
        std::iota(axes.begin(), axes.end(), 0);
    }
    std::vector<bool> reduced(rank, false);
    // Flags make repeated axes harmless and the order of axes irrelevant.
    for (auto a : axes) reduced[std::size_t(normaliseAxis(a, rank))] = true;
    std::vector<int64_t> keptShape(rank);
    for (std::size_t d = 0; d < rank; ++d) keptShape[d] = reduced[d] ? 1 : x.shape[d];
    // Reduced axes have length 1 here and so get stride 0, which keeps dst in place along them.
    // For {2, 3} over axis 1 the strides are {1, 0}, and the six elements go to cells 0, 0, 0, 1,
    // 1, 1.
    const auto strides = broadcastStrides(keptShape, x.shape);
    const int64_t outCount = product(keptShape);
    // The number of elements per output cell, the divisor of a mean: 6 / 2 = 3 in that example.
    // The max avoids dividing by zero when the output is empty.
    const int64_t group = x.size() / std::max<int64_t>(outCount, 1);
    // Doubles limit rounding over long sums. The starting value is also the result over no
    // elements: 0 for a sum, 1 for a product.
    std::vector<double> acc(std::size_t(outCount), kind == Reduction::Product ? 1.0 : 0.0);
    const auto values = asFloats(x);
    std::vector<int64_t> index(rank, 0);
    int64_t dst = 0;
    for (int64_t i = 0; i < x.size(); ++i) {
        if (kind == Reduction::Product) acc[dst] *= values[i];
        else acc[dst] += values[i];
        for (std::size_t d = rank; d-- > 0;) {
            ++index[d];
            dst += strides[d];
            if (index[d] < x.shape[d]) break;
            dst -= strides[d] * x.shape[d];
            index[d] = 0;
        }
    }
    std::vector<int64_t> shape;
    for (std::size_t d = 0; d < rank; ++d)
        if (!reduced[d] || keep) shape.push_back(keptShape[d]);
    // Sums and products of integers stay integers, so a computed shape can still serve as one; a
    // mean becomes float.
    if (x.isInt && kind != Reduction::Mean) {
        std::vector<int64_t> ints(acc.begin(), acc.end());
        return intTensor(shape, std::move(ints));
    }
    std::vector<float> out(acc.size());
    for (std::size_t i = 0; i < acc.size(); ++i)
        out[i] = float(kind == Reduction::Mean ? acc[i] / double(group) : acc[i]);
    return Tensor::floats(shape, std::move(out));
}

// Normalises each line along the axis in place; neighbours on a line lie `inner` values apart.
Tensor softmax(const onnx::NodeProto& node, const Tensor& x, bool log) {
    const int64_t axis = normaliseAxis(intAttr(node, "axis", -1), x.shape.size());
    const int64_t dim = x.shape[axis];
    const int64_t inner = product(x.shape, std::size_t(axis) + 1);
    const int64_t outer = product(x.shape, 0, std::size_t(axis));
    Tensor out = x;
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t i = 0; i < inner; ++i) {
            float* v = out.data.data() + o * dim * inner + i;
            float top = -std::numeric_limits<float>::infinity();
            // Subtracting the largest value makes the top exponent 0, so no term exceeds 1. Values
            // {1000, 1000} give 1 + 1 = 2 and 0.5 each, where exp(1000) would overflow.
            for (int64_t k = 0; k < dim; ++k) top = std::max(top, v[k * inner]);
            double sum = 0;
            for (int64_t k = 0; k < dim; ++k) sum += std::exp(double(v[k * inner] - top));
            // The sum must be finished before this loop, which overwrites the values it came from.
            for (int64_t k = 0; k < dim; ++k)
                v[k * inner] =
                    log ? float(v[k * inner] - top - std::log(sum)) : float(std::exp(double(v[k * inner] - top)) / sum);
        }
    return out;
}

template <Reduction kind>
Results reduceOp(const OperatorCall& c) {
    // The kind is a template argument because a Handler is a plain function pointer and cannot
    // carry it.
    return single(reduce(c.node, c.input(0), c.axesOf(1), kind));
}

}  // namespace

std::span<const Operator> reductionOperators() {
    static const Operator operators[] = {
        {"ReduceMean", reduceOp<Reduction::Mean>},
        {"ReduceSum", reduceOp<Reduction::Sum>},
        {"ReduceProd", reduceOp<Reduction::Product>},
        {"LogSoftmax", [](const OperatorCall& c) { return single(softmax(c.node, c.input(0), true)); }},
        {"Softmax", [](const OperatorCall& c) { return single(softmax(c.node, c.input(0), false)); }},
    };
    return operators;
}

}  // namespace zelmor::diarization::interpreter
