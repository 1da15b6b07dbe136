/*
 * Holds the compiled-in list of model files that `ModelCache` can fetch and check. An entry joins
 * a cache file name to its sources, with a size and hash for each, and ends with the flag that
 * makes it optional. Changing a file's address to different bytes means changing its size and hash
 * too, or the download is rejected.
 */
#include "ModelManifest.h"

namespace zelmor::diarization {

// Segmentation and embedding are required; the last two entries are optional, so failing to fetch
// them is logged by `prepare` and does not stop it.
const std::vector<ModelEntry>& builtinManifest() {
    // Addresses are pinned to a revision where the host allows it; the hashes pin the bytes.
    static const std::vector<ModelEntry> manifest = {
        {models::segmentation,
         {{"https://huggingface.co/csukuangfj/sherpa-onnx-pyannote-segmentation-3-0/resolve/"
           "9403a6902bb58e3d5ae8c7e77c3422de279db2e0/model.onnx",
           5992913, "220ad67ca923bef2fa91f2390c786097bf305bceb5e261d4af67b38e938e1079"}},
         false},
        {models::embedding,
         {{"https://huggingface.co/Wespeaker/wespeaker-voxceleb-resnet34-LM/resolve/"
           "f0c48c298fd835726c27956a5d617bad7115627e/voxceleb_resnet34_LM.onnx",
           26530309, "7bb2f06e9df17cdf1ef14ee8a15ab08ed28e8d0ef5054ee135741560df2ec068"},
          // The same weights with metadata added, hence its own hash.
          {"https://github.com/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/"
           "wespeaker_en_voxceleb_resnet34_LM.onnx",
           26530550, "e9848563da86f263117134dfd7ad63c92355b37de492b55e325400c9d9c39012"}},
         false},
        {models::xvecTransform,
         {{"https://huggingface.co/BUT-FIT/diarizen-wavlm-large-s80-md/resolve/main/plda/xvec_transform.npz", 134376,
           "325f1ce8e48f7e55e9c8aa47e05d2766b7c48c4b25b8de8dd751e7a4cc5fbe8f"}},
         true},
        {models::plda,
         {{"https://huggingface.co/BUT-FIT/diarizen-wavlm-large-s80-md/resolve/main/plda/plda.npz", 133852,
           "9b77bcd840692710dd3496f62ecfeed8d8e5f002fd991b785079b244eab7d255"}},
         true},
    };
    // The static list is built once, on the first call, and the reference stays valid until the
    // program exits.
    return manifest;
}

}  // namespace zelmor::diarization
