#include "OnnxGraph.h"

#include "Convolution.h"
#include "DiarizationEngine.h"

#include <cblas.h>
#include <onnx/onnx_pb.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <set>

namespace zelmor::diarization {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw DiarizationError("Не удалось запустить модель голосов: " + what);
}

// Large tensors freed during a run, handed to the next convolution's output instead of fresh
// memory that would first be zeroed (every output value is written anyway). Emptied when the
// run ends, so that nothing is held between runs.
struct SpareBuffers {
    static constexpr std::size_t kept = 2;
    static constexpr std::size_t smallest = 1 << 16;
    std::vector<std::vector<float>> free;

    void give(std::vector<float>&& v)
    {
        if (v.size() < smallest)
            return;
        if (free.size() < kept) {
            free.push_back(std::move(v));
            return;
        }
        // Full: the larger buffer stays.
        auto least = std::min_element(free.begin(), free.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
        if (least->size() < v.size())
            *least = std::move(v);
    }
    // A buffer of `count` values of no particular content.
    std::vector<float> take(std::size_t count)
    {
        std::size_t best = free.size();
        for (std::size_t i = 0; i < free.size(); ++i)
            if (free[i].size() >= count && (best == free.size() || free[i].size() < free[best].size()))
                best = i;
        if (best == free.size())
            return std::vector<float>(count);
        std::vector<float> v = std::move(free[best]);
        free.erase(free.begin() + std::ptrdiff_t(best));
        v.resize(count);  // shrinking writes nothing
        return v;
    }
};

SpareBuffers& spareBuffers()
{
    static thread_local SpareBuffers spares;
    return spares;
}

int64_t product(const std::vector<int64_t>& shape, std::size_t from = 0, std::size_t to = std::size_t(-1))
{
    const std::size_t end = std::min(to, shape.size());
    if (from >= end)
        return 1;
    return std::accumulate(shape.begin() + std::ptrdiff_t(from), shape.begin() + std::ptrdiff_t(end), int64_t{1},
                           std::multiplies<>());
}

// Tensors made from a shape that is data (a constant, an expansion) are capped: the largest the
// networks make is a few million elements.
constexpr int64_t kLargestMade = int64_t(1) << 28;

// The elements of a tensor of `shape` to be made; fails on a negative size or beyond the cap.
int64_t elementsToMake(const std::vector<int64_t>& shape)
{
    for (int64_t d : shape) {
        if (d < 0)
            fail("размер тензора");
        if (d == 0)
            return 0;
    }
    int64_t n = 1;
    for (int64_t d : shape) {
        if (n > kLargestMade / d)
            fail("тензор слишком велик");
        n *= d;
    }
    return n;
}

int64_t normaliseAxis(int64_t axis, std::size_t rank)
{
    if (axis < 0)
        axis += int64_t(rank);
    if (axis < 0 || axis >= int64_t(std::max<std::size_t>(rank, 1)))
        fail("ось вне тензора");
    return axis;
}

Tensor fromProto(const onnx::TensorProto& proto)
{
    Tensor t;
    t.shape.assign(proto.dims().begin(), proto.dims().end());
    const int64_t count = product(t.shape);
    const std::string& raw = proto.raw_data();
    switch (proto.data_type()) {
    case onnx::TensorProto::FLOAT:
        if (!raw.empty()) {
            if (int64_t(raw.size()) != count * 4)
                fail("размер тензора");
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
                    t.ints[i] = proto.data_type() == onnx::TensorProto::INT8 ? int8_t(raw[i]) : uint8_t(raw[i]);
                }
            }
        } else {
            t.ints.assign(proto.int32_data().begin(), proto.int32_data().end());
        }
        break;
    }
    default:
        fail("тип тензора " + std::to_string(proto.data_type()));
    }
    if (t.size() != count)
        fail("размер тензора");
    return t;
}

const onnx::AttributeProto* attribute(const onnx::NodeProto& node, const char* name)
{
    for (const auto& a : node.attribute())
        if (a.name() == name)
            return &a;
    return nullptr;
}

int64_t intAttr(const onnx::NodeProto& node, const char* name, int64_t fallback)
{
    const auto* a = attribute(node, name);
    return a ? a->i() : fallback;
}

float floatAttr(const onnx::NodeProto& node, const char* name, float fallback)
{
    const auto* a = attribute(node, name);
    return a ? a->f() : fallback;
}

std::vector<int64_t> intsAttr(const onnx::NodeProto& node, const char* name)
{
    const auto* a = attribute(node, name);
    return a ? std::vector<int64_t>(a->ints().begin(), a->ints().end()) : std::vector<int64_t>{};
}

std::vector<float> asFloats(const Tensor& t)
{
    return t.isInt ? std::vector<float>(t.ints.begin(), t.ints.end()) : t.data;
}

std::vector<int64_t> asInts(const Tensor& t)
{
    if (t.isInt)
        return t.ints;
    std::vector<int64_t> out(t.data.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = int64_t(t.data[i]);
    return out;
}

Tensor intTensor(std::vector<int64_t> shape, std::vector<int64_t> values)
{
    Tensor t;
    t.shape = std::move(shape);
    t.ints = std::move(values);
    t.isInt = true;
    return t;
}

std::vector<int64_t> broadcastShape(const std::vector<int64_t>& a, const std::vector<int64_t>& b)
{
    const std::size_t rank = std::max(a.size(), b.size());
    std::vector<int64_t> out(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        const int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1)
            fail("несовместимые размеры");
        out[i] = da == 1 ? db : da;
    }
    return out;
}

// Strides of `shape` seen through the broadcast `out` (0 along broadcast axes).
std::vector<int64_t> broadcastStrides(const std::vector<int64_t>& shape, const std::vector<int64_t>& out)
{
    std::vector<int64_t> strides(out.size(), 0);
    int64_t stride = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        const std::size_t o = i + out.size() - shape.size();
        strides[o] = shape[i] == 1 ? 0 : stride;
        stride *= shape[i];
    }
    return strides;
}

