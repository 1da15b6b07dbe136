#pragma once

#include "OnnxGraph.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace zelmor::diarization {

// The powerset segmentation network: a window of samples in, per-frame log-probabilities of the
// seven classes (nobody, each of three speakers alone, each pair) out.
class SegmentationNetwork {
public:
    static constexpr int classes = 7;
    static constexpr int speakers = 3;

    explicit SegmentationNetwork(std::shared_ptr<const OnnxGraph> graph);  // throws DiarizationError

    // Row-major frames x classes.
    std::vector<float> run(const float* samples, std::size_t count, std::size_t& frames) const;

    // Row-major frames x speakers from `run`'s output: 1 where the frame's most likely class has
    // the speaker, else 0 (the first class wins a tie). The network was trained, and its error
    // rates measured, with its output decoded so.
    static std::vector<float> speakerActivity(const std::vector<float>& logProbs, std::size_t frames);

private:
    std::shared_ptr<const OnnxGraph> graph_;
};

// The speaker-embedding network, split where its statistics pooling begins: the backbone runs once
// per window and each speaker's embedding pools the same feature map under that speaker's weights.
class EmbeddingNetwork {
public:
    explicit EmbeddingNetwork(std::shared_ptr<const OnnxGraph> graph);  // throws DiarizationError

    struct FeatureMap {
        std::vector<float> values;  // features x frames
        std::size_t features = 0;
        std::size_t frames = 0;
    };

    // Filter-bank frames (frames x 80, mean-normalised by the caller) to the backbone's feature map.
    FeatureMap backbone(const std::vector<float>& fbank, std::size_t frames) const;
    // Weighted mean and standard deviation over the map's frames, then the last layer. `weights`
    // has one value per map frame.
    std::vector<float> embed(const FeatureMap& map, const std::vector<float>& weights) const;
    // The whole network as exported, for checks.
    std::vector<float> runWhole(const std::vector<float>& fbank, std::size_t frames) const;

private:
    std::shared_ptr<const OnnxGraph> graph_;
    std::string pooledInput_;  // the tensor the pooling reads
    std::string statsInput_;   // the tensor the last layer reads
};

}  // namespace zelmor::diarization
