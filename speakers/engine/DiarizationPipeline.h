#pragma once

#include "DiarizationEngine.h"
#include "Networks.h"
#include "Plda.h"

#include <memory>
#include <vector>

namespace zelmor::diarization {

class WorkPool;

struct PipelineModels {
    std::shared_ptr<const SegmentationNetwork> segmentation;
    std::shared_ptr<const EmbeddingNetwork> embedding;
    std::shared_ptr<const Plda> plda;  // none: clustering stops after the hierarchical step
};

// Sliding-window segmentation, per-window speaker embeddings, clustering across windows and the
// reconstruction of timed segments. Throws NoSpeechError when nothing is said.
std::vector<DiarizedSegment> diarizeSamples(const std::vector<float>& samples, const DiarizationConfig& config,
                                            const PipelineModels& models, WorkPool& pool);

}  // namespace zelmor::diarization
