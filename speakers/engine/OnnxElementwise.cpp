// Arithmetic and comparison of two tensors under broadcasting, and the operators that map each
// element on its own.
#include "OnnxOperators.h"

#include <cmath>
#include <limits>

namespace zelmor::diarization::interpreter {

namespace {

// The arithmetic operators on two integers and on two floats; Pow has no integer form.
struct Sum {
    static int64_t ints(int64_t x, int64_t y) { return x + y; }
    static float floats(float x, float y) { return x + y; }
};
struct Difference {
    static int64_t ints(int64_t x, int64_t y) { return x - y; }
    static float floats(float x, float y) { return x - y; }
};
struct Product {
    static int64_t ints(int64_t x, int64_t y) { return x * y; }
    static float floats(float x, float y) { return x * y; }
};
struct Quotient {
    // An integer division by zero would stop the program, so it gives 0 instead. Otherwise the
    // quotient is cut towards zero: -7 / 2 is -3. The float form follows IEEE rules and gives
    // infinity or NaN.
    static int64_t ints(int64_t x, int64_t y) { return y == 0 ? 0 : x / y; }
    static float floats(float x, float y) { return x / y; }
};
struct Power {
    // Squaring is a plain multiplication, which is much cheaper than std::pow.
    static float floats(float x, float y) { return y == 2.0f ? x * x : std::pow(x, y); }
};
struct Larger {
    static int64_t ints(int64_t x, int64_t y) { return std::max(x, y); }
    static float floats(float x, float y) { return std::max(x, y); }
};
struct Smaller {
    static int64_t ints(int64_t x, int64_t y) { return std::min(x, y); }
    static float floats(float x, float y) { return std::min(x, y); }
};

// Stays in integers only when both tensors are integers, as shape arithmetic needs; a mixed pair
// is computed in float. Shapes {2, 3} and {3} broadcast to {2, 3}. The name in op serves the error
// message only.
template <typename Op>
Tensor arithmetic(const Tensor& a, const Tensor& b, const std::string& op) {
    const auto out = broadcastShape(a.shape, b.shape);
    if (a.isInt && b.isInt) {
        // Decided at compile time: an Op without ints(), such as Power, compiles into the failing
        // branch, and the model is refused only if two integer tensors really reach it.
        if constexpr (requires { Op::ints(int64_t{}, int64_t{}); })
            return intTensor(out, broadcastApply(a.ints, a.shape, b.ints, b.shape, out,
                                                 [](int64_t x, int64_t y) { return Op::ints(x, y); }));
        else fail("целочисленный " + op);
    }
    const auto fa = asFloats(a), fb = asFloats(b);
    return Tensor::floats(
        out, broadcastApply(fa, a.shape, fb, b.shape, out, [](float x, float y) { return Op::floats(x, y); }));
}

// Returns an integer tensor of 0 and 1, the form where() takes as its condition. Floats are
// compared exactly, so NaN does not equal itself.
Tensor equal(const Tensor& a, const Tensor& b) {
    const auto out = broadcastShape(a.shape, b.shape);
    if (a.isInt && b.isInt)
        return intTensor(out, broadcastApply(a.ints, a.shape, b.ints, b.shape, out,
                                             [](int64_t x, int64_t y) { return int64_t(x == y); }));
    // The comparison is made as floats 0 and 1 first and turned into integers afterwards.
    const auto same =
        broadcastApply(asFloats(a), a.shape, asFloats(b), b.shape, out, [](float x, float y) { return float(x == y); });
    return intTensor(out, std::vector<int64_t>(same.begin(), same.end()));
}

// Takes the tensor by value and overwrites it, so a caller that passes c.take() can avoid a second
// buffer. The result is float even for integer input.
template <typename F>
Tensor unary(Tensor t, F f) {
    if (t.isInt) {
        // The conversion has to come before the integers are cleared and the flag is changed,
        // since both describe the value being converted.
        t.data = asFloats(t);
        t.ints.clear();
        t.isInt = false;
    }
    for (auto& v : t.data) v = f(v);
    return t;
}

// Brings all three tensors to one common shape first, so that a single index serves them all. The
// result is integer only if both x and y are.
Tensor where(const Tensor& condition, const Tensor& x, const Tensor& y) {
    const auto out = broadcastShape(broadcastShape(condition.shape, x.shape), y.shape);
    const auto pick = asInts(expand(condition, out));
    // Starts from x and overwrites the places where the condition is 0. Condition {1, 0, 1} with x
    // {1, 2, 3} and y {10, 20, 30} gives {1, 20, 3}.
    const auto choose = [&pick](auto a, const auto& b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!pick[i]) a[i] = b[i];
        return a;
    };
    if (x.isInt && y.isInt) return intTensor(out, choose(expand(x, out).ints, expand(y, out).ints));
    return Tensor::floats(out, choose(asFloats(expand(x, out)), asFloats(expand(y, out))));
}

// Far below zero the exponential overflows to infinity and the result is 0, not NaN.
float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// ONNX lets Max and Min take a list of any length; just the form with two inputs is accepted here.
void twoInputs(const OperatorCall& c) {
    if (c.in.size() != 2) fail(c.op() + ": число входов");
}

template <typename Op>
Results arithmeticOp(const OperatorCall& c) {
    twoInputs(c);
    return single(arithmetic<Op>(c.input(0), c.input(1), c.op()));
}

Results addOp(const OperatorCall& c) {
    twoInputs(c);
    // The common residual sum of two tensors of one shape goes into the first in place.
    if (c.owned && !c.owned->isInt && !c.input(1).isInt && c.owned->shape == c.input(1).shape) {
        // The result takes over the first tensor's storage. Equal shapes keep b[i] in range, and
        // OnnxGraph::run() does not hand over a tensor that the node names twice, so b still
        // points to live data.
        Tensor out = std::move(*c.owned);
        const float* b = c.input(1).data.data();
        for (std::size_t i = 0; i < out.data.size(); ++i) out.data[i] += b[i];
        return single(std::move(out));
    }
    return arithmeticOp<Sum>(c);
}

Results equalOp(const OperatorCall& c) {
    twoInputs(c);
    return single(equal(c.input(0), c.input(1)));
}

// With the default slope, -2 becomes -0.02.
Results leakyReluOp(const OperatorCall& c) {
    const float alpha = floatAttr(c.node, "alpha", 0.01f);
    return single(unary(c.take(), [alpha](float v) { return v >= 0 ? v : v * alpha; }));
}

// Reads the bounds from either place ONNX has put them: optional inputs in newer models,
// attributes in older ones. An attribute wins if both are there, and a missing bound is infinite,
// so that side is left open.
Results clipOp(const OperatorCall& c) {
    float lo = -std::numeric_limits<float>::infinity(), hi = std::numeric_limits<float>::infinity();
    const auto first = [&](const Tensor& t) {
        // An empty tensor has no first element to read.
        if (t.size() < 1) fail("Clip: граница");
        return asFloats(t)[0];
    };
    if (const Tensor* t = c.optional(1)) lo = first(*t);
    if (const Tensor* t = c.optional(2)) hi = first(*t);
    if (attribute(c.node, "min")) lo = floatAttr(c.node, "min", lo);
    if (attribute(c.node, "max")) hi = floatAttr(c.node, "max", hi);
    // The upper bound is applied last, so it wins if the bounds cross: lo 5 and hi 3 turn every
    // number into 3. NaN passes through unchanged.
    return single(unary(c.take(), [lo, hi](float v) { return std::min(std::max(v, lo), hi); }));
}

}  // namespace

