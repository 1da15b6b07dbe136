// Constants, shapes and casts, and the operators that rearrange, join or pick elements without
// computing new ones.
#include "OnnxOperators.h"

namespace zelmor::diarization::interpreter {

namespace {

// Walks the output in order and moves the source position by strides, with no full index
// calculation per element.
Tensor transpose(const onnx::NodeProto& node, const Tensor& x) {
    const std::size_t rank = x.shape.size();
    auto perm = intsAttr(node, "perm");
    if (perm.empty()) {
        // The default permutation reverses the axes.
        perm.resize(rank);
        for (std::size_t i = 0; i < rank; ++i) perm[i] = int64_t(rank - 1 - i);
    }
    // Every axis once.
    std::vector<bool> taken(rank, false);
    // The length is checked before the loop; together with the range and repeat checks it proves a
    // true permutation, so every source position stays inside x.
    if (perm.size() != rank) fail("Transpose: перестановка");
    for (int64_t p : perm) {
        if (p < 0 || p >= int64_t(rank) || taken[std::size_t(p)]) fail("Transpose: перестановка");
        taken[std::size_t(p)] = true;
    }
    std::vector<int64_t> shape(rank), inStrides(rank);
    int64_t stride = 1;
    for (std::size_t i = rank; i-- > 0;) {
        inStrides[i] = stride;
        stride *= x.shape[i];
    }
    std::vector<int64_t> strides(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        shape[i] = x.shape[std::size_t(perm[i])];
        // Output axis i moves through x with the stride of the input axis it came from. For {2, 3}
        // with perm {1, 0} the strides are {1, 3} and the source positions run 0, 3, 1, 4, 2, 5.
        strides[i] = inStrides[std::size_t(perm[i])];
    }
    const int64_t count = x.size();
    Tensor out;
    out.shape = shape;
    out.isInt = x.isInt;
    if (x.isInt) out.ints.resize(std::size_t(count));
    else out.data.resize(std::size_t(count));
    std::vector<int64_t> index(rank, 0);
    int64_t src = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (x.isInt) out.ints[i] = x.ints[src];
        else out.data[i] = x.data[src];
        for (std::size_t d = rank; d-- > 0;) {
            ++index[d];
            src += strides[d];
            if (index[d] < shape[d]) break;
            // A finished axis takes back its whole span before the next outer axis advances.
            src -= strides[d] * shape[d];
            index[d] = 0;
        }
    }
    return out;
}

// Joins the inputs chunk by chunk for each position of the axes before the joined one. Null inputs
// are skipped.
Tensor concat(const onnx::NodeProto& node, const std::vector<const Tensor*>& in) {
    const Tensor* first = nullptr;
    bool anyFloat = false;
    for (const auto* t : in)
        if (t) {
            if (!first) first = t;
            // One float input makes the whole result float; it stays integer only when all inputs
            // are.
            anyFloat = anyFloat || !t->isInt;
        }
    if (!first) fail("Concat");
    const std::size_t rank = first->shape.size();
    const int64_t axis = normaliseAxis(intAttr(node, "axis", 0), rank);
    for (const auto* t : in) {
        if (!t) continue;
        bool alike = t->shape.size() == rank;
        // Only the joined axis may differ, since the chunk sizes below rely on the remaining axes
        // being equal.
        for (std::size_t d = 0; alike && d < rank; ++d) alike = int64_t(d) == axis || t->shape[d] == first->shape[d];
        if (!alike) fail("Concat: размеры");
    }
    auto shape = first->shape;
    shape[axis] = 0;
    for (const auto* t : in)
        if (t) shape[axis] += t->shape[axis];
    const int64_t outer = product(shape, 0, std::size_t(axis));
    const int64_t inner = product(shape, std::size_t(axis) + 1);
    Tensor out;
    out.shape = shape;
    out.isInt = !anyFloat;
    for (int64_t o = 0; o < outer; ++o)
        for (const auto* t : in) {
            if (!t) continue;
            // What one input adds per outer position: joining {2, 1} and {2, 3} on axis 1
            // alternates chunks of 1 and 3 values, giving {2, 4}.
            const int64_t chunk = t->shape[axis] * inner;
            if (out.isInt) {
                out.ints.insert(out.ints.end(), t->ints.begin() + o * chunk, t->ints.begin() + (o + 1) * chunk);
            } else {
                const auto values = asFloats(*t);
                out.data.insert(out.data.end(), values.begin() + o * chunk, values.begin() + (o + 1) * chunk);
            }
        }
    return out;
}

Tensor slice(const Tensor& x, const std::vector<int64_t>& starts, const std::vector<int64_t>& ends,
             std::vector<int64_t> axes, std::vector<int64_t> steps) {
    const std::size_t rank = x.shape.size();
    // Missing axes mean the leading ones, in order, and missing steps mean 1.
    if (axes.empty()) {
        axes.resize(starts.size());
        std::iota(axes.begin(), axes.end(), 0);
    }
    if (steps.empty()) steps.assign(starts.size(), 1);
    if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
        fail("Slice: размеры");
    std::vector<int64_t> shape = x.shape;
    std::vector<int64_t> begin(rank, 0), step(rank, 1);
    for (std::size_t i = 0; i < axes.size(); ++i) {
        const int64_t a = normaliseAxis(axes[i], rank);
        const int64_t dim = x.shape[a];
        int64_t s = starts[i], e = ends[i], st = steps[i];
        if (st == 0) fail("Slice: шаг");
        if (s < 0) s += dim;
        if (e < 0) e += dim;
        // Kept apart because the negative-step bounds would be 0 and -1 here, and std::clamp
        // requires low <= high.
        if (dim == 0) {
            s = 0;
            shape[a] = 0;
        } else if (st > 0) {
            s = std::clamp<int64_t>(s, 0, dim);
            e = std::clamp<int64_t>(e, 0, dim);
            // Rounds up so a partial last step still counts: length 5, start -3, end 5, step 2
            // gives s = 2 and (5 - 2 + 1) / 2 = 2 elements, numbers 2 and 4.
            shape[a] = e > s ? (e - s + st - 1) / st : 0;
        } else {
            s = std::clamp<int64_t>(s, 0, dim - 1);
            // The end is exclusive, so -1 is what lets a backward slice include element 0. It is
            // reached only from below: on length 5 an end of -6 becomes -1, while an end of -1 has
            // already become 4.
            e = std::clamp<int64_t>(e, -1, dim - 1);
            shape[a] = s > e ? (s - e + (-st) - 1) / (-st) : 0;
        }
        begin[a] = s;
        step[a] = st;
    }
    std::vector<int64_t> inStrides(rank);
    int64_t stride = 1;
    for (std::size_t i = rank; i-- > 0;) {
        inStrides[i] = stride;
        stride *= x.shape[i];
    }
    Tensor out;
    out.shape = shape;
    out.isInt = x.isInt;
    const int64_t count = product(shape);
    std::vector<int64_t> index(rank, 0);
    for (int64_t i = 0; i < count; ++i) {
        int64_t src = 0;
        // Axes that are not sliced keep begin 0 and step 1, so they are copied whole.
        for (std::size_t d = 0; d < rank; ++d) src += (begin[d] + index[d] * step[d]) * inStrides[d];
        if (x.isInt) out.ints.push_back(x.ints[src]);
        else out.data.push_back(x.data[src]);
        for (std::size_t d = rank; d-- > 0;) {
            if (++index[d] < shape[d]) break;
            index[d] = 0;
        }
    }
    return out;
}

// Replaces the gathered axis by the shape of `indices`; a scalar index therefore removes the axis.
Tensor gather(const onnx::NodeProto& node, const Tensor& x, const Tensor& indices) {
    const std::size_t rank = x.shape.size();
    const int64_t axis = normaliseAxis(intAttr(node, "axis", 0), rank);
    const auto idx = asInts(indices);
    const int64_t outer = product(x.shape, 0, std::size_t(axis));
    const int64_t inner = product(x.shape, std::size_t(axis) + 1);
    const int64_t dim = x.shape[axis];
    std::vector<int64_t> shape(x.shape.begin(), x.shape.begin() + axis);
    shape.insert(shape.end(), indices.shape.begin(), indices.shape.end());
    shape.insert(shape.end(), x.shape.begin() + axis + 1, x.shape.end());
    Tensor out;
    out.shape = shape;
    out.isInt = x.isInt;
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t k : idx) {
            // Negative indices count from the end. Then, for {2, 3} on axis 1 with indices {-1,
            // 0}, the copies start at 2, 0, 5 and 3.
            if (k < 0) k += dim;
            if (k < 0 || k >= dim) fail("Gather: индекс");
            const int64_t from = (o * dim + k) * inner;
            if (x.isInt) out.ints.insert(out.ints.end(), x.ints.begin() + from, x.ints.begin() + from + inner);
            else out.data.insert(out.data.end(), x.data.begin() + from, x.data.begin() + from + inner);
        }
    return out;
}