template <typename T, typename F>
std::vector<T> broadcastApply(const std::vector<T>& a, const std::vector<int64_t>& sa, const std::vector<T>& b,
                              const std::vector<int64_t>& sb, const std::vector<int64_t>& out, F f)
{
    const int64_t count = product(out);
    std::vector<T> result(static_cast<std::size_t>(count));
    if (sa == sb) {
        for (int64_t i = 0; i < count; ++i)
            result[i] = f(a[i], b[i]);
        return result;
    }
    if (b.size() == 1) {
        for (int64_t i = 0; i < count; ++i)
            result[i] = f(a[a.size() == 1 ? 0 : i], b[0]);
        if (a.size() == std::size_t(count))
            return result;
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
            if (index[d] < out[d])
                break;
            ia -= stA[d] * out[d];
            ib -= stB[d] * out[d];
            index[d] = 0;
        }
    }
    return result;
}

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
    static int64_t ints(int64_t x, int64_t y) { return y == 0 ? 0 : x / y; }
    static float floats(float x, float y) { return x / y; }
};
struct Power {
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

template <typename Op>
Tensor arithmetic(const Tensor& a, const Tensor& b, const std::string& op)
{
    const auto out = broadcastShape(a.shape, b.shape);
    if (a.isInt && b.isInt) {
        if constexpr (requires { Op::ints(int64_t{}, int64_t{}); })
            return intTensor(out, broadcastApply(a.ints, a.shape, b.ints, b.shape, out,
                                                 [](int64_t x, int64_t y) { return Op::ints(x, y); }));
        else
            fail("целочисленный " + op);
    }
    const auto fa = asFloats(a), fb = asFloats(b);
    return Tensor::floats(out, broadcastApply(fa, a.shape, fb, b.shape, out, [](float x, float y) { return Op::floats(x, y); }));
}

Tensor add(const Tensor& a, const Tensor& b)
{
    return arithmetic<Sum>(a, b, "Add");
}

Tensor equal(const Tensor& a, const Tensor& b)
{
    const auto out = broadcastShape(a.shape, b.shape);
    if (a.isInt && b.isInt)
        return intTensor(out, broadcastApply(a.ints, a.shape, b.ints, b.shape, out, [](int64_t x, int64_t y) { return int64_t(x == y); }));
    const auto same = broadcastApply(asFloats(a), a.shape, asFloats(b), b.shape, out, [](float x, float y) { return float(x == y); });
    return intTensor(out, std::vector<int64_t>(same.begin(), same.end()));
}

template <typename F>
Tensor unary(Tensor t, F f)
{
    if (t.isInt) {
        t.data = asFloats(t);
        t.ints.clear();
        t.isInt = false;
    }
    for (auto& v : t.data)
        v = f(v);
    return t;
}

// `x` repeated along its axes of length 1 (and new leading ones) to the broadcast of its shape
// with `shape`.
Tensor expand(const Tensor& x, const std::vector<int64_t>& shape)
{
    const auto out = broadcastShape(x.shape, shape);
    elementsToMake(out);
    const auto first = [](auto v, auto) { return v; };
    if (x.isInt)
        return intTensor(out, broadcastApply(x.ints, x.shape, std::vector<int64_t>(std::size_t(product(out))), out, out, first));
    return Tensor::floats(out, broadcastApply(x.data, x.shape, std::vector<float>(std::size_t(product(out))), out, out, first));
}

Tensor where(const Tensor& condition, const Tensor& x, const Tensor& y)
{
    const auto out = broadcastShape(broadcastShape(condition.shape, x.shape), y.shape);
    const auto pick = asInts(expand(condition, out));
    const auto choose = [&pick](auto a, const auto& b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!pick[i])
                a[i] = b[i];
        return a;
    };
    if (x.isInt && y.isInt)
        return intTensor(out, choose(expand(x, out).ints, expand(y, out).ints));
    return Tensor::floats(out, choose(asFloats(expand(x, out)), asFloats(expand(y, out))));
}

// out[M x N] = a[M x K] * b[K x N] (+ beta * out), row-major with leading dimensions.
void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
          const float* b, int64_t ldb, float beta, float* c, int64_t ldc)
{
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, int(m), int(n),
                int(k), alpha, a, int(lda), b, int(ldb), beta, c, int(ldc));
}

Tensor matMul(const Tensor& a, const Tensor& b)
{
    if (a.shape.size() < 1 || b.shape.size() < 2)
        fail("MatMul");
    const int64_t k = a.shape.back();
    const int64_t n = b.shape.back();
    if (b.shape[b.shape.size() - 2] != k)
        fail("MatMul: размеры");
    const auto fa = asFloats(a), fb = asFloats(b);
    if (b.shape.size() == 2) {
        const int64_t m = product(a.shape, 0, a.shape.size() - 1);
        auto shape = a.shape;
        shape.back() = n;
        std::vector<float> out(std::size_t(m * n));
        gemm(false, false, m, n, k, 1.0f, fa.data(), k, fb.data(), n, 0.0f, out.data(), n);
        return Tensor::floats(shape, std::move(out));
    }
    if (a.shape.size() != b.shape.size())
        fail("MatMul: ранги");
    const int64_t m = a.shape[a.shape.size() - 2];
    const std::vector<int64_t> batchA(a.shape.begin(), a.shape.end() - 2), batchB(b.shape.begin(), b.shape.end() - 2);
    if (batchA != batchB)
        fail("MatMul: пакеты");
    const int64_t batches = product(batchA);
    auto shape = a.shape;
    shape.back() = n;
    std::vector<float> out(std::size_t(batches * m * n));
    for (int64_t i = 0; i < batches; ++i)
        gemm(false, false, m, n, k, 1.0f, fa.data() + i * m * k, k, fb.data() + i * k * n, n, 0.0f,
             out.data() + i * m * n, n);
    return Tensor::floats(shape, std::move(out));
}

ConvShape convShape(const onnx::NodeProto& node, const std::vector<int64_t>& x, const std::vector<int64_t>& w)
{
    const std::size_t spatial = x.size() - 2;
    if (spatial < 1 || spatial > 2 || w.size() != x.size())
        fail("Conv: ранг");
    auto strides = intsAttr(node, "strides");
    auto pads = intsAttr(node, "pads");
    auto dilations = intsAttr(node, "dilations");
    if (strides.empty()) strides.assign(spatial, 1);
    if (pads.empty()) pads.assign(spatial * 2, 0);
    if (dilations.empty()) dilations.assign(spatial, 1);
    if (strides.size() != spatial || pads.size() != 2 * spatial || dilations.size() != spatial)
        fail("Conv: атрибуты");
    const auto* autoPad = attribute(node, "auto_pad");
    if (autoPad && autoPad->s() != "NOTSET" && autoPad->s() != "VALID")
        fail("Conv: auto_pad");
    ConvShape s;
    s.batch = x[0];
    s.channels = x[1];
    s.height = spatial == 2 ? x[2] : 1;
    s.width = x.back();
    s.outChannels = w[0];
    s.kernelH = spatial == 2 ? w[2] : 1;
    s.kernelW = w.back();
    s.group = intAttr(node, "group", 1);
    s.strideH = spatial == 2 ? strides[0] : 1;
    s.strideW = strides.back();
    s.dilationH = spatial == 2 ? dilations[0] : 1;
    s.dilationW = dilations.back();
    s.padTop = spatial == 2 ? pads[0] : 0;
    s.padLeft = spatial == 2 ? pads[1] : pads[0];
    s.padBottom = spatial == 2 ? pads[2] : 0;
    s.padRight = spatial == 2 ? pads[3] : pads[1];
    if (s.group <= 0 || s.channels != w[1] * s.group || s.outChannels % s.group != 0 || s.strideH <= 0 || s.strideW <= 0
        || s.dilationH <= 0 || s.dilationW <= 0)
        fail("Conv: каналы");
    if (s.kernelH <= 0 || s.kernelW <= 0 || std::any_of(pads.begin(), pads.end(), [](int64_t p) { return p < 0; }))
        fail("Conv: ядро");
    return s;
}