// Lies outside the unnamed namespace because conv() uses it for a residual that has to be
// broadcast.
Tensor add(const Tensor& a, const Tensor& b) { return arithmetic<Sum>(a, b, "Add"); }

// Identity and Dropout pass their input on, as Dropout does in inference. Dropout's optional mask
// is not produced, so a node that reads it makes OnnxGraph::run() fail. The comparison and Where
// choose their own result type, while the operators built on unary() return floats.
std::span<const Operator> elementwiseOperators() {
    static const Operator operators[] = {
        {"Add", addOp},
        {"Sub", arithmeticOp<Difference>},
        {"Mul", arithmeticOp<Product>},
        {"Div", arithmeticOp<Quotient>},
        {"Pow", arithmeticOp<Power>},
        {"Max", arithmeticOp<Larger>},
        {"Min", arithmeticOp<Smaller>},
        {"Equal", equalOp},
        {"Abs", [](const OperatorCall& c) { return single(unary(c.take(), [](float v) { return std::abs(v); })); }},
        {"Neg", [](const OperatorCall& c) { return single(unary(c.take(), [](float v) { return -v; })); }},
        {"Sin", [](const OperatorCall& c) { return single(unary(c.take(), [](float v) { return std::sin(v); })); }},
        {"Cos", [](const OperatorCall& c) { return single(unary(c.take(), [](float v) { return std::cos(v); })); }},
        {"Sqrt", [](const OperatorCall& c) { return single(unary(c.take(), [](float v) { return std::sqrt(v); })); }},
        {"Exp", [](const OperatorCall& c) { return single(unary(c.take(), [](float v) { return std::exp(v); })); }},
        {"Log", [](const OperatorCall& c) { return single(unary(c.take(), [](float v) { return std::log(v); })); }},
        {"Tanh", [](const OperatorCall& c) { return single(unary(c.take(), [](float v) { return std::tanh(v); })); }},
        {"Sigmoid", [](const OperatorCall& c) { return single(unary(c.take(), sigmoid)); }},
        {"Relu",
         [](const OperatorCall& c) { return single(unary(c.take(), [](float v) { return v > 0 ? v : 0.0f; })); }},
        {"LeakyRelu", leakyReluOp},
        {"Clip", clipOp},
        {"Identity", [](const OperatorCall& c) { return single(c.take()); }},
        {"Dropout", [](const OperatorCall& c) { return single(c.take()); }},
        {"Where", [](const OperatorCall& c) { return single(where(c.input(0), c.input(1), c.input(2))); }},
    };
    return operators;
}

}  // namespace zelmor::diarization::interpreter