Results constantOp(const OperatorCall& c) {
    const auto* value = attribute(c.node, "value");
    // Only the tensor form of a constant is accepted; a node without "value" fails.
    if (!value) fail("Constant");
    return single(fromProto(value->t()));
}

Results constantOfShapeOp(const OperatorCall& c) {
    const auto shape = asInts(c.input(0));
    // Without a "value" attribute the fill is a float zero; otherwise the attribute also decides
    // the element type.
    Tensor fill = Tensor::floats({1}, {0.0f});
    if (const auto* value = attribute(c.node, "value")) fill = fromProto(value->t());
    if (fill.size() < 1) fail("ConstantOfShape: значение");
    // The size is checked before anything is allocated. An empty shape counts as one element, a
    // scalar.
    const int64_t count = elementsToMake(shape);
    if (fill.isInt) return single(intTensor(shape, std::vector<int64_t>(std::size_t(count), fill.ints.at(0))));
    return single(Tensor::floats(shape, std::vector<float>(std::size_t(count), fill.data.at(0))));
}

Results shapeOp(const OperatorCall& c) {
    const auto& s = c.input(0).shape;
    return single(intTensor({int64_t(s.size())}, s));
}

Results castOp(const OperatorCall& c) {
    const int64_t to = intAttr(c.node, "to", 1);
    const Tensor& x = c.input(0);
    // Both float types end up as 32-bit floats and every other target as 64-bit integers, the two
    // storages a Tensor has.
    if (to == onnx::TensorProto::FLOAT || to == onnx::TensorProto::DOUBLE)
        return single(Tensor::floats(x.shape, asFloats(x)));
    return single(intTensor(x.shape, asInts(x)));
}