// `residual`: a tensor added before the clamp (a residual sum folded into the convolution).
Tensor conv(const onnx::NodeProto& node, const Tensor& x, const Tensor& w, const Tensor* bias, const float* winograd, bool relu,
            const Tensor* residual = nullptr)
{
    const ConvShape s = convShape(node, x.shape, w.shape);
    const int64_t ho = s.outHeight(), wo = s.outWidth();
    if (ho <= 0 || wo <= 0)
        fail("Conv: слишком короткий вход");
    if (bias && bias->size() != s.outChannels)
        fail("Conv: смещения");
    std::vector<int64_t> shape = {s.batch, s.outChannels};
    if (x.shape.size() == 4)
        shape.push_back(ho);
    shape.push_back(wo);
    std::vector<float> out = spareBuffers().take(std::size_t(s.batch * s.outChannels * ho * wo));
    if (residual && (residual->isInt || residual->shape != shape)) {
        // Not of the output's shape: the sum broadcasts the ordinary way.
        convolve(s, x.data.data(), w.data.data(), winograd, bias ? bias->data.data() : nullptr, false, out.data());
        Tensor sum = add(Tensor::floats(shape, std::move(out)), *residual);
        if (relu)
            for (auto& v : sum.data)
                v = std::max(v, 0.0f);
        return sum;
    }
    convolve(s, x.data.data(), w.data.data(), winograd, bias ? bias->data.data() : nullptr, relu, out.data(),
             residual ? residual->data.data() : nullptr);
    return Tensor::floats(shape, std::move(out));
}

Tensor maxPool(const onnx::NodeProto& node, const Tensor& x)
{
    if (x.shape.size() < 3 || x.shape.size() > 4)
        fail("MaxPool: ранг");
    const std::size_t spatial = x.shape.size() - 2;
    const auto kernel = intsAttr(node, "kernel_shape");
    auto strides = intsAttr(node, "strides");
    auto pads = intsAttr(node, "pads");
    if (kernel.size() != spatial || intAttr(node, "ceil_mode", 0) != 0)
        fail("MaxPool");
    if (strides.empty()) strides.assign(spatial, 1);
    if (pads.empty()) pads.assign(spatial * 2, 0);
    const auto below = [](const std::vector<int64_t>& v, int64_t least) {
        return std::any_of(v.begin(), v.end(), [least](int64_t e) { return e < least; });
    };
    if (strides.size() != spatial || pads.size() != 2 * spatial || below(kernel, 1) || below(strides, 1) || below(pads, 0))
        fail("MaxPool: атрибуты");
    const int64_t planes = x.shape[0] * x.shape[1];
    const int64_t h = spatial == 2 ? x.shape[2] : 1, w = x.shape.back();
    const int64_t kh = spatial == 2 ? kernel[0] : 1, kw = kernel.back();
    const int64_t sh = spatial == 2 ? strides[0] : 1, sw = strides.back();
    const int64_t ph = spatial == 2 ? pads[0] : 0, pw = spatial == 2 ? pads[1] : pads[0];
    const int64_t phEnd = spatial == 2 ? pads[2] : 0, pwEnd = spatial == 2 ? pads[3] : pads[1];
    if (h + ph + phEnd < kh || w + pw + pwEnd < kw)
        fail("MaxPool: слишком короткий вход");
    const int64_t ho = (h + ph + phEnd - kh) / sh + 1, wo = (w + pw + pwEnd - kw) / sw + 1;
    auto shape = x.shape;
    if (spatial == 2)
        shape[2] = ho;
    shape.back() = wo;
    std::vector<float> out(std::size_t(planes * ho * wo));
    for (int64_t p = 0; p < planes; ++p)
        for (int64_t oy = 0; oy < ho; ++oy)
            for (int64_t ox = 0; ox < wo; ++ox) {
                float best = -std::numeric_limits<float>::infinity();
                for (int64_t i = 0; i < kh; ++i)
                    for (int64_t j = 0; j < kw; ++j) {
                        const int64_t iy = oy * sh - ph + i, ix = ox * sw - pw + j;
                        if (iy >= 0 && iy < h && ix >= 0 && ix < w)
                            best = std::max(best, x.data[std::size_t((p * h + iy) * w + ix)]);
                    }
                out[std::size_t((p * ho + oy) * wo + ox)] = best;
            }
    return Tensor::floats(shape, std::move(out));
}

Tensor instanceNorm(const onnx::NodeProto& node, Tensor x, const Tensor& scale, const Tensor& bias)
{
    const float eps = floatAttr(node, "epsilon", 1e-5f);
    if (x.shape.size() < 2 || x.isInt || scale.size() != x.shape[1] || bias.size() != x.shape[1])
        fail("InstanceNormalization: размеры");
    const int64_t n = x.shape[0], c = x.shape[1], plane = product(x.shape, 2);
    Tensor out = std::move(x);
    for (int64_t b = 0; b < n; ++b)
        for (int64_t ch = 0; ch < c; ++ch) {
            float* v = out.data.data() + (b * c + ch) * plane;
            double mean = 0, var = 0;
            for (int64_t i = 0; i < plane; ++i)
                mean += v[i];
            mean /= double(plane);
            for (int64_t i = 0; i < plane; ++i)
                var += (v[i] - mean) * (v[i] - mean);
            var /= double(plane);
            const double k = scale.data[std::size_t(ch)] / std::sqrt(var + eps);
            const double shift = bias.data[std::size_t(ch)] - mean * k;
            for (int64_t i = 0; i < plane; ++i)
                v[i] = float(v[i] * k + shift);
        }
    return out;
}

Tensor batchNorm(const onnx::NodeProto& node, Tensor x, const Tensor& scale, const Tensor& bias,
                 const Tensor& mean, const Tensor& var)
{
    const float eps = floatAttr(node, "epsilon", 1e-5f);
    if (x.shape.size() < 2 || x.isInt)
        fail("BatchNormalization: размеры");
    for (const Tensor* t : {&scale, &bias, &mean, &var})
        if (t->size() != x.shape[1])
            fail("BatchNormalization: размеры");
    const int64_t n = x.shape[0], c = x.shape[1], plane = product(x.shape, 2);
    Tensor out = std::move(x);
    for (int64_t ch = 0; ch < c; ++ch) {
        const float k = scale.data[std::size_t(ch)] / std::sqrt(var.data[std::size_t(ch)] + eps);
        const float shift = bias.data[std::size_t(ch)] - mean.data[std::size_t(ch)] * k;
        for (int64_t b = 0; b < n; ++b) {
            float* v = out.data.data() + (b * c + ch) * plane;
            for (int64_t i = 0; i < plane; ++i)
                v[i] = v[i] * k + shift;
        }
    }
    return out;
}

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// e^x to within a few units in the last place, written so that loops over it vectorise (the
// recurrent layers spend most of their time in their gates).
inline float expApprox(float x)
{
    x = std::min(88.0f, std::max(-87.0f, x));
    const float t = x * 1.44269504088896341f;
    const int n = int(t + (t >= 0 ? 0.5f : -0.5f));
    const float fn = float(n);
    const float r = (x - fn * 0.693359375f) + fn * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float e = p * r * r + r + 1.0f;
    return e * std::bit_cast<float>(int32_t(uint32_t(n + 127) << 23));
}

