#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace zelmor::diarization {

// One place a model file can be fetched from, with the exact bytes expected there.
struct ModelSource {
    QString url;
    qint64 size = 0;
    QByteArray sha256;  // lower-case hex
};

// A file the engine needs, stored in the cache under `fileName`. Any source's bytes are accepted.
struct ModelEntry {
    QString fileName;
    std::vector<ModelSource> sources;  // primary first, then mirrors
    bool optional = false;             // the engine can work without it
};

namespace models {
inline constexpr const char* segmentation = "segmentation.onnx";
inline constexpr const char* embedding = "embedding.onnx";
inline constexpr const char* xvecTransform = "xvec_transform.npz";
inline constexpr const char* plda = "plda.npz";
}  // namespace models

// The files the engine uses, compiled in.
const std::vector<ModelEntry>& builtinManifest();

}  // namespace zelmor::diarization
