/*
 * Turns a buffer of audio samples into labelled speaker segments sorted by start time. The audio
 * is cut into fixed-length windows, and processWindow, run on a pool, finds each window's local
 * speakers and an embedding for those with enough speech. diarizeSamples then clusters the
 * embeddings of all windows into centroids, matches local speakers to them, and sums the windows
 * on one frame grid from which segments are read. The clustering stage holds pointers into the
 * window results, so these must stay in place until it is done. NoSpeechError is thrown for empty
 * input, when nothing could be embedded, or when no segment survives the length limits.
 */
#include "DiarizationPipeline.h"

#include "Clustering.h"
#include "Fbank.h"
#include "WorkPool.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <cmath>
#include <limits>
#include <optional>

namespace zelmor::diarization {

namespace {

// Frame geometry of the segmentation network family (SincNet front end): one output frame every
// 270 samples, each seeing 991 samples.
constexpr double frameStepSamples = 270.0;
constexpr double frameSpanSamples = 991.0;

// Speaker numbers are local to one window: the same voice may be 0 here and 2 in the next window,
// and only the later cluster assignment links them. An entry of `active` is found at t * speakers
// + s.
struct WindowResult {
    std::size_t frames = 0;
    std::vector<uint8_t> active;  // frames x speakers
    struct Speaker {
        bool active = false;
        // Whether this embedding may shape the clusters. An untrainable speaker can still be
        // assigned to one.
        bool trainable = false;
        std::vector<float> embedding;  // empty: too little speech to embed
    };
    Speaker speakers[SegmentationNetwork::speakers];
};

// Drops runs of `value` shorter than `minFrames` by flipping them.
void removeShortRuns(std::vector<uint8_t>& column, std::size_t stride, std::size_t offset, std::size_t frames,
                     uint8_t value, std::size_t minFrames) {
    if (minFrames == 0) return;
    std::size_t t = 0;
    while (t < frames) {
        if (column[t * stride + offset] != value) {
            ++t;
            continue;
        }
        std::size_t end = t;
        while (end < frames && column[end * stride + offset] == value) ++end;
        // Silence at the window's edges is not a gap between two stretches of speech.
        const bool inner = value == 1 || (t > 0 && end < frames);
        // With minFrames 3, speech 0 1 1 0 becomes 0 0 0 0, and speech is dropped at the window's
        // edges too. The value at `end` already differs from `value`, so the scan can go on from
        // there after a flip.
        if (end - t < minFrames && inner)
            for (std::size_t k = t; k < end; ++k) column[k * stride + offset] = uint8_t(1 - value);
        t = end;
    }
}

// Segments one window, then embeds each active speaker from a feature map they all share.
// `samples` must hold windowSamples values.
WindowResult processWindow(const float* samples, std::size_t windowSamples, const DiarizationConfig& config,
                           const PipelineModels& models) {
    constexpr int speakers = SegmentationNetwork::speakers;
    WindowResult result;
    const auto logProbs = models.segmentation->run(samples, windowSamples, result.frames);
    const std::size_t frames = result.frames;
    result.active.assign(frames * speakers, 0);

    // Per-speaker activity from the powerset, then hysteresis between onset and offset.
    const auto activity = SegmentationNetwork::speakerActivity(logProbs, frames);
    for (int s = 0; s < speakers; ++s) {
        bool on = false;
        for (std::size_t t = 0; t < frames; ++t) {
            const float p = activity[t * speakers + s];
            // With onset 0.6 and offset 0.4, the probabilities 0.5, 0.7, 0.5, 0.3 give 0, 1, 1, 0:
            // the same 0.5 keeps speech going but can't start it.
            on = on ? p >= config.offset : p > config.onset;
            result.active[t * speakers + s] = on ? 1 : 0;
        }
        // At a sampleRate of 16000 a frame lasts 270 / 16000 = 0.016875 s, so a 0.1 s minimum
        // becomes 6 frames.
        const double frameSeconds = frameStepSamples / config.sampleRate;
        // Short speech goes before short silence is filled. The other way round, two brief blips
        // with a small gap would merge and pass as real speech.
        removeShortRuns(result.active, speakers, std::size_t(s), frames, 1,
                        std::size_t(std::lround(config.minSpeechSeconds / frameSeconds)));
        removeShortRuns(result.active, speakers, std::size_t(s), frames, 0,
                        std::size_t(std::lround(config.minSilenceSeconds / frameSeconds)));
    }

    bool any = false;
    for (int s = 0; s < speakers; ++s) {
        for (std::size_t t = 0; t < frames && !result.speakers[s].active; ++t)
            result.speakers[s].active = result.active[t * speakers + s] != 0;
        any = any || result.speakers[s].active;
    }
    // A silent window skips the costlier embedding work. Its speakers stay inactive, so they get
    // no cluster later.
    if (!any) return result;

    // One per thread, because windows are processed in parallel; it is reused from window to
    // window.
    static thread_local Fbank fbank;
    auto features = fbank.compute(samples, windowSamples);
    const std::size_t featureFrames = Fbank::frameCount(windowSamples);
    // Centres each bin on its mean over the window, so an offset that is constant through the
    // window drops out. The max() avoids dividing by zero when there are no feature frames.
    for (int b = 0; b < Fbank::bins; ++b) {
        double mean = 0;
        for (std::size_t t = 0; t < featureFrames; ++t) mean += features[t * Fbank::bins + b];
        mean /= double(std::max<std::size_t>(featureFrames, 1));
        for (std::size_t t = 0; t < featureFrames; ++t) features[t * Fbank::bins + b] -= float(mean);
    }
    // The backbone runs once per window; speakers differ only in the frame weights given to
    // embed().
    const auto map = models.embedding->backbone(features, featureFrames);
    const double frameSeconds = frameStepSamples / config.sampleRate;

    for (int s = 0; s < speakers; ++s) {
        if (!result.speakers[s].active) continue;
        std::vector<uint8_t> full(frames), clean(frames);
        std::size_t fullCount = 0, cleanCount = 0;
        for (std::size_t t = 0; t < frames; ++t) {
            int others = 0;
            for (int o = 0; o < speakers; ++o) others += o != s && result.active[t * speakers + o];
            full[t] = result.active[t * speakers + s];
            clean[t] = full[t] && others == 0;
            fullCount += full[t];
            cleanCount += clean[t];
        }
        // Overlapped frames stay out unless too little clean speech is left.
        const bool useClean =
            config.excludeOverlap && double(cleanCount) * frameSeconds >= config.minSegmentForEmbedding;
        const auto& mask = useClean ? clean : full;
        const std::size_t maskCount = useClean ? cleanCount : fullCount;
        // Judged on the mask actually used, so a speaker who fell back to overlapped speech can
        // still be trainable if the full mask is long enough.
        result.speakers[s].trainable = double(maskCount) * frameSeconds >= config.minSegmentForEmbedding;

        std::vector<float> weights(map.frames);
        std::size_t used = 0;
        for (std::size_t k = 0; k < map.frames; ++k) {
            // Stretches the mask to the map's frame rate: with 100 mask frames and 25 map frames,
            // k = 24 reads mask frame 96. An active speaker implies frames > 0, so frames - 1
            // can't wrap.
            weights[k] = float(mask[std::min(frames - 1, k * frames / map.frames)]);
            used += weights[k] > 0;
        }
        if (used >= 2) result.speakers[s].embedding = models.embedding->embed(map, weights);
        else result.speakers[s].trainable = false;
    }
    return result;
}

// Packs the rows into one row-major block, each scaled to unit length; an all-zero row stays zero.
// The rows must share the first one's size.
std::vector<double> normalisedRows(const std::vector<const std::vector<float>*>& rows) {
    const std::size_t dim = rows.empty() ? 0 : rows[0]->size();
    std::vector<double> out(rows.size() * dim);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        double norm = 0;
        for (float v : *rows[r]) norm += double(v) * v;
        norm = std::sqrt(norm);
        for (std::size_t k = 0; k < dim; ++k) out[r * dim + k] = norm > 0 ? (*rows[r])[k] / norm : 0.0;
    }
    return out;
}

}  // namespace