// The gates are plain loops; on processors with 256-bit vectors a second copy uses those (same
// operations in the same order, so the same results).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
std::vector<Tensor> lstm(const onnx::NodeProto& node, const std::vector<const Tensor*>& in)
{
    const Tensor& x = *in[0];
    const Tensor& w = *in[1];
    const Tensor& r = *in[2];
    const Tensor* b = in.size() > 3 ? in[3] : nullptr;
    const Tensor* h0 = in.size() > 5 ? in[5] : nullptr;
    const Tensor* c0 = in.size() > 6 ? in[6] : nullptr;
    if (intAttr(node, "layout", 0) != 0 || attribute(node, "activations") || attribute(node, "clip")
        || intAttr(node, "input_forget", 0) != 0 || (in.size() > 7 && in[7]))
        fail("LSTM: вариант");
    const int64_t hidden = intAttr(node, "hidden_size", 0);
    if (x.shape.size() != 3 || w.shape.size() != 3 || x.isInt || w.isInt || r.isInt)
        fail("LSTM: размеры");
    const int64_t steps = x.shape[0], batch = x.shape[1], inputSize = x.shape[2];
    const int64_t dirs = w.shape[0];
    const auto* directionAttr = attribute(node, "direction");
    const std::string direction = directionAttr ? directionAttr->s() : "forward";
    if (hidden <= 0 || w.shape[1] != 4 * hidden || w.shape[2] != inputSize || (direction == "bidirectional") != (dirs == 2)
        || r.shape != std::vector<int64_t>{dirs, 4 * hidden, hidden} || (b && b->size() != dirs * 8 * hidden)
        || (h0 && h0->size() != dirs * batch * hidden) || (c0 && c0->size() != dirs * batch * hidden))
        fail("LSTM: размеры");
    Tensor y = Tensor::floats({steps, dirs, batch, hidden});
    Tensor yh = Tensor::floats({dirs, batch, hidden});
    Tensor yc = Tensor::floats({dirs, batch, hidden});
    std::vector<float> projected(std::size_t(steps * batch * 4 * hidden));
    std::vector<float> gates(std::size_t(batch * 4 * hidden));
    for (int64_t d = 0; d < dirs; ++d) {
        const bool reverse = direction == "reverse" || d == 1;
        const float* wd = w.data.data() + d * 4 * hidden * inputSize;
        const float* rd = r.data.data() + d * 4 * hidden * hidden;
        // Input projections of every step in one product; gate order i, o, f, c.
        gemm(false, true, steps * batch, 4 * hidden, inputSize, 1.0f, x.data.data(), inputSize, wd, inputSize, 0.0f,
             projected.data(), 4 * hidden);
        std::vector<float> bias(std::size_t(4 * hidden), 0.0f);
        if (b)
            for (int64_t g = 0; g < 4 * hidden; ++g)
                bias[g] = b->data[std::size_t(d * 8 * hidden + g)] + b->data[std::size_t(d * 8 * hidden + 4 * hidden + g)];
        std::vector<float> h(std::size_t(batch * hidden), 0.0f), c(std::size_t(batch * hidden), 0.0f);
        if (h0)
            std::copy_n(h0->data.begin() + d * batch * hidden, batch * hidden, h.begin());
        if (c0)
            std::copy_n(c0->data.begin() + d * batch * hidden, batch * hidden, c.begin());
        for (int64_t i = 0; i < steps * batch; ++i)
            for (int64_t g = 0; g < 4 * hidden; ++g)
                projected[std::size_t(i * 4 * hidden + g)] += bias[std::size_t(g)];
        for (int64_t s = 0; s < steps; ++s) {
            const int64_t t = reverse ? steps - 1 - s : s;
            std::copy_n(projected.begin() + t * batch * 4 * hidden, batch * 4 * hidden, gates.begin());
            if (batch == 1)
                cblas_sgemv(CblasRowMajor, CblasNoTrans, int(4 * hidden), int(hidden), 1.0f, rd, int(hidden), h.data(), 1,
                            1.0f, gates.data(), 1);
            else
                gemm(false, true, batch, 4 * hidden, hidden, 1.0f, h.data(), hidden, rd, hidden, 1.0f, gates.data(), 4 * hidden);
            for (int64_t bi = 0; bi < batch; ++bi) {
                float* g = gates.data() + bi * 4 * hidden;
                // Input, output and forget gates squash to (0, 1), the candidate to (-1, 1).
                for (int64_t k = 0; k < 3 * hidden; ++k)
                    g[k] = 1.0f / (1.0f + expApprox(-g[k]));
                for (int64_t k = 3 * hidden; k < 4 * hidden; ++k)
                    g[k] = 1.0f - 2.0f / (expApprox(2.0f * g[k]) + 1.0f);
                float* cell = c.data() + bi * hidden;
                float* out = h.data() + bi * hidden;
                for (int64_t k = 0; k < hidden; ++k) {
                    cell[k] = g[2 * hidden + k] * cell[k] + g[k] * g[3 * hidden + k];
                    out[k] = g[hidden + k] * (1.0f - 2.0f / (expApprox(2.0f * cell[k]) + 1.0f));
                }
            }
            std::copy(h.begin(), h.end(), y.data.begin() + ((t * dirs + d) * batch) * hidden);
        }
        std::copy(h.begin(), h.end(), yh.data.begin() + d * batch * hidden);
        std::copy(c.begin(), c.end(), yc.data.begin() + d * batch * hidden);
    }
    std::vector<Tensor> out;
    out.push_back(std::move(y));
    out.push_back(std::move(yh));
    out.push_back(std::move(yc));
    return out;
}

Tensor transpose(const onnx::NodeProto& node, const Tensor& x)
{
    const std::size_t rank = x.shape.size();
    auto perm = intsAttr(node, "perm");
    if (perm.empty()) {
        perm.resize(rank);
        for (std::size_t i = 0; i < rank; ++i)
            perm[i] = int64_t(rank - 1 - i);
    }
    // Every axis once.
    std::vector<bool> taken(rank, false);
    if (perm.size() != rank)
        fail("Transpose: перестановка");
    for (int64_t p : perm) {
        if (p < 0 || p >= int64_t(rank) || taken[std::size_t(p)])
            fail("Transpose: перестановка");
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
        strides[i] = inStrides[std::size_t(perm[i])];
    }
    const int64_t count = x.size();
    Tensor out;
    out.shape = shape;
    out.isInt = x.isInt;
    if (x.isInt) out.ints.resize(std::size_t(count)); else out.data.resize(std::size_t(count));
    std::vector<int64_t> index(rank, 0);
    int64_t src = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (x.isInt) out.ints[i] = x.ints[src]; else out.data[i] = x.data[src];
        for (std::size_t d = rank; d-- > 0;) {
            ++index[d];
            src += strides[d];
            if (index[d] < shape[d])
                break;
            src -= strides[d] * shape[d];
            index[d] = 0;
        }
    }
    return out;
}

