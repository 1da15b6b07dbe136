// Convolution, pooling and the normalisations of convolutional layers.
#include "OnnxOperators.h"

#include <cmath>
#include <limits>

namespace zelmor::diarization::interpreter {

// Brings 1-D and 2-D convolutions to one 2-D form, so the code behind it needs no separate 1-D
// case. A 1-D input gets a height of 1 with kernel height, stride and dilation 1 and no vertical
// padding. The weights are laid out as output channels, input channels per group, then the kernel.
// conv() calls this on each run, and fuseConvolutions() calls it at load time to decide on the
// Winograd form.
ConvShape convShape(const onnx::NodeProto& node, const std::vector<int64_t>& x, const std::vector<int64_t>& w) {
    // The subtraction is unsigned, so a rank below 2 wraps to a huge number and is caught by the
    // upper bound. Equal ranks make the indexes into w below valid.
    const std::size_t spatial = x.size() - 2;
    if (spatial < 1 || spatial > 2 || w.size() != x.size()) fail("Conv: ранг");
    auto strides = intsAttr(node, "strides");
    auto pads = intsAttr(node, "pads");
    auto dilations = intsAttr(node, "dilations");
    if (strides.empty()) strides.assign(spatial, 1);
    if (pads.empty()) pads.assign(spatial * 2, 0);
    if (dilations.empty()) dilations.assign(spatial, 1);
    if (strides.size() != spatial || pads.size() != 2 * spatial || dilations.size() != spatial) fail("Conv: атрибуты");
    const auto* autoPad = attribute(node, "auto_pad");
    // The SAME modes derive the padding from the input size, which is not done here, so a model
    // that uses them is refused rather than computed with wrong padding.
    if (autoPad && autoPad->s() != "NOTSET" && autoPad->s() != "VALID") fail("Conv: auto_pad");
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
    // ONNX lists all the begin pads before the end pads. Pads {1, 2, 3, 4} therefore mean top 1,
    // left 2, bottom 3, right 4, and a 1-D {1, 2} means left 1, right 2.
    s.padTop = spatial == 2 ? pads[0] : 0;
    s.padLeft = spatial == 2 ? pads[1] : pads[0];
    s.padBottom = spatial == 2 ? pads[2] : 0;
    s.padRight = spatial == 2 ? pads[3] : pads[1];
    // Each group sees only its own share of the input channels: 32 channels in 4 groups need
    // weights with w[1] = 8. The group is tested first because the remainder by it comes later in
    // the same condition.
    if (s.group <= 0 || s.channels != w[1] * s.group || s.outChannels % s.group != 0 || s.strideH <= 0 ||
        s.strideW <= 0 || s.dilationH <= 0 || s.dilationW <= 0)
        fail("Conv: каналы");
    if (s.kernelH <= 0 || s.kernelW <= 0 || std::any_of(pads.begin(), pads.end(), [](int64_t p) { return p < 0; }))
        fail("Conv: ядро");
    return s;
}

namespace {

// `residual`: a tensor added before the clamp (a residual sum folded into the convolution).
Tensor conv(const onnx::NodeProto& node, const Tensor& x, const Tensor& w, const Tensor* bias, const float* winograd,
            bool relu, const Tensor* residual = nullptr) {
    const ConvShape s = convShape(node, x.shape, w.shape);
    const int64_t ho = s.outHeight(), wo = s.outWidth();
    // A kernel wider than the padded input leaves no output position.
    if (ho <= 0 || wo <= 0) fail("Conv: слишком короткий вход");
    if (bias && bias->size() != s.outChannels) fail("Conv: смещения");
    // The output keeps the rank of the input: a 3-D input gets {batch, channels, width}, without
    // the height of 1 that ConvShape carries.
    std::vector<int64_t> shape = {s.batch, s.outChannels};
    if (x.shape.size() == 4) shape.push_back(ho);
    shape.push_back(wo);
    // The storage comes from the pool that OnnxGraph::run() refills with tensors whose last reader
    // has run.
    std::vector<float> out = spareBuffers().take(std::size_t(s.batch * s.outChannels * ho * wo));
    // The clamp has to follow the sum, so convolve() is told not to clamp here. With a convolution
    // value of -3 and a residual of 5 the result is 2; clamping first would give 5.
    if (residual && (residual->isInt || residual->shape != shape)) {
        // Not of the output's shape: the sum broadcasts the ordinary way.
        convolve(s, x.data.data(), w.data.data(), winograd, bias ? bias->data.data() : nullptr, false, out.data());
        Tensor sum = add(Tensor::floats(shape, std::move(out)), *residual);
        if (relu)
            for (auto& v : sum.data) v = std::max(v, 0.0f);
        return sum;
    }
    convolve(s, x.data.data(), w.data.data(), winograd, bias ? bias->data.data() : nullptr, relu, out.data(),
             residual ? residual->data.data() : nullptr);
    return Tensor::floats(shape, std::move(out));
}

// Handles 1-D pooling as 2-D with a height of 1, like convShape(). Dilations are not read, and
// ceil_mode is refused because the output size below rounds down.
Tensor maxPool(const onnx::NodeProto& node, const Tensor& x) {
    if (x.shape.size() < 3 || x.shape.size() > 4) fail("MaxPool: ранг");
    const std::size_t spatial = x.shape.size() - 2;
    const auto kernel = intsAttr(node, "kernel_shape");
    auto strides = intsAttr(node, "strides");
    auto pads = intsAttr(node, "pads");
    if (kernel.size() != spatial || intAttr(node, "ceil_mode", 0) != 0) fail("MaxPool");
    if (strides.empty()) strides.assign(spatial, 1);
    if (pads.empty()) pads.assign(spatial * 2, 0);
    const auto below = [](const std::vector<int64_t>& v, int64_t least) {
        return std::any_of(v.begin(), v.end(), [least](int64_t e) { return e < least; });
    };
    if (strides.size() != spatial || pads.size() != 2 * spatial || below(kernel, 1) || below(strides, 1) ||
        below(pads, 0))
        fail("MaxPool: атрибуты");
    const int64_t planes = x.shape[0] * x.shape[1];
    const int64_t h = spatial == 2 ? x.shape[2] : 1, w = x.shape.back();
    const int64_t kh = spatial == 2 ? kernel[0] : 1, kw = kernel.back();
    const int64_t sh = spatial == 2 ? strides[0] : 1, sw = strides.back();
    const int64_t ph = spatial == 2 ? pads[0] : 0, pw = spatial == 2 ? pads[1] : pads[0];
    const int64_t phEnd = spatial == 2 ? pads[2] : 0, pwEnd = spatial == 2 ? pads[3] : pads[1];
    if (h + ph + phEnd < kh || w + pw + pwEnd < kw) fail("MaxPool: слишком короткий вход");
    // Integer division drops a last window that does not fit whole. Width 6 with pads 1 and 1,
    // kernel 3 and stride 2 gives (6 + 2 - 3) / 2 + 1 = 3.
    const int64_t ho = (h + ph + phEnd - kh) / sh + 1, wo = (w + pw + pwEnd - kw) / sw + 1;
    auto shape = x.shape;
    if (spatial == 2) shape[2] = ho;
    shape.back() = wo;
    std::vector<float> out(std::size_t(planes * ho * wo));
    for (int64_t p = 0; p < planes; ++p)
        for (int64_t oy = 0; oy < ho; ++oy)
            for (int64_t ox = 0; ox < wo; ++ox) {
                // Padding must never win over a real value, even a negative one, so the search
                // starts at minus infinity rather than 0. A window that lies wholly in the padding
                // yields minus infinity.
                float best = -std::numeric_limits<float>::infinity();
                for (int64_t i = 0; i < kh; ++i)
                    for (int64_t j = 0; j < kw; ++j) {
                        // Position in the unpadded input, which may fall outside it. With stride
                        // 2, left pad 1 and kernel 3, the first window covers columns -1, 0 and 1,
                        // and column -1 is skipped.
                        const int64_t iy = oy * sh - ph + i, ix = ox * sw - pw + j;
                        if (iy >= 0 && iy < h && ix >= 0 && ix < w)
                            best = std::max(best, x.data[std::size_t((p * h + iy) * w + ix)]);
                    }
                out[std::size_t((p * ho + oy) * wo + ox)] = best;
            }
    return Tensor::floats(shape, std::move(out));
}

// Normalises each channel of each batch item by its own mean and variance, in the storage of x.
// The sizes are read before x is moved from.
Tensor instanceNorm(const onnx::NodeProto& node, Tensor x, const Tensor& scale, const Tensor& bias) {
    const float eps = floatAttr(node, "epsilon", 1e-5f);
    if (x.shape.size() < 2 || x.isInt || scale.size() != x.shape[1] || bias.size() != x.shape[1])
        fail("InstanceNormalization: размеры");
    const int64_t n = x.shape[0], c = x.shape[1], plane = product(x.shape, 2);
    Tensor out = std::move(x);
    for (int64_t b = 0; b < n; ++b)
        for (int64_t ch = 0; ch < c; ++ch) {
            float* v = out.data.data() + (b * c + ch) * plane;
            // Sums are kept in double so that long channels do not lose precision.
            double mean = 0, var = 0;
            for (int64_t i = 0; i < plane; ++i) mean += v[i];
            mean /= double(plane);
            for (int64_t i = 0; i < plane; ++i) var += (v[i] - mean) * (v[i] - mean);
            var /= double(plane);
            // Folds normalising, scaling and shifting into one multiply and add. Values 1 and 3
            // with scale 2 and bias 1 have mean 2 and variance 1, so k is about 2 and shift about
            // -3, which gives -1 and 3. The epsilon keeps a constant channel from dividing by
            // zero.
            const double k = scale.data[std::size_t(ch)] / std::sqrt(var + eps);
            const double shift = bias.data[std::size_t(ch)] - mean * k;
            for (int64_t i = 0; i < plane; ++i) v[i] = float(v[i] * k + shift);
        }
    return out;
}

// Unlike instanceNorm(), uses the mean and variance stored in the model, so the factors depend on
// the channel alone and serve the whole batch. fuseConvolutions() folds this same formula into
// convolution weights, so a change here has to be made there too.
Tensor batchNorm(const onnx::NodeProto& node, Tensor x, const Tensor& scale, const Tensor& bias, const Tensor& mean,
                 const Tensor& var) {
    const float eps = floatAttr(node, "epsilon", 1e-5f);
    if (x.shape.size() < 2 || x.isInt) fail("BatchNormalization: размеры");
    for (const Tensor* t : {&scale, &bias, &mean, &var})
        if (t->size() != x.shape[1]) fail("BatchNormalization: размеры");
    const int64_t n = x.shape[0], c = x.shape[1], plane = product(x.shape, 2);
    Tensor out = std::move(x);
    for (int64_t ch = 0; ch < c; ++ch) {
        const float k = scale.data[std::size_t(ch)] / std::sqrt(var.data[std::size_t(ch)] + eps);
        const float shift = bias.data[std::size_t(ch)] - mean.data[std::size_t(ch)] * k;
        for (int64_t b = 0; b < n; ++b) {
            float* v = out.data.data() + (b * c + ch) * plane;
            for (int64_t i = 0; i < plane; ++i) v[i] = v[i] * k + shift;
        }
    }
    return out;
}

// c.take() may give up the first input for writing in place. OnnxGraph::run() hands a tensor over
// only when the node names it once, so scale and bias are not overwritten while they are read.
Results instanceNormOp(const OperatorCall& c) {
    const Tensor& scale = c.input(1);
    const Tensor& bias = c.input(2);
    return single(instanceNorm(c.node, c.take(), scale, bias));
}

Results batchNormOp(const OperatorCall& c) {
    const Tensor& scale = c.input(1);
    const Tensor& bias = c.input(2);
    const Tensor& mean = c.input(3);
    const Tensor& var = c.input(4);
    return single(batchNorm(c.node, c.take(), scale, bias, mean, var));
}

}  // namespace

// The array is static, so the returned span stays valid after the call. Conv accepts more than
// ONNX defines: the prepared weights, the clamp flag and a fourth input, the residual, are set up
// by OnnxGraph::fuseConvolutions().
std::span<const Operator> convolutionOperators() {
    static const Operator operators[] = {
        {"Conv",
         [](const OperatorCall& c) {
             return single(conv(c.node, c.input(0), c.input(1), c.optional(2), c.prepared, c.relu, c.optional(3)));
         }},
        {"MaxPool", [](const OperatorCall& c) { return single(maxPool(c.node, c.input(0))); }},
        {"InstanceNormalization", instanceNormOp},
        {"BatchNormalization", batchNormOp},
    };
    return operators;
}

}  // namespace zelmor::diarization::interpreter
