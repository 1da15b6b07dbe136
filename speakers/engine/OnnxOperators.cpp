/*
 * Supplies what the operator families share: decoding protobuf tensors and attributes, converting
 * elements between floats and integers, axis and broadcasting arithmetic, and the lookup from
 * operator type to handler. handlerOf gathers the families' lists into one table on its first
 * call, and the function pointer it returns is what later evaluates the node. During evaluation
 * the operators come back here for attributes, axes and strides. Bad shapes, axes and tensor types
 * end in fail, so they surface as a DiarizationError. The only mutable state is the spare buffers,
 * kept per thread.
 */
#include "OnnxOperators.h"

#include "DiarizationEngine.h"

#include <cstring>
#include <map>

namespace zelmor::diarization::interpreter {

// Since this never returns, callers can use it as the last statement of a branch and carry on as
// if the checked condition held.
[[noreturn]] void fail(const std::string& what) {
    throw DiarizationError("Не удалось запустить модель голосов: " + what);
}

// Thread-local, so simultaneous runs of one graph need no lock and cannot take each other's
// buffers.
SpareBuffers& spareBuffers() {
    static thread_local SpareBuffers spares;
    return spares;
}

// Tensors made from a shape that is data (a constant, an expansion) are capped: the largest the
// networks make is a few million elements.
constexpr int64_t kLargestMade = int64_t(1) << 28;

int64_t elementsToMake(const std::vector<int64_t>& shape) {
    // Zeros are settled first because the loop below divides by each length.
    for (int64_t d : shape) {
        if (d < 0) fail("размер тензора");
        if (d == 0) return 0;
    }
    int64_t n = 1;
    for (int64_t d : shape) {
        // Dividing before multiplying keeps n from overflowing: for {2^20, 2^10}, n is 2^20 at the
        // second axis, above 2^28 / 2^10 = 2^18, so it fails.
        if (n > kLargestMade / d) fail("тензор слишком велик");
        n *= d;
    }
    return n;
}

// Negative axes count from the end: -1 at rank 3 becomes 2. Rank 0 is treated as having one axis,
// so axis 0 passes.
int64_t normaliseAxis(int64_t axis, std::size_t rank) {
    if (axis < 0) axis += int64_t(rank);
    if (axis < 0 || axis >= int64_t(std::max<std::size_t>(rank, 1))) fail("ось вне тензора");
    return axis;
}

Tensor fromProto(const onnx::TensorProto& proto) {
    Tensor t;
    t.shape.assign(proto.dims().begin(), proto.dims().end());
    const int64_t count = product(t.shape);
    const std::string& raw = proto.raw_data();
    switch (proto.data_type()) {
    case onnx::TensorProto::FLOAT:
        if (!raw.empty()) {
            // The buffer is sized from the declared shape, so the byte count must agree before the
            // copy: shape {2, 3} needs exactly 24 bytes.
            if (int64_t(raw.size()) != count * 4) fail("размер тензора");
            t.data.resize(std::size_t(count));
            std::memcpy(t.data.data(), raw.data(), raw.size());
        } else {
            t.data.assign(proto.float_data().begin(), proto.float_data().end());
        }
        break;
    case onnx::TensorProto::DOUBLE: {
        std::vector<double> d;
        if (!raw.empty()) {
            d.resize(raw.size() / 8);
            std::memcpy(d.data(), raw.data(), d.size() * 8);
        } else {
            d.assign(proto.double_data().begin(), proto.double_data().end());
        }
        // Tensor has no double storage, so values are narrowed to 32-bit floats.
        t.data.assign(d.begin(), d.end());
        break;
    }
    case onnx::TensorProto::INT64:
        t.isInt = true;
        if (!raw.empty()) {
            t.ints.resize(raw.size() / 8);
            std::memcpy(t.ints.data(), raw.data(), t.ints.size() * 8);
        } else {
            t.ints.assign(proto.int64_data().begin(), proto.int64_data().end());
        }
        break;
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::BOOL:
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::UINT8: {
        t.isInt = true;
        if (!raw.empty()) {
            const int width = proto.data_type() == onnx::TensorProto::INT32 ? 4 : 1;
            t.ints.resize(raw.size() / std::size_t(width));
            for (std::size_t i = 0; i < t.ints.size(); ++i) {
                if (width == 4) {
                    int32_t v;
                    std::memcpy(&v, raw.data() + i * 4, 4);
                    t.ints[i] = v;
                } else {
                    // The sign matters when widening: byte 0xFF becomes -1 as INT8 but 255 as
                    // UINT8.
                    t.ints[i] = proto.data_type() == onnx::TensorProto::INT8 ? int8_t(raw[i]) : uint8_t(raw[i]);
                }
            }
        } else {
            // The protobuf format keeps all four of these types in int32_data when there are no
            // raw bytes.
            t.ints.assign(proto.int32_data().begin(), proto.int32_data().end());
        }
        break;
    }
    default: fail("тип тензора " + std::to_string(proto.data_type()));
    }
    if (t.size() != count) fail("размер тензора");
    return t;
}

// The pointer refers into the node and is valid only while the node lives; null means the
// attribute is absent.
const onnx::AttributeProto* attribute(const onnx::NodeProto& node, const char* name) {
    for (const auto& a : node.attribute())
        if (a.name() == name) return &a;
    return nullptr;
}

int64_t intAttr(const onnx::NodeProto& node, const char* name, int64_t fallback) {
    const auto* a = attribute(node, name);
    return a ? a->i() : fallback;
}

float floatAttr(const onnx::NodeProto& node, const char* name, float fallback) {
    const auto* a = attribute(node, name);
    return a ? a->f() : fallback;
}

std::vector<int64_t> intsAttr(const onnx::NodeProto& node, const char* name) {
    const auto* a = attribute(node, name);
    return a ? std::vector<int64_t>(a->ints().begin(), a->ints().end()) : std::vector<int64_t>{};
}

std::vector<float> asFloats(const Tensor& t) {
    return t.isInt ? std::vector<float>(t.ints.begin(), t.ints.end()) : t.data;
}

std::vector<int64_t> asInts(const Tensor& t) {
    if (t.isInt) return t.ints;
    std::vector<int64_t> out(t.data.size());
    // The conversion truncates toward zero: 2.7 gives 2 and -2.7 gives -2.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = int64_t(t.data[i]);
    return out;
}

Tensor intTensor(std::vector<int64_t> shape, std::vector<int64_t> values) {
    Tensor t;
    t.shape = std::move(shape);
    t.ints = std::move(values);
    t.isInt = true;
    return t;
}

// Shapes are aligned at their last axis and the shorter one is padded with leading 1s: {4, 1, 3}
// with {5, 3} gives {4, 5, 3}.
std::vector<int64_t> broadcastShape(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    const std::size_t rank = std::max(a.size(), b.size());
    std::vector<int64_t> out(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        const int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) fail("несовместимые размеры");
        out[i] = da == 1 ? db : da;
    }
    return out;
}