Tensor concat(const onnx::NodeProto& node, const std::vector<const Tensor*>& in)
{
    const Tensor* first = nullptr;
    bool anyFloat = false;
    for (const auto* t : in)
        if (t) {
            if (!first) first = t;
            anyFloat = anyFloat || !t->isInt;
        }
    if (!first)
        fail("Concat");
    const std::size_t rank = first->shape.size();
    const int64_t axis = normaliseAxis(intAttr(node, "axis", 0), rank);
    for (const auto* t : in) {
        if (!t)
            continue;
        bool alike = t->shape.size() == rank;
        for (std::size_t d = 0; alike && d < rank; ++d)
            alike = int64_t(d) == axis || t->shape[d] == first->shape[d];
        if (!alike)
            fail("Concat: размеры");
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
             std::vector<int64_t> axes, std::vector<int64_t> steps)
{
    const std::size_t rank = x.shape.size();
    if (axes.empty()) {
        axes.resize(starts.size());
        std::iota(axes.begin(), axes.end(), 0);
    }
    if (steps.empty())
        steps.assign(starts.size(), 1);
    if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
        fail("Slice: размеры");
    std::vector<int64_t> shape = x.shape;
    std::vector<int64_t> begin(rank, 0), step(rank, 1);
    for (std::size_t i = 0; i < axes.size(); ++i) {
        const int64_t a = normaliseAxis(axes[i], rank);
        const int64_t dim = x.shape[a];
        int64_t s = starts[i], e = ends[i], st = steps[i];
        if (st == 0)
            fail("Slice: шаг");
        if (s < 0) s += dim;
        if (e < 0) e += dim;
        if (dim == 0) {
            s = 0;
            shape[a] = 0;
        } else if (st > 0) {
            s = std::clamp<int64_t>(s, 0, dim);
            e = std::clamp<int64_t>(e, 0, dim);
            shape[a] = e > s ? (e - s + st - 1) / st : 0;
        } else {
            s = std::clamp<int64_t>(s, 0, dim - 1);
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
        for (std::size_t d = 0; d < rank; ++d)
            src += (begin[d] + index[d] * step[d]) * inStrides[d];
        if (x.isInt) out.ints.push_back(x.ints[src]); else out.data.push_back(x.data[src]);
        for (std::size_t d = rank; d-- > 0;) {
            if (++index[d] < shape[d])
                break;
            index[d] = 0;
        }
    }
    return out;
}

Tensor gather(const onnx::NodeProto& node, const Tensor& x, const Tensor& indices)
{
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
            if (k < 0) k += dim;
            if (k < 0 || k >= dim)
                fail("Gather: индекс");
            const int64_t from = (o * dim + k) * inner;
            if (x.isInt) out.ints.insert(out.ints.end(), x.ints.begin() + from, x.ints.begin() + from + inner);
            else out.data.insert(out.data.end(), x.data.begin() + from, x.data.begin() + from + inner);
        }
    return out;
}

enum class Reduction { Mean, Sum, Product };

Tensor reduce(const onnx::NodeProto& node, const Tensor& x, std::vector<int64_t> axes, Reduction kind)
{
    const std::size_t rank = x.shape.size();
    const bool keep = intAttr(node, "keepdims", 1) != 0;
    if (axes.empty()) {
        if (intAttr(node, "noop_with_empty_axes", 0) != 0)
            return x;
        axes.resize(rank);
        std::iota(axes.begin(), axes.end(), 0);
    }
    std::vector<bool> reduced(rank, false);
    for (auto a : axes)
        reduced[std::size_t(normaliseAxis(a, rank))] = true;
    std::vector<int64_t> keptShape(rank);
    for (std::size_t d = 0; d < rank; ++d)
        keptShape[d] = reduced[d] ? 1 : x.shape[d];
    const auto strides = broadcastStrides(keptShape, x.shape);
    const int64_t outCount = product(keptShape);
    const int64_t group = x.size() / std::max<int64_t>(outCount, 1);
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
            if (index[d] < x.shape[d])
                break;
            dst -= strides[d] * x.shape[d];
            index[d] = 0;
        }
    }
    std::vector<int64_t> shape;
    for (std::size_t d = 0; d < rank; ++d)
        if (!reduced[d] || keep)
            shape.push_back(keptShape[d]);
    if (x.isInt && kind != Reduction::Mean) {
        std::vector<int64_t> ints(acc.begin(), acc.end());
        return intTensor(shape, std::move(ints));
    }
    std::vector<float> out(acc.size());
    for (std::size_t i = 0; i < acc.size(); ++i)
        out[i] = float(kind == Reduction::Mean ? acc[i] / double(group) : acc[i]);
    return Tensor::floats(shape, std::move(out));
}

Tensor softmax(const onnx::NodeProto& node, const Tensor& x, bool log)
{
    const int64_t axis = normaliseAxis(intAttr(node, "axis", -1), x.shape.size());
    const int64_t dim = x.shape[axis];
    const int64_t inner = product(x.shape, std::size_t(axis) + 1);
    const int64_t outer = product(x.shape, 0, std::size_t(axis));
    Tensor out = x;
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t i = 0; i < inner; ++i) {
            float* v = out.data.data() + o * dim * inner + i;
            float top = -std::numeric_limits<float>::infinity();
            for (int64_t k = 0; k < dim; ++k)
                top = std::max(top, v[k * inner]);
            double sum = 0;
            for (int64_t k = 0; k < dim; ++k)
                sum += std::exp(double(v[k * inner] - top));
            for (int64_t k = 0; k < dim; ++k)
                v[k * inner] = log ? float(v[k * inner] - top - std::log(sum)) : float(std::exp(double(v[k * inner] - top)) / sum);
        }
    return out;
}

}  // namespace

namespace interpreter {

// One node's evaluation as its operator sees it.
struct OperatorCall {
    const onnx::NodeProto& node;
    const std::vector<const Tensor*>& in;
    const float* prepared = nullptr;  // the node's weights in the form its operator runs on
    Tensor* owned = nullptr;          // the first input when nothing reads it later: may be taken over
    bool relu = false;                // a following Relu done here

    const std::string& op() const { return node.op_type(); }
    const Tensor& input(std::size_t i) const
    {
        if (i >= in.size() || !in[i])
            fail(op() + ": нет входа");
        return *in[i];
    }
    const Tensor* optional(std::size_t i) const { return i < in.size() ? in[i] : nullptr; }
    Tensor take() const
    {
        if (owned)
            return std::move(*owned);
        return input(0);
    }
    // The axes from input `i` or, in the older opsets, from the attribute.
    std::vector<int64_t> axesOf(std::size_t i) const
    {
        if (const Tensor* t = optional(i))
            return asInts(*t);
        return intsAttr(node, "axes");
    }
};

}  // namespace interpreter

