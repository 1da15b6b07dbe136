#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelmor {

// How the speaker session creates its engines; both instances get the same values.
struct DiarizationConfig {
    int sampleRate = 16000;
    double windowSeconds = 10.0;
    double stepFraction = 0.2;           // step between windows, as a fraction of the window
    double onset = 0.5;
    double offset = 0.5;
    double minSpeechSeconds = 0.0;
    double minSilenceSeconds = 0.0;
    int embeddingBatchSize = 32;
    bool excludeOverlap = true;          // overlapped speech is left out of embeddings
    double minSegmentForEmbedding = 1.0; // seconds
    double clusteringThreshold = 0.6;
    double vbxFa = 0.3;
    double vbxFb = 0.8;
    int vbxMaxIterations = 20;
    double vbxTolerance = 0.0001;
    double minGapSeconds = 0.1;          // after post-processing
    bool exclusiveSegments = false;
    std::optional<QString> embeddingExport;  // none: embeddings are not written to a file
};

// One stretch of one speaker. Equal labels within one result mean the same speaker.
struct DiarizedSegment {
    QString label;
    std::vector<float> embedding;  // 256 values
    float start = 0;               // seconds from the first sample given; never negative
    float end = 0;                 // never before start
};

class DiarizationError : public std::exception {
public:
    explicit DiarizationError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The audio held no speech: a failure of its own kind.
class NoSpeechError : public DiarizationError {
public:
    NoSpeechError() : DiarizationError("no speech") {}
};

class DiarizationEngine {
public:
    virtual ~DiarizationEngine() = default;
    // Makes the models ready (they may be fetched and compiled on first use). Throws on failure.
    virtual QCoro::Task<void> prepare() = 0;
    // Mono 32-bit float samples at the configured rate. Throws NoSpeechError when nothing is said,
    // DiarizationError (or another std::exception) on other failures.
    virtual QCoro::Task<std::vector<DiarizedSegment>> diarize(std::vector<float> samples) = 0;
};

using DiarizationEngineFactory = std::function<std::unique_ptr<DiarizationEngine>(const DiarizationConfig&)>;

}  // namespace zelmor
