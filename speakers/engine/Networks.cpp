/*
 * Wraps the two ONNX graphs used for diarization and checks that their shape fits before use. The
 * segmentation side runs a window and turns class scores into per-speaker activity. The embedding
 * side finds two cut points in its graph at construction; `backbone` runs up to the first, `embed`
 * computes the pooling itself and enters the graph again at the second. The feature map can
 * therefore be reused for several speakers, with just the weights changing.
 */
#include "Networks.h"

#include "DiarizationEngine.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace zelmor::diarization {

namespace {
[[noreturn]] void fail(const std::string& what) { throw DiarizationError("Не подходит модель голосов: " + what); }

// Speakers in each powerset class: nobody, 1, 2, 3, 1+2, 1+3, 2+3.
constexpr int powerset[SegmentationNetwork::classes][SegmentationNetwork::speakers] = {
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
}  // namespace

SegmentationNetwork::SegmentationNetwork(std::shared_ptr<const OnnxGraph> graph) : graph_(std::move(graph)) {
    if (graph_->inputs().size() != 1 || graph_->outputs().empty()) fail("сегментация");
}

// `frames` is an output: it comes from the network's result, not from the sample count, and
// `speakerActivity` needs it to split the rows.
std::vector<float> SegmentationNetwork::run(const float* samples, std::size_t count, std::size_t& frames) const {
    Tensor input = Tensor::floats({1, 1, int64_t(count)}, std::vector<float>(samples, samples + count));
    auto result = graph_->run({{graph_->inputs()[0], std::move(input)}}, {graph_->outputs()[0]});
    Tensor& out = result.begin()->second;
    if (out.shape.size() != 3 || out.shape[2] != classes) fail("выход сегментации");
    frames = std::size_t(out.shape[1]);
    return std::move(out.data);
}

std::vector<float> SegmentationNetwork::speakerActivity(const std::vector<float>& logProbs, std::size_t frames) {
    std::vector<float> activity(frames * speakers, 0.0f);
    for (std::size_t t = 0; t < frames; ++t) {
        const float* row = logProbs.data() + t * classes;
        // The class index selects a row of the table: if class 4 scores highest, the frame gets 1,
        // 1, 0, so speakers one and two talk at once.
        const int best = int(std::max_element(row, row + classes) - row);
        for (int s = 0; s < speakers; ++s) activity[t * speakers + s] = float(powerset[best][s]);
    }
    return activity;
}

// Finds where the pooling starts and where the last linear layer reads. The pooling is taken to
// start at the first reduction in node order, so a graph with an earlier reduction would be cut in
// the wrong place.
EmbeddingNetwork::EmbeddingNetwork(std::shared_ptr<const OnnxGraph> graph) : graph_(std::move(graph)) {
    if (graph_->inputs().size() != 1 || graph_->outputs().size() != 1) fail("эмбеддинги");
    static const std::set<std::string> reductions = {"ReduceMean", "ReduceSum", "GlobalAveragePool"};
    for (const auto& node : graph_->nodes())
        if (reductions.count(node.op)) {
            pooledInput_ = node.inputs.at(0);
            break;
        }
    // Back from the output to the last linear layer, through what may follow it: reshapes and
    // element-wise steps with a constant (a bias, or the mean vector the published export takes
    // off). `embed` runs the graph from that layer on, so those steps apply as the graph has them.
    static const std::set<std::string> passed = {"Identity", "Flatten", "Reshape", "Add", "Sub", "Mul", "Div"};
    std::string name = graph_->outputs()[0];
    // For an output made by Sub(x, constant) with x made by Gemm(stats, weights, bias), the first
    // turn moves `name` to x and the second sets `statsInput_` to stats. Sixteen steps bound the
    // walk.
    for (int guard = 0; guard < 16 && statsInput_.empty(); ++guard) {
        const OnnxGraph::Node* producer = nullptr;
        for (const auto& node : graph_->nodes())
            for (const auto& out : node.outputs)
                if (out == name) producer = &node;
        if (!producer) break;
        std::vector<std::string> computed;
        // Constants and omitted optional inputs, which ONNX marks with an empty name, do not
        // count. If more than one computed input remains, branches meet here and there is no
        // single way back.
        for (const auto& in : producer->inputs)
            if (!in.empty() && !graph_->constant(in)) computed.push_back(in);
        if (computed.size() != 1) break;
        if (producer->op == "Gemm" || producer->op == "MatMul") statsInput_ = computed[0];
        else if (passed.count(producer->op)) name = computed[0];
        else break;
    }
    if (pooledInput_.empty() || statsInput_.empty()) fail("нет слоя статистик");
}

EmbeddingNetwork::FeatureMap EmbeddingNetwork::backbone(const std::vector<float>& fbank, std::size_t frames) const {
    Tensor input =
        Tensor::floats({1, int64_t(frames), int64_t(fbank.size() / std::max<std::size_t>(frames, 1))}, fbank);
    auto result = graph_->run({{graph_->inputs()[0], std::move(input)}}, {pooledInput_});
    Tensor& out = result.begin()->second;
    if (out.shape.size() < 3 || out.shape[0] != 1) fail("карта признаков");
    FeatureMap map;
    map.frames = std::size_t(out.shape.back());
    // The last axis is time and the others are flattened into features: a 1 x 256 x 10 x 125
    // output gives 125 frames of 2560 features, one row per feature.
    map.features = std::size_t(out.size()) / map.frames;
    map.values = std::move(out.data);
    return map;
}

std::vector<float> EmbeddingNetwork::embed(const FeatureMap& map, const std::vector<float>& weights) const {
    const std::size_t f = map.features, t = map.frames;
    // The small start value keeps the divisions below defined when all weights are zero; mean and
    // deviation then come out as 0, not NaN.
    double v1 = 1e-8, v2 = 0;
    for (std::size_t k = 0; k < t; ++k) {
        v1 += weights[k];
        v2 += double(weights[k]) * weights[k];
    }
    std::vector<float> stats(2 * f);
    for (std::size_t i = 0; i < f; ++i) {
        const float* row = map.values.data() + i * t;
        double sum = 0;
        for (std::size_t k = 0; k < t; ++k) sum += double(row[k]) * weights[k];
        const double mean = sum / v1;
        double dev = 0;
        for (std::size_t k = 0; k < t; ++k) dev += (row[k] - mean) * (row[k] - mean) * weights[k];
        stats[i] = float(mean);
        // Unbiased weighted deviation: weights 1, 1, 0 give v1 = 2 and v2 = 2, so the divisor is
        // 1, the usual n - 1. Values 2 and 4 under them have mean 3 and deviation 1.41. Clamping
        // keeps a rounding error below zero out of the root.
        stats[f + i] = float(std::sqrt(std::max(0.0, dev / (v1 - v2 / v1 + 1e-8))));
    }
    auto result =
        graph_->run({{statsInput_, Tensor::floats({1, int64_t(2 * f)}, std::move(stats))}}, {graph_->outputs()[0]});
    return std::move(result.begin()->second.data);
}

// Uses neither cut point, so the graph does its own pooling, without speaker weights.
std::vector<float> EmbeddingNetwork::runWhole(const std::vector<float>& fbank, std::size_t frames) const {
    Tensor input =
        Tensor::floats({1, int64_t(frames), int64_t(fbank.size() / std::max<std::size_t>(frames, 1))}, fbank);
    auto result = graph_->run({{graph_->inputs()[0], std::move(input)}}, {graph_->outputs()[0]});
    return std::move(result.begin()->second.data);
}

}  // namespace zelmor::diarization