namespace {

using interpreter::OperatorCall;
using Results = std::vector<Tensor>;

// One result, moved rather than copied out of an initializer list.
Results single(Tensor t)
{
    Results out;
    out.push_back(std::move(t));
    return out;
}

void twoInputs(const OperatorCall& c)
{
    if (c.in.size() != 2)
        fail(c.op() + ": число входов");
}

template <typename Op>
Results arithmeticOp(const OperatorCall& c)
{
    twoInputs(c);
    return single(arithmetic<Op>(c.input(0), c.input(1), c.op()));
}

Results addOp(const OperatorCall& c)
{
    twoInputs(c);
    // The common residual sum of two tensors of one shape goes into the first in place.
    if (c.owned && !c.owned->isInt && !c.input(1).isInt && c.owned->shape == c.input(1).shape) {
        Tensor out = std::move(*c.owned);
        const float* b = c.input(1).data.data();
        for (std::size_t i = 0; i < out.data.size(); ++i)
            out.data[i] += b[i];
        return single(std::move(out));
    }
    return arithmeticOp<Sum>(c);
}

Results equalOp(const OperatorCall& c)
{
    twoInputs(c);
    return single(equal(c.input(0), c.input(1)));
}

Results leakyReluOp(const OperatorCall& c)
{
    const float alpha = floatAttr(c.node, "alpha", 0.01f);
    return single(unary(c.take(), [alpha](float v) { return v >= 0 ? v : v * alpha; }));
}

Results clipOp(const OperatorCall& c)
{
    float lo = -std::numeric_limits<float>::infinity(), hi = std::numeric_limits<float>::infinity();
    const auto first = [&](const Tensor& t) {
        if (t.size() < 1)
            fail("Clip: граница");
        return asFloats(t)[0];
    };
    if (const Tensor* t = c.optional(1)) lo = first(*t);
    if (const Tensor* t = c.optional(2)) hi = first(*t);
    if (attribute(c.node, "min")) lo = floatAttr(c.node, "min", lo);
    if (attribute(c.node, "max")) hi = floatAttr(c.node, "max", hi);
    return single(unary(c.take(), [lo, hi](float v) { return std::min(std::max(v, lo), hi); }));
}

Results constantOp(const OperatorCall& c)
{
    const auto* value = attribute(c.node, "value");
    if (!value)
        fail("Constant");
    return single(fromProto(value->t()));
}

Results constantOfShapeOp(const OperatorCall& c)
{
    const auto shape = asInts(c.input(0));
    Tensor fill = Tensor::floats({1}, {0.0f});
    if (const auto* value = attribute(c.node, "value"))
        fill = fromProto(value->t());
    if (fill.size() < 1)
        fail("ConstantOfShape: значение");
    const int64_t count = elementsToMake(shape);
    if (fill.isInt)
        return single(intTensor(shape, std::vector<int64_t>(std::size_t(count), fill.ints.at(0))));
    return single(Tensor::floats(shape, std::vector<float>(std::size_t(count), fill.data.at(0))));
}

Results shapeOp(const OperatorCall& c)
{
    const auto& s = c.input(0).shape;
    return single(intTensor({int64_t(s.size())}, s));
}

Results castOp(const OperatorCall& c)
{
    const int64_t to = intAttr(c.node, "to", 1);
    const Tensor& x = c.input(0);
    if (to == onnx::TensorProto::FLOAT || to == onnx::TensorProto::DOUBLE)
        return single(Tensor::floats(x.shape, asFloats(x)));
    return single(intTensor(x.shape, asInts(x)));
}

Results reshapeOp(const OperatorCall& c)
{
    const Tensor& x = c.input(0);
    auto shape = asInts(c.input(1));
    int64_t known = 1, unknown = -1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0 && intAttr(c.node, "allowzero", 0) == 0) {
            if (i >= x.shape.size())
                fail("Reshape: размер");
            shape[i] = x.shape[i];
        }
        if (shape[i] < -1 || (shape[i] == -1 && unknown >= 0))
            fail("Reshape: размер");
        if (shape[i] == -1) unknown = int64_t(i); else known *= shape[i];
    }
    if (unknown >= 0) shape[std::size_t(unknown)] = known ? x.size() / known : 0;
    if (product(shape) != x.size())
        fail("Reshape: размер");
    Tensor out = c.take();
    out.shape = shape;
    return single(std::move(out));
}

Results flattenOp(const OperatorCall& c)
{
    const Tensor& x = c.input(0);
    const int64_t axis = intAttr(c.node, "axis", 1) < 0 ? intAttr(c.node, "axis", 1) + int64_t(x.shape.size()) : intAttr(c.node, "axis", 1);
    if (axis < 0 || axis > int64_t(x.shape.size()))
        fail("ось вне тензора");
    std::vector<int64_t> shape = {product(x.shape, 0, std::size_t(axis)), product(x.shape, std::size_t(axis))};
    Tensor out = c.take();
    out.shape = std::move(shape);
    return single(std::move(out));
}

Results unsqueezeOp(const OperatorCall& c)
{
    Tensor out = c.take();
    auto axes = c.axesOf(1);
    const std::size_t rank = out.shape.size() + axes.size();
    for (auto& a : axes)
        a = normaliseAxis(a, rank);
    std::sort(axes.begin(), axes.end());
    if (std::adjacent_find(axes.begin(), axes.end()) != axes.end())
        fail("Unsqueeze: оси");
    for (auto a : axes)
        out.shape.insert(out.shape.begin() + a, 1);
    return single(std::move(out));
}

Results squeezeOp(const OperatorCall& c)
{
    Tensor out = c.take();
    auto axes = c.axesOf(1);
    std::vector<int64_t> shape;
    for (std::size_t d = 0; d < out.shape.size(); ++d) {
        bool drop = axes.empty() ? out.shape[d] == 1 : false;
        for (auto a : axes)
            drop = drop || normaliseAxis(a, out.shape.size()) == int64_t(d);
        if (drop && out.shape[d] != 1)
            fail("Squeeze: ось не единичная");
        if (!drop) shape.push_back(out.shape[d]);
    }
    out.shape = shape;
    return single(std::move(out));
}

Results sliceOp(const OperatorCall& c)
{
    const Tensor* axes = c.optional(3);
    const Tensor* steps = c.optional(4);
    return single(slice(c.input(0), asInts(c.input(1)), asInts(c.input(2)), axes ? asInts(*axes) : std::vector<int64_t>{},
                        steps ? asInts(*steps) : std::vector<int64_t>{}));
}

Results gemmOp(const OperatorCall& c)
{
    const Tensor& a = c.input(0);
    const Tensor& b = c.input(1);
    if (a.shape.size() != 2 || b.shape.size() != 2 || a.isInt || b.isInt)
        fail("Gemm: ранги");
    const bool ta = intAttr(c.node, "transA", 0) != 0, tb = intAttr(c.node, "transB", 0) != 0;
    const float alpha = floatAttr(c.node, "alpha", 1.0f), beta = floatAttr(c.node, "beta", 1.0f);
    const int64_t m = ta ? a.shape[1] : a.shape[0], k = ta ? a.shape[0] : a.shape[1];
    const int64_t n = tb ? b.shape[0] : b.shape[1];
    if ((tb ? b.shape[1] : b.shape[0]) != k)
        fail("Gemm: размеры");
    std::vector<float> out(std::size_t(m * n), 0.0f);
    if (const Tensor* bias = c.optional(2)) {
        if (broadcastShape(bias->shape, {m, n}) != std::vector<int64_t>{m, n})
            fail("Gemm: размеры");
        out = broadcastApply(std::vector<float>(std::size_t(m * n), 0.0f), {m, n}, asFloats(*bias), bias->shape, {m, n},
                             [](float, float y) { return y; });
    }
    gemm(ta, tb, m, n, k, alpha, a.data.data(), a.shape[1], b.data.data(), b.shape[1], c.optional(2) ? beta : 0.0f,
         out.data(), n);
    return single(Tensor::floats({m, n}, std::move(out)));
}

Results instanceNormOp(const OperatorCall& c)
{
    const Tensor& scale = c.input(1);
    const Tensor& bias = c.input(2);
    return single(instanceNorm(c.node, c.take(), scale, bias));
}

Results batchNormOp(const OperatorCall& c)
{
    const Tensor& scale = c.input(1);
    const Tensor& bias = c.input(2);
    const Tensor& mean = c.input(3);
    const Tensor& var = c.input(4);
    return single(batchNorm(c.node, c.take(), scale, bias, mean, var));
}

template <Reduction kind>
Results reduceOp(const OperatorCall& c)
{
    return single(reduce(c.node, c.input(0), c.axesOf(1), kind));
}

