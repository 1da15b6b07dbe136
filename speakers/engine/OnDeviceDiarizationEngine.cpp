#include "OnDeviceDiarizationEngine.h"

#include "Background.h"
#include "Convolution.h"
#include "ModelCache.h"
#include "OnnxGraph.h"
#include "SpeakersLog.h"
#include "WorkPool.h"


#include <cblas.h>
#include <malloc.h>

#include <mutex>

namespace zelmor::diarization {

namespace {

// Both engine instances of a session share one loaded copy of the models.
std::mutex loadedMutex;
std::map<QString, std::weak_ptr<const PipelineModels>> loadedModels;

// When nobody uses the models any more (a call's recognizer or a transcription is over), the next
// user builds them again: they go, with the scratch the pool's threads kept for the next window,
// and the allocator is asked to return what the networks' work freed, which it would otherwise
// keep for this process (a call's live recognition left well over 100 MB behind).
void release(const PipelineModels* models) {
    delete models;
    WorkPool::shared().onEachThread(releaseConvolutionScratch);
    ::malloc_trim(0);
}

}  // namespace

OnDeviceDiarizationEngine::OnDeviceDiarizationEngine(const DiarizationConfig& config)
    : OnDeviceDiarizationEngine(config, ModelCache::defaultFolder(), builtinManifest()) {}

OnDeviceDiarizationEngine::OnDeviceDiarizationEngine(const DiarizationConfig& config, QString cacheFolder,
                                                     std::vector<ModelEntry> manifest)
    : config_(config), cacheFolder_(std::move(cacheFolder)), manifest_(std::move(manifest)) {
    // The pool gives each window its own thread; BLAS must not start threads of its own on top.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

PipelineModels OnDeviceDiarizationEngine::loadModels(const std::map<QString, QByteArray>& files) {
    PipelineModels models;
    models.segmentation = std::make_shared<SegmentationNetwork>(OnnxGraph::load(files.at(models::segmentation)));
    models.embedding = std::make_shared<EmbeddingNetwork>(OnnxGraph::load(files.at(models::embedding)));
    const auto xvec = files.find(models::xvecTransform);
    const auto plda = files.find(models::plda);
    if (xvec != files.end() && plda != files.end())
        models.plda = std::make_shared<Plda>(Plda::fromArchives(xvec->second, plda->second));
    else logLine(speakersLog(), QStringLiteral("диаризация: нет PLDA, голоса группируются без уточнения VBx"));
    return models;
}

QCoro::Task<void> OnDeviceDiarizationEngine::prepare() {
    if (models_) co_return;
    {
        std::lock_guard lock(loadedMutex);
        if (auto shared = loadedModels[cacheFolder_].lock()) {
            models_ = shared;
            co_return;
        }
    }
    ModelCache cache(cacheFolder_, manifest_);
    auto files = co_await cache.prepare();
    // Parsing tens of megabytes of weights stays off the caller's thread.
    QCoro::Task<std::shared_ptr<const PipelineModels>> loading = inBackground([files = std::move(files)] {
        return std::shared_ptr<const PipelineModels>(new PipelineModels(loadModels(files)), &release);
    });
    std::shared_ptr<const PipelineModels> models = co_await std::move(loading);
    std::lock_guard lock(loadedMutex);
    if (auto shared = loadedModels[cacheFolder_].lock()) models_ = shared;
    else loadedModels[cacheFolder_] = models_ = models;
}

QCoro::Task<std::vector<DiarizedSegment>> OnDeviceDiarizationEngine::diarize(std::vector<float> samples) {
    if (!models_) throw DiarizationError("Модель голосов не подготовлена.");
    QCoro::Task<std::vector<DiarizedSegment>> diarizing =
        inBackground([models = models_, config = config_, samples = std::move(samples)] {
            return diarizeSamples(samples, config, *models, WorkPool::shared());
        });
    std::vector<DiarizedSegment> segments = co_await std::move(diarizing);
    co_return segments;
}

std::unique_ptr<DiarizationEngine> makeDiarizationEngine(const DiarizationConfig& config) {
    return std::make_unique<OnDeviceDiarizationEngine>(config);
}

}  // namespace zelmor::diarization