std::vector<DiarizedSegment> diarizeSamples(const std::vector<float>& samples, const DiarizationConfig& config,
                                            const PipelineModels& models, WorkPool& pool) {
    constexpr int speakers = SegmentationNetwork::speakers;
    const std::size_t total = samples.size();
    if (total == 0) throw NoSpeechError();
    const std::size_t window = std::size_t(std::lround(config.windowSeconds * config.sampleRate));
    // At least one sample, or the loop over window starts would never advance.
    const std::size_t step = std::max<std::size_t>(
        1, std::size_t(std::lround(config.windowSeconds * config.stepFraction * config.sampleRate)));

    // Window starts; the last window may run past the end and is padded with silence.
    std::vector<std::size_t> starts;
    // With window 10, step 4 and total 15 the starts are 0, 4 and 8, the last window holding 7
    // samples and 3 zeros. Audio shorter than a window gives the single start 0.
    for (std::size_t start = 0;; start += step) {
        starts.push_back(start);
        if (start + window >= total) break;
    }

    std::vector<WindowResult> windows(starts.size());
    // Each task writes only its own, already allocated slot, so no lock is needed. Everything
    // below relies on run() returning after all tasks have finished.
    pool.run(starts.size(), [&](std::size_t i) {
        const std::size_t start = starts[i];
        if (start + window <= total) {
            windows[i] = processWindow(samples.data() + start, window, config, models);
        } else {
            std::vector<float> padded(window, 0.0f);
            std::copy(samples.begin() + std::ptrdiff_t(start), samples.end(), padded.begin());
            windows[i] = processWindow(padded.data(), window, config, models);
        }
    });

    // Embeddings to cluster: enough clean speech in one window.
    struct Ref {
        std::size_t window;
        int speaker;
    };
    std::vector<Ref> train;
    // These point into `windows`, which must not be resized or moved from while they are in use.
    std::vector<const std::vector<float>*> trainRows, allRows;
    for (std::size_t w = 0; w < windows.size(); ++w)
        for (int s = 0; s < speakers; ++s) {
            const auto& sp = windows[w].speakers[s];
            if (!sp.embedding.empty()) {
                allRows.push_back(&sp.embedding);
                if (sp.trainable) {
                    train.push_back({w, s});
                    trainRows.push_back(&sp.embedding);
                }
            }
        }
    if (allRows.empty()) throw NoSpeechError();

    const std::size_t dim = allRows[0]->size();
    std::vector<std::vector<double>> centroids;
    // Adds the weighted mean of the raw rows as a new centroid: values 2 and 6 with weights 1 and
    // 3 give 20 / 4 = 5. If no weight is positive nothing is added, so centroid numbers need not
    // match cluster numbers.
    auto addCentroid = [&](const std::vector<double>& weights, const std::vector<const std::vector<float>*>& rows) {
        std::vector<double> c(dim, 0.0);
        double sum = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (weights[r] <= 0) continue;
            sum += weights[r];
            for (std::size_t k = 0; k < dim; ++k) c[k] += weights[r] * (*rows[r])[k];
        }
        if (sum > 0) {
            for (auto& v : c) v /= sum;
            centroids.push_back(std::move(c));
        }
    };
    // One embedding or none leaves nothing to compare, so all embeddings, trainable or not, are
    // averaged into a single cluster.
    if (trainRows.size() < 2) {
        addCentroid(std::vector<double>(allRows.size(), 1.0), allRows);
    } else {
        // Unit-length rows serve only to find the clusters; the centroids are averaged from the
        // raw rows.
        const auto normed = normalisedRows(trainRows);
        const auto ahc = centroidLinkageClusters(normed, trainRows.size(), dim, config.clusteringThreshold);
        const std::size_t clusters = std::size_t(*std::max_element(ahc.begin(), ahc.end())) + 1;
        // The refinement starts from the `ahc` labels and needs a PLDA model that fits the
        // embedding size. Otherwise those labels are used as they are.
        if (models.plda && models.plda->inputDimension() == dim) {
            std::vector<float> flat;
            flat.reserve(trainRows.size() * dim);
            for (const auto* row : trainRows) flat.insert(flat.end(), row->begin(), row->end());
            const auto features = models.plda->transform(flat.data(), trainRows.size());
            const auto vbx = vbxRefine(features, trainRows.size(), models.plda->dimension(), models.plda->phi(), ahc,
                                       {config.vbxFa, config.vbxFb, config.vbxMaxIterations, config.vbxTolerance, 7.0});
            for (std::size_t s = 0; s < vbx.speakers; ++s) {
                // Speakers left with almost no weight yield no centroid, which is how refinement
                // can lower the speaker count.
                if (vbx.pi[s] <= 1e-7) continue;
                std::vector<double> weights(trainRows.size());
                // Soft membership: one embedding can contribute to several centroids, unlike the 1
                // or 0 weights of the other branch.
                for (std::size_t t = 0; t < trainRows.size(); ++t) weights[t] = vbx.gamma[t * vbx.speakers + s];
                addCentroid(weights, trainRows);
            }
        } else {
            for (std::size_t k = 0; k < clusters; ++k) {
                std::vector<double> weights(trainRows.size());
                for (std::size_t t = 0; t < trainRows.size(); ++t) weights[t] = ahc[t] == int(k) ? 1.0 : 0.0;
                addCentroid(weights, trainRows);
            }
        }
    }
    const std::size_t clusterCount = centroids.size();
    std::vector<double> centroidNorm(clusterCount);
    for (std::size_t k = 0; k < clusterCount; ++k) {
        double n = 0;
        for (double v : centroids[k]) n += v * v;
        centroidNorm[k] = std::sqrt(n);
    }

    // Each window's speakers go to distinct clusters, by cosine similarity to the centroids.
    std::vector<std::array<int, speakers>> assigned(windows.size());
    for (std::size_t w = 0; w < windows.size(); ++w) {
        assigned[w].fill(-1);
        std::vector<int> rows;
        for (int s = 0; s < speakers; ++s)
            if (windows[w].speakers[s].active) rows.push_back(s);
        // Real scores are 1 + cosine, so about 0 to 2. Rows without an embedding stay at -1 for
        // every cluster and so express no preference.
        std::vector<double> scores(rows.size() * clusterCount, -1.0);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto& e = windows[w].speakers[rows[r]].embedding;
            if (e.empty()) continue;  // no embedding: takes whatever cluster is left
            double en = 0;
            for (float v : e) en += double(v) * v;
            en = std::sqrt(en);
            for (std::size_t k = 0; k < clusterCount; ++k) {
                double dot = 0;
                for (std::size_t d = 0; d < dim; ++d) dot += double(e[d]) * centroids[k][d];
                scores[r * clusterCount + k] = 1.0 + dot / std::max(en * centroidNorm[k], 1e-12);
            }
        }
        const auto choice = bestDistinctAssignment(scores, rows.size(), clusterCount);
        // `choice` follows the compacted list of active speakers, so it is mapped back to window
        // speaker numbers. Negative entries mean no cluster and are skipped below.
        for (std::size_t r = 0; r < rows.size(); ++r) assigned[w][std::size_t(rows[r])] = choice[r];
    }

    // Back onto one frame grid: how many speak at each frame (averaged over windows) and how
    // strongly each cluster is active there (summed).
    const std::size_t windowFrames = windows[0].frames;
    // A start at sample 16000 lands on frame 59 (16000 / 270 = 59.26).
    const auto offsetOf = [&](std::size_t w) { return std::size_t(std::lround(double(starts[w]) / frameStepSamples)); };
    const std::size_t audioFrames = std::size_t(std::ceil(double(total) / frameStepSamples));
    // The padded last window can reach beyond the audio, so the grid may be longer than
    // audioFrames. Those extra frames are filled but not read.
    const std::size_t gridFrames = std::max(audioFrames, offsetOf(windows.size() - 1) + windowFrames);
    std::vector<float> countSum(gridFrames, 0.0f), countWeight(gridFrames, 0.0f);
    std::vector<float> activation(gridFrames * clusterCount, 0.0f);
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const auto& win = windows[w];
        const std::size_t offset = offsetOf(w);
        for (std::size_t t = 0; t < win.frames && offset + t < gridFrames; ++t) {
            int count = 0;
            for (int s = 0; s < speakers; ++s) {
                if (!win.active[t * speakers + s]) continue;
                // Counted even without a cluster: the number of voices and the question of whose
                // they are get settled separately.
                ++count;
                if (assigned[w][s] >= 0) {
                    float& a = activation[(offset + t) * clusterCount + std::size_t(assigned[w][s])];
                    a = std::max(a, 0.0f) + 1.0f;
                }
            }
            countSum[offset + t] += float(count);
            countWeight[offset + t] += 1.0f;
        }
    }
    std::vector<uint8_t> speaking(audioFrames * clusterCount, 0);
    std::vector<std::size_t> order(clusterCount);
    for (std::size_t t = 0; t < audioFrames; ++t) {
        // Windows reporting 2, 1 and 1 speakers average 1.33 and give 1; 2 and 1 average 1.5 and
        // give 2, since lround rounds halves up here.
        int count = countWeight[t] > 0 ? int(std::lround(countSum[t] / countWeight[t])) : 0;
        if (config.exclusiveSegments) count = std::min(count, 1);
        // The order is reset for each frame and the sort is stable, so ties go to the lower
        // cluster number, whatever the previous frame held.
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return activation[t * clusterCount + a] > activation[t * clusterCount + b];
        });
        // Marks the `count` strongest clusters, but never one without activation: a count of 2
        // with one active cluster marks just that one.
        for (int i = 0; i < count && std::size_t(i) < clusterCount; ++i)
            if (activation[t * clusterCount + order[std::size_t(i)]] > 0)
                speaking[t * clusterCount + order[std::size_t(i)]] = 1;
    }

    // Timed segments per cluster; short gaps within one speaker are closed.
    const double duration = double(total) / config.sampleRate;
    // Time of a frame's centre, capped at the audio's end. At 16000 Hz frame 10 gives (2700 +
    // 495.5) / 16000, about 0.2 s.
    const auto frameTime = [&](std::size_t t) {
        return std::min(duration, (double(t) * frameStepSamples + frameSpanSamples / 2) / config.sampleRate);
    };
    struct Span {
        std::size_t cluster;
        double start, end;
    };
    std::vector<Span> spans;
    for (std::size_t k = 0; k < clusterCount; ++k) {
        std::vector<Span> mine;
        std::size_t t = 0;
        while (t < audioFrames) {
            if (!speaking[t * clusterCount + k]) {
                ++t;
                continue;
            }
            std::size_t end = t;
            while (end < audioFrames && speaking[end * clusterCount + k]) ++end;
            // Frame centres would cut off the audio's first and last moments, so runs touching
            // either end are stretched to 0 or to the full duration.
            const double s = t == 0 ? 0.0 : frameTime(t);
            const double e = end >= audioFrames ? duration : frameTime(end);
            // With a minGapSeconds of 0.5, spans 1.0-2.0 and 2.3-3.0 become 1.0-3.0.
            if (!mine.empty() && s - mine.back().end < config.minGapSeconds) mine.back().end = e;
            else mine.push_back({k, s, e});
            t = end;
        }
        // The length test comes after merging, so pieces too short alone can survive together. The
        // second condition drops empty spans even when the minimum is 0.
        for (const auto& m : mine)
            if (m.end - m.start >= config.minSpeechSeconds && m.end > m.start) spans.push_back(m);
    }
    if (spans.empty()) throw NoSpeechError();
    // Must precede labelling, which numbers clusters in the order met. If cluster 2 speaks first
    // and cluster 0 next, they become SPEAKER_00 and SPEAKER_01.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });

    // Labels by first appearance; each segment carries its cluster's normalised centroid.
    std::vector<int> labelOf(clusterCount, -1);
    int nextLabel = 0;
    std::vector<DiarizedSegment> segments;
    for (const auto& span : spans) {
        if (labelOf[span.cluster] < 0) labelOf[span.cluster] = nextLabel++;
        DiarizedSegment segment;
        segment.label = QStringLiteral("SPEAKER_%1").arg(labelOf[span.cluster], 2, 10, QLatin1Char('0'));
        segment.embedding.resize(dim);
        for (std::size_t d = 0; d < dim; ++d)
            segment.embedding[d] = float(centroids[span.cluster][d] / std::max(centroidNorm[span.cluster], 1e-12));
        segment.start = float(std::max(0.0, span.start));
        segment.end = std::max(segment.start, float(span.end));
        segments.push_back(std::move(segment));
    }
    return segments;
}

}  // namespace zelmor::diarization