// Every operator handled here (default domain), by type. A graph with any other is refused when
// it loads rather than on its first run.
const std::map<std::string, OnnxGraph::Handler, std::less<>>& operators()
{
    static const std::map<std::string, OnnxGraph::Handler, std::less<>> table = {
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
        {"Relu", [](const OperatorCall& c) { return single(unary(c.take(), [](float v) { return v > 0 ? v : 0.0f; })); }},
        {"LeakyRelu", leakyReluOp},
        {"Clip", clipOp},
        {"Identity", [](const OperatorCall& c) { return single(c.take()); }},
        {"Dropout", [](const OperatorCall& c) { return single(c.take()); }},
        {"Constant", constantOp},
        {"ConstantOfShape", constantOfShapeOp},
        {"Shape", shapeOp},
        {"Cast", castOp},
        {"Reshape", reshapeOp},
        {"Flatten", flattenOp},
        {"Unsqueeze", unsqueezeOp},
        {"Squeeze", squeezeOp},
        {"Expand", [](const OperatorCall& c) { return single(expand(c.input(0), asInts(c.input(1)))); }},
        {"Where", [](const OperatorCall& c) { return single(where(c.input(0), c.input(1), c.input(2))); }},
        {"Transpose", [](const OperatorCall& c) { return single(transpose(c.node, c.input(0))); }},
        {"Concat", [](const OperatorCall& c) { return single(concat(c.node, c.in)); }},
        {"Slice", sliceOp},
        {"Gather", [](const OperatorCall& c) { return single(gather(c.node, c.input(0), c.input(1))); }},
        {"MatMul", [](const OperatorCall& c) { return single(matMul(c.input(0), c.input(1))); }},
        {"Gemm", gemmOp},
        {"Conv",
         [](const OperatorCall& c) {
             return single(conv(c.node, c.input(0), c.input(1), c.optional(2), c.prepared, c.relu, c.optional(3)));
         }},
        {"MaxPool", [](const OperatorCall& c) { return single(maxPool(c.node, c.input(0))); }},
        {"InstanceNormalization", instanceNormOp},
        {"BatchNormalization", batchNormOp},
        {"LSTM", [](const OperatorCall& c) { return lstm(c.node, c.in); }},
        {"LogSoftmax", [](const OperatorCall& c) { return single(softmax(c.node, c.input(0), true)); }},
        {"Softmax", [](const OperatorCall& c) { return single(softmax(c.node, c.input(0), false)); }},
        {"ReduceMean", reduceOp<Reduction::Mean>},
        {"ReduceSum", reduceOp<Reduction::Sum>},
        {"ReduceProd", reduceOp<Reduction::Product>},
    };
    return table;
}

// The handler of the node's operator, or null for one not handled here.
OnnxGraph::Handler handlerOf(const onnx::NodeProto& node)
{
    if (!node.domain().empty() && node.domain() != "ai.onnx")
        return nullptr;
    const auto it = operators().find(node.op_type());
    return it == operators().end() ? nullptr : it->second;
}

}  // namespace

int64_t Tensor::size() const
{
    return isInt ? int64_t(ints.size()) : int64_t(data.size());
}

Tensor Tensor::floats(std::vector<int64_t> shape, std::vector<float> data)
{
    Tensor t;
    t.shape = std::move(shape);
    if (data.empty())
        data.assign(std::size_t(product(t.shape)), 0.0f);
    t.data = std::move(data);
    return t;
}

OnnxGraph::~OnnxGraph() = default;

std::shared_ptr<const OnnxGraph> OnnxGraph::load(const QByteArray& bytes)
{
    onnx::ModelProto model;
    if (!model.ParseFromArray(bytes.constData(), int(bytes.size())))
        fail("файл не читается");
    std::shared_ptr<OnnxGraph> graph(new OnnxGraph);
    const auto& g = model.graph();
    for (const auto& init : g.initializer())
        graph->constants_.emplace(init.name(), fromProto(init));
    for (const auto& in : g.input())
        if (!graph->constants_.count(in.name()))
            graph->inputs_.push_back(in.name());
    for (const auto& out : g.output())
        graph->outputs_.push_back(out.name());

    std::vector<Handler> handlers;
    for (const auto& nodeProto : g.node()) {
        handlers.push_back(handlerOf(nodeProto));
        if (!handlers.back())
            fail("неподдерживаемый оператор "
                 + (nodeProto.domain().empty() ? nodeProto.op_type() : nodeProto.domain() + '.' + nodeProto.op_type()));
    }
    for (int index = 0; index < g.node_size(); ++index) {
        const auto& nodeProto = g.node(index);
        auto proto = std::make_shared<onnx::NodeProto>(nodeProto);
        Node node{nodeProto.op_type(), handlers[std::size_t(index)], {nodeProto.input().begin(), nodeProto.input().end()},
                  {nodeProto.output().begin(), nodeProto.output().end()}, proto};
        bool constantInputs = node.op != "LSTM";
        std::vector<const Tensor*> in;
        for (const auto& name : node.inputs) {
            if (name.empty()) {
                in.push_back(nullptr);
                continue;
            }
            const auto it = graph->constants_.find(name);
            constantInputs = constantInputs && it != graph->constants_.end();
            in.push_back(it != graph->constants_.end() ? &it->second : nullptr);
        }
        if (constantInputs) {
            auto results = node.run(interpreter::OperatorCall{*proto, in});
            for (std::size_t i = 0; i < node.outputs.size() && i < results.size(); ++i)
                if (!node.outputs[i].empty())
                    graph->constants_[node.outputs[i]] = std::move(results[i]);
            continue;
        }
        graph->nodes_.push_back(std::move(node));
    }
    graph->fuseConvolutions();
    return graph;
}