Results reshapeOp(const OperatorCall& c) {
    const Tensor& x = c.input(0);
    auto shape = asInts(c.input(1));
    int64_t known = 1, unknown = -1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A 0 copies the input's length at the same position, unless allowzero makes it a literal
        // zero.
        if (shape[i] == 0 && intAttr(c.node, "allowzero", 0) == 0) {
            if (i >= x.shape.size()) fail("Reshape: размер");
            shape[i] = x.shape[i];
        }
        if (shape[i] < -1 || (shape[i] == -1 && unknown >= 0)) fail("Reshape: размер");
        if (shape[i] == -1) unknown = int64_t(i);
        else known *= shape[i];
    }
    // Reshaping {2, 3, 4} to {0, -1} gives known = 2 and an inferred 24 / 2 = 12. A known product
    // of zero yields 0 instead of a division by zero.
    if (unknown >= 0) shape[std::size_t(unknown)] = known ? x.size() / known : 0;
    // Also catches an inferred length that did not divide evenly: 24 elements into {5, -1} gives 5
    // * 4 = 20.
    if (product(shape) != x.size()) fail("Reshape: размер");
    // The input may be moved from here, so everything that reads x has to come before.
    Tensor out = c.take();
    out.shape = shape;
    return single(std::move(out));
}

Results flattenOp(const OperatorCall& c) {
    const Tensor& x = c.input(0);
    const int64_t axis = intAttr(c.node, "axis", 1) < 0 ? intAttr(c.node, "axis", 1) + int64_t(x.shape.size())
                                                        : intAttr(c.node, "axis", 1);
    // An axis equal to the rank is allowed here, unlike in normaliseAxis. {2, 3, 4} becomes {2,
    // 12} for axis 1 and {24, 1} for axis 3.
    if (axis < 0 || axis > int64_t(x.shape.size())) fail("ось вне тензора");
    std::vector<int64_t> shape = {product(x.shape, 0, std::size_t(axis)), product(x.shape, std::size_t(axis))};
    Tensor out = c.take();
    out.shape = std::move(shape);
    return single(std::move(out));
}