// Requires `shape` to be no longer than `out`. Seen through {4, 5, 3}, the shape {5, 1} gets
// strides {0, 1, 0}.
std::vector<int64_t> broadcastStrides(const std::vector<int64_t>& shape, const std::vector<int64_t>& out) {
    std::vector<int64_t> strides(out.size(), 0);
    int64_t stride = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        const std::size_t o = i + out.size() - shape.size();
        strides[o] = shape[i] == 1 ? 0 : stride;
        stride *= shape[i];
    }
    return strides;
}

OnnxGraph::Handler handlerOf(const onnx::NodeProto& node) {
    // Every operator handled here (default domain), by type.
    static const auto operators = [] {
        std::map<std::string, OnnxGraph::Handler, std::less<>> table;
        for (const auto family : {elementwiseOperators(), shapeOperators(), productOperators(), convolutionOperators(),
                                  recurrentOperators(), reductionOperators()})
            for (const Operator& op : family) table.emplace(op.type, op.run);
        return table;
    }();
    // Another domain may define the same type name with a different meaning, so its nodes are not
    // looked up.
    if (!node.domain().empty() && node.domain() != "ai.onnx") return nullptr;
    const auto it = operators.find(node.op_type());
    return it == operators.end() ? nullptr : it->second;
}

}  // namespace zelmor::diarization::interpreter