void OnnxGraph::fuseConvolutions()
{
    std::map<std::string, int> readers;
    for (const auto& node : nodes_)
        for (const auto& in : node.inputs)
            ++readers[in];
    for (const auto& out : outputs_)
        readers[out] += 2;  // never folded away
    auto soleReader = [&](const std::string& name, const char* op) -> Node* {
        if (readers[name] != 1)
            return nullptr;
        for (auto& node : nodes_)
            if (node.op == op && !node.inputs.empty() && node.inputs[0] == name)
                return &node;
        return nullptr;
    };
    auto allConstant = [&](const Node& node, std::size_t from) {
        for (std::size_t i = from; i < node.inputs.size(); ++i)
            if (node.inputs[i].empty() || !constants_.count(node.inputs[i]))
                return false;
        return true;
    };
    // An Add of two computed tensors that is the only reader of `name`.
    auto soleSummand = [&](const std::string& name) -> Node* {
        if (readers[name] != 1)
            return nullptr;
        for (auto& node : nodes_)
            if (node.op == "Add" && node.inputs.size() == 2 && node.outputs.size() == 1
                && (node.inputs[0] == name) != (node.inputs[1] == name)) {
                const std::string& other = node.inputs[0] == name ? node.inputs[1] : node.inputs[0];
                return other.empty() || constants_.count(other) ? nullptr : &node;
            }
        return nullptr;
    };
    std::set<const Node*> folded;
    std::map<const Node*, Node*> movedTo;  // a folded sum, and the convolution that takes its place
    int fresh = 0;
    for (auto& conv : nodes_) {
        if (conv.op != "Conv" || conv.inputs.size() < 2 || conv.outputs.size() != 1 || !allConstant(conv, 1))
            continue;
        const Tensor& weights = constants_.at(conv.inputs[1]);
        if (weights.isInt || weights.shape.size() < 3)
            continue;
        // A batch normalisation right after is a per-channel scale and shift of the weights and bias.
        if (Node* norm = soleReader(conv.outputs[0], "BatchNormalization");
            norm && norm->inputs.size() == 5 && norm->outputs.size() == 1 && allConstant(*norm, 1)) {
            const float eps = floatAttr(*norm->proto, "epsilon", 1e-5f);
            const auto& scale = constants_.at(norm->inputs[1]).data;
            const auto& shift = constants_.at(norm->inputs[2]).data;
            const auto& mean = constants_.at(norm->inputs[3]).data;
            const auto& var = constants_.at(norm->inputs[4]).data;
            const int64_t channels = weights.shape[0];
            const int64_t perChannel = weights.size() / std::max<int64_t>(channels, 1);
            if (int64_t(scale.size()) == channels && scale.size() == shift.size() && scale.size() == mean.size()
                && scale.size() == var.size()) {
                Tensor w = weights;
                Tensor b = Tensor::floats({channels});
                if (conv.inputs.size() > 2)
                    b.data = constants_.at(conv.inputs[2]).data;
                for (int64_t o = 0; o < channels; ++o) {
                    const float k = scale[std::size_t(o)] / std::sqrt(var[std::size_t(o)] + eps);
                    for (int64_t i = 0; i < perChannel; ++i)
                        w.data[std::size_t(o * perChannel + i)] *= k;
                    b.data[std::size_t(o)] = (b.data[std::size_t(o)] - mean[std::size_t(o)]) * k + shift[std::size_t(o)];
                }
                const std::string tag = "#fused" + std::to_string(fresh++);
                constants_[conv.inputs[1] + tag] = std::move(w);
                constants_[conv.inputs[1] + tag + "b"] = std::move(b);
                conv.inputs.resize(3);
                conv.inputs[1] += tag;
                conv.inputs[2] = conv.inputs[1] + "b";
                conv.outputs[0] = norm->outputs[0];
                folded.insert(norm);
            }
        }
        if (Node* relu = soleReader(conv.outputs[0], "Relu"); relu && relu->outputs.size() == 1) {
            conv.relu = true;
            conv.outputs[0] = relu->outputs[0];
            folded.insert(relu);
        } else if (Node* sum = soleSummand(conv.outputs[0]); sum && !movedTo.count(sum)) {
            // A residual sum (and the clamp after it) is done as the convolution writes its
            // output; the convolution then runs where the sum stood, once the other summand exists.
            const std::string& other = sum->inputs[0] == conv.outputs[0] ? sum->inputs[1] : sum->inputs[0];
            conv.inputs.resize(3);
            conv.inputs.push_back(other);
            conv.outputs[0] = sum->outputs[0];
            movedTo[sum] = &conv;
            if (Node* clamp = soleReader(conv.outputs[0], "Relu"); clamp && clamp->outputs.size() == 1) {
                conv.relu = true;
                conv.outputs[0] = clamp->outputs[0];
                folded.insert(clamp);
            }
        }
        const Tensor& w = constants_.at(conv.inputs[1]);
        if (w.shape.size() == 4) {
            const int64_t group = std::max<int64_t>(1, intAttr(*conv.proto, "group", 1));
            const ConvShape shape = convShape(*conv.proto, {1, w.shape[1] * group, 1, 1}, w.shape);
            // Weights go into the Winograd domain once here rather than on every run.
            if (takesWinograd(shape))
                conv.prepared = std::make_shared<const std::vector<float>>(
                    winogradWeights(w.data.data(), shape.outChannels, shape.channels));
        }
    }
    std::set<const Node*> moved;
    for (const auto& [sum, conv] : movedTo)
        moved.insert(conv);
    std::vector<Node> kept;
    for (auto& node : nodes_) {
        if (const auto it = movedTo.find(&node); it != movedTo.end())
            kept.push_back(std::move(*it->second));
        else if (!folded.count(&node) && !moved.count(&node))
            kept.push_back(std::move(node));
    }
    nodes_ = std::move(kept);
    // Weights that only the folded forms read are dropped.
    std::set<std::string> used(outputs_.begin(), outputs_.end());
    for (const auto& node : nodes_)
        used.insert(node.inputs.begin(), node.inputs.end());
    for (auto it = constants_.begin(); it != constants_.end();)
        it = used.count(it->first) ? std::next(it) : constants_.erase(it);
}

const Tensor* OnnxGraph::constant(const std::string& name) const
{
    const auto it = constants_.find(name);
    return it == constants_.end() ? nullptr : &it->second;
}

std::map<std::string, Tensor> OnnxGraph::run(std::map<std::string, Tensor> known, const std::vector<std::string>& wanted) const
{
    // Which nodes the wanted tensors need, stopping at what is known.
    std::map<std::string, std::size_t> producer;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        for (const auto& out : nodes_[i].outputs)
            producer[out] = i;
    std::vector<bool> needed(nodes_.size(), false);
    std::vector<std::string> stack(wanted.begin(), wanted.end());
    std::set<std::string> seen;
    while (!stack.empty()) {
        const std::string name = stack.back();
        stack.pop_back();
        if (name.empty() || !seen.insert(name).second || known.count(name) || constants_.count(name))
            continue;
        const auto it = producer.find(name);
        if (it == producer.end())
            fail("нет входа " + name);
        needed[it->second] = true;
        for (const auto& in : nodes_[it->second].inputs)
            stack.push_back(in);
    }
    std::map<std::string, std::size_t> lastUse;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (needed[i])
            for (const auto& in : nodes_[i].inputs)
                lastUse[in] = i;
    const std::set<std::string> keep(wanted.begin(), wanted.end());
    SpareBuffers& spares = spareBuffers();
    struct Release {
        SpareBuffers& spares;
        ~Release() { spares.free.clear(); }
    } release{spares};

    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (!needed[i])
            continue;
        const Node& node = nodes_[i];
        std::vector<const Tensor*> in;
        for (const auto& name : node.inputs) {
            if (name.empty()) {
                in.push_back(nullptr);
                continue;
            }
            auto it = known.find(name);
            if (it != known.end()) {
                in.push_back(&it->second);
                continue;
            }
            const Tensor* c = constant(name);
            if (!c)
                fail("нет значения " + name);
            in.push_back(c);
        }
        Tensor owned;
        bool handOver = false;
        if (!node.inputs.empty() && !node.inputs[0].empty() && !keep.count(node.inputs[0]) && lastUse[node.inputs[0]] == i
            && std::count(node.inputs.begin(), node.inputs.end(), node.inputs[0]) == 1) {
            auto it = known.find(node.inputs[0]);
            if (it != known.end()) {
                owned = std::move(it->second);
                known.erase(it);
                in[0] = &owned;
                handOver = true;
            }
        }
        auto results = node.run(interpreter::OperatorCall{*node.proto, in, node.prepared ? node.prepared->data() : nullptr,
                                                          handOver ? &owned : nullptr, node.relu});
        if (handOver && !owned.isInt)
            spares.give(std::move(owned.data));
        for (const auto& name : node.inputs) {
            if (keep.count(name) || lastUse[name] != i)
                continue;
            if (auto it = known.find(name); it != known.end()) {
                if (!it->second.isInt)
                    spares.give(std::move(it->second.data));
                known.erase(it);
            }
        }
        for (std::size_t k = 0; k < node.outputs.size() && k < results.size(); ++k)
            if (!node.outputs[k].empty())
                known[node.outputs[k]] = std::move(results[k]);
    }
    std::map<std::string, Tensor> out;
    for (const auto& name : wanted) {
        auto it = known.find(name);
        if (it != known.end())
            out[name] = std::move(it->second);
        else if (const Tensor* c = constant(name))
            out[name] = *c;
        else
            fail("нет выхода " + name);
    }
    return out;
}

}  // namespace zelmor::diarization
