#pragma once

#include "DiarizationEngine.h"
#include "DiarizationPipeline.h"
#include "ModelManifest.h"

#include <QString>

#include <memory>

namespace zelmor::diarization {

// The speaker-diarization engine that runs on this computer: a powerset segmentation network, a
// speaker-embedding network, hierarchical clustering and VBx over a PLDA. Its models are fetched
// into its own cache on first use.
class OnDeviceDiarizationEngine : public DiarizationEngine {
public:
    explicit OnDeviceDiarizationEngine(const DiarizationConfig& config);
    // With another cache folder and manifest (tests, benchmarks).
    OnDeviceDiarizationEngine(const DiarizationConfig& config, QString cacheFolder, std::vector<ModelEntry> manifest);

    QCoro::Task<void> prepare() override;
    QCoro::Task<std::vector<DiarizedSegment>> diarize(std::vector<float> samples) override;

    // Builds the models from verified file bytes by file name. Throws DiarizationError.
    static PipelineModels loadModels(const std::map<QString, QByteArray>& files);

private:
    DiarizationConfig config_;
    QString cacheFolder_;
    std::vector<ModelEntry> manifest_;
    std::shared_ptr<const PipelineModels> models_;
};

// A factory for the speaker session.
std::unique_ptr<DiarizationEngine> makeDiarizationEngine(const DiarizationConfig& config);

}  // namespace zelmor::diarization