Results unsqueezeOp(const OperatorCall& c) {
    Tensor out = c.take();
    auto axes = c.axesOf(1);
    // Axes name positions in the result, so they are normalised against the enlarged rank.
    const std::size_t rank = out.shape.size() + axes.size();
    for (auto& a : axes) a = normaliseAxis(a, rank);
    // In ascending order each insertion lands at its final position: {3, 4} with axes {0, 3}
    // becomes {1, 3, 4} and then {1, 3, 4, 1}. Sorting also puts duplicates side by side for the
    // check below.
    std::sort(axes.begin(), axes.end());
    if (std::adjacent_find(axes.begin(), axes.end()) != axes.end()) fail("Unsqueeze: оси");
    for (auto a : axes) out.shape.insert(out.shape.begin() + a, 1);
    return single(std::move(out));
}

Results squeezeOp(const OperatorCall& c) {
    Tensor out = c.take();
    auto axes = c.axesOf(1);
    std::vector<int64_t> shape;
    for (std::size_t d = 0; d < out.shape.size(); ++d) {
        // Without axes every axis of length 1 goes. With axes only the named ones do, and naming a
        // longer one fails because its elements could not be kept.
        bool drop = axes.empty() ? out.shape[d] == 1 : false;
        for (auto a : axes) drop = drop || normaliseAxis(a, out.shape.size()) == int64_t(d);
        if (drop && out.shape[d] != 1) fail("Squeeze: ось не единичная");
        if (!drop) shape.push_back(out.shape[d]);
    }
    out.shape = shape;
    return single(std::move(out));
}

Results sliceOp(const OperatorCall& c) {
    // Axes and steps may be absent; the empty lists passed on make slice fill in its defaults.
    const Tensor* axes = c.optional(3);
    const Tensor* steps = c.optional(4);
    return single(slice(c.input(0), asInts(c.input(1)), asInts(c.input(2)),
                        axes ? asInts(*axes) : std::vector<int64_t>{},
                        steps ? asInts(*steps) : std::vector<int64_t>{}));
}

}  // namespace

// Broadcasts in both directions, so a 1 in `shape` leaves x's own length: {3, 1} with {1, 4} gives
// {3, 4}.
Tensor expand(const Tensor& x, const std::vector<int64_t>& shape) {
    const auto out = broadcastShape(x.shape, shape);
    // Called only for its failure on an oversized result, before the buffers below are allocated.
    elementsToMake(out);
    // broadcastApply wants two operands; the second is a filler of the output's shape whose values
    // are ignored.
    const auto first = [](auto v, auto) { return v; };
    if (x.isInt)
        return intTensor(
            out, broadcastApply(x.ints, x.shape, std::vector<int64_t>(std::size_t(product(out))), out, out, first));
    return Tensor::floats(
        out, broadcastApply(x.data, x.shape, std::vector<float>(std::size_t(product(out))), out, out, first));
}

std::span<const Operator> shapeOperators() {
    // Static because the returned span refers to this array and does not own it.
    static const Operator operators[] = {
        {"Constant", constantOp},
        {"ConstantOfShape", constantOfShapeOp},
        {"Shape", shapeOp},
        {"Cast", castOp},
        {"Reshape", reshapeOp},
        {"Flatten", flattenOp},
        {"Unsqueeze", unsqueezeOp},
        {"Squeeze", squeezeOp},
        {"Expand", [](const OperatorCall& c) { return single(expand(c.input(0), asInts(c.input(1)))); }},
        {"Transpose", [](const OperatorCall& c) { return single(transpose(c.node, c.input(0))); }},
        {"Concat", [](const OperatorCall& c) { return single(concat(c.node, c.in)); }},
        {"Slice", sliceOp},
        {"Gather", [](const OperatorCall& c) { return single(gather(c.node, c.input(0), c.input(1))); }},
    };
    return operators;
}

}  // namespace zelmor::diarization::interpreter
