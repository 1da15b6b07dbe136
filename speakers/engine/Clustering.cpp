/*
 * Groups points into clusters by repeated merging, refines such a grouping into soft speaker
 * responsibilities, and matches rows to columns by best total score. The functions share no state
 * and call one another nowhere, but they fit together: the clustering returns labels from 0
 * without gaps, which is the form the refinement needs for its start. Tables are flat and
 * row-major, and their sizes are taken from the arguments unchecked.
 */
#include "Clustering.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace zelmor::diarization {

namespace {

// Left squared because the order of distances is the same without the root; the merge loop takes
// the root once, for the height.
double squaredDistance(const double* a, const double* b, std::size_t dim) {
    double s = 0;
    for (std::size_t i = 0; i < dim; ++i) {
        const double d = a[i] - b[i];
        s += d * d;
    }
    return s;
}

// map holds the new number of each old label, -1 while unseen, and a new label gets the largest
// number so far plus one: {2, 0, 2, 1} becomes {0, 1, 0, 2}. Labels must not be negative, since
// they index map.
std::vector<int> numberByFirstAppearance(const std::vector<int>& labels) {
    std::vector<int> map;
    std::vector<int> out(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const int l = labels[i];
        if (std::size_t(l) >= map.size()) map.resize(std::size_t(l) + 1, -1);
        if (map[l] < 0) map[l] = *std::max_element(map.begin(), map.end()) + 1;
        out[i] = map[l];
    }
    return out;
}

}  // namespace

std::vector<int> centroidLinkageClusters(const std::vector<double>& points, std::size_t count, std::size_t dim,
                                         double threshold) {
    // With no points, count - 1 below would wrap round to a huge size.
    if (count == 0) return {};
    if (count == 1) return {0};

    // Each live cluster keeps its centroid, size and nearest neighbour. Centroid linkage is not
    // monotone, so a merge may bring the new cluster closer to others; those get updated, and the
    // clusters whose neighbour was merged look again.
    std::vector<double> centroid(points.begin(), points.begin() + std::ptrdiff_t(count * dim));
    std::vector<std::size_t> size(count, 1);
    std::vector<bool> alive(count, true);
    std::vector<double> nearestDist(count, std::numeric_limits<double>::infinity());
    std::vector<std::size_t> nearest(count, 0);
    // Scans the live clusters for the closest one; the strict comparison keeps the lowest index on
    // a tie, so results are repeatable.
    auto findNearest = [&](std::size_t i) {
        nearestDist[i] = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < count; ++j) {
            if (j == i || !alive[j]) continue;
            const double d = squaredDistance(&centroid[i * dim], &centroid[j * dim], dim);
            if (d < nearestDist[i]) {
                nearestDist[i] = d;
                nearest[i] = j;
            }
        }
    };
    for (std::size_t i = 0; i < count; ++i) findNearest(i);

    // Tree: nodes 0..count-1 are points; merge k makes node count+k.
    std::vector<std::size_t> left(count - 1), right(count - 1);
    std::vector<double> height(count - 1);
    std::vector<std::size_t> nodeOf(count);
    for (std::size_t i = 0; i < count; ++i) nodeOf[i] = i;

    // Merging goes on until one cluster is left, whatever the threshold; the cut is made
    // afterwards on the finished tree.
    for (std::size_t merge = 0; merge + 1 < count; ++merge) {
        std::size_t a = count;
        for (std::size_t i = 0; i < count; ++i)
            if (alive[i] && (a == count || nearestDist[i] < nearestDist[a])) a = i;
        // b is still live here, because clusters that pointed at a merged one have searched again
        // after that merge.
        const std::size_t b = nearest[a];
        left[merge] = nodeOf[a];
        right[merge] = nodeOf[b];
        // Back to a plain distance, the unit of the threshold.
        height[merge] = std::sqrt(nearestDist[a]);

        // Weighting by size keeps the centroid the mean of all its points: sizes 3 and 1 at 0 and
        // 4 give 1, not 2.
        const double wa = double(size[a]), wb = double(size[b]);
        for (std::size_t k = 0; k < dim; ++k)
            centroid[a * dim + k] = (wa * centroid[a * dim + k] + wb * centroid[b * dim + k]) / (wa + wb);
        // Slot a now stands for the merged cluster under its new tree node, and slot b is retired.
        size[a] += size[b];
        alive[b] = false;
        nodeOf[a] = count + merge;

        for (std::size_t i = 0; i < count; ++i) {
            if (!alive[i] || i == a) continue;
            // Both stored neighbours are out of date: a has moved and b is gone. For the other
            // clusters only a has changed, so one comparison is enough.
            if (nearest[i] == a || nearest[i] == b) {
                findNearest(i);
            } else {
                const double d = squaredDistance(&centroid[i * dim], &centroid[a * dim], dim);
                if (d < nearestDist[i]) {
                    nearestDist[i] = d;
                    nearest[i] = a;
                }
            }
        }
        findNearest(a);
    }

    // A subtree becomes one flat cluster when no merge inside it is higher than the threshold.
    const std::size_t merges = count - 1;
    // Children are made before their parent, so one forward pass suffices. A parent can be lower
    // than its child: with heights 0.9 below and 0.7 above, the parent's highest is 0.9, and a
    // threshold of 0.8 splits it.
    std::vector<double> highest(merges);
    for (std::size_t m = 0; m < merges; ++m) {
        double h = height[m];
        if (left[m] >= count) h = std::max(h, highest[left[m] - count]);
        if (right[m] >= count) h = std::max(h, highest[right[m] - count]);
        highest[m] = h;
    }
    std::vector<int> labels(count, -1);
    int next = 0;
    std::vector<std::pair<std::size_t, int>> stack;  // node, cluster (-1: not yet in one)
    stack.push_back({count + merges - 1, -1});
    while (!stack.empty()) {
        auto [node, cluster] = stack.back();
        stack.pop_back();
        if (node < count) {
            // A point reached without a cluster had no merge above it within the threshold, so it
            // stands alone.
            labels[node] = cluster >= 0 ? cluster : next++;
            continue;
        }
        const std::size_t m = node - count;
        // The topmost subtree that fits takes a number and hands it down to everything below it.
        if (cluster < 0 && highest[m] <= threshold) cluster = next++;
        stack.push_back({right[m], cluster});
        stack.push_back({left[m], cluster});
    }
    // The numbers so far follow the walk through the tree, not the order of the points.
    return numberByFirstAppearance(labels);
}

// Alternates between estimating each speaker's position from the responsibilities and the
// responsibilities from the positions. The number of speakers is fixed by the highest initial
// label; a speaker can fade to a tiny prior but keeps its column. initial must be non-empty with
// no negative label, and phi must not be negative, as its root is taken.
VbxResult vbxRefine(const std::vector<double>& features, std::size_t count, std::size_t dim,
                    const std::vector<double>& phi, const std::vector<int>& initial, const VbxOptions& options) {
    VbxResult result;
    const std::size_t speakers = std::size_t(*std::max_element(initial.begin(), initial.end())) + 1;
    result.speakers = speakers;
    auto& gamma = result.gamma;
    gamma.assign(count * speakers, 0.0);
    // Softmax of the one-hot start, scaled by the smoothing.
    const double on = std::exp(options.initSmoothing);
    // With smoothing 7 and three speakers, the starting speaker gets about 1096.6 / 1098.6 = 0.998
    // and the others 0.0009 each, so points can still move.
    for (std::size_t t = 0; t < count; ++t) {
        const double total = on + double(speakers - 1);
        for (std::size_t s = 0; s < speakers; ++s)
            gamma[t * speakers + s] = (std::size_t(initial[t]) == s ? on : 1.0) / total;
    }
    auto& pi = result.pi;
    pi.assign(speakers, 1.0 / double(speakers));

    // Neither table depends on the responsibilities, so both are computed once. g is the same for
    // every speaker of a point: it cancels out of gamma and counts only in the bound.
    std::vector<double> g(count), rho(count * dim);
    std::vector<double> v(dim);
    for (std::size_t k = 0; k < dim; ++k) v[k] = std::sqrt(phi[k]);
    for (std::size_t t = 0; t < count; ++t) {
        double sq = 0;
        for (std::size_t k = 0; k < dim; ++k) {
            const double x = features[t * dim + k];
            sq += x * x;
            rho[t * dim + k] = x * v[k];
        }
        g[t] = -0.5 * (sq + double(dim) * std::log(2 * M_PI));
    }

    const double ratio = options.fa / options.fb;
    std::vector<double> invL(speakers * dim), alpha(speakers * dim), logp(count * speakers);
    double previous = 0;
    for (int iteration = 0; iteration < options.maxIterations; ++iteration) {
        result.iterations = iteration + 1;
        // Posterior variance invL and mean alpha per speaker and dimension. With fa 0.3 and fb 0.8
        // the ratio is 0.375, so weight 8 and phi 2 give 1 / (1 + 6) = 1/7; a speaker without
        // weight falls back to variance 1 and mean 0.
        for (std::size_t s = 0; s < speakers; ++s) {
            double weight = 0;
            for (std::size_t t = 0; t < count; ++t) weight += gamma[t * speakers + s];
            for (std::size_t k = 0; k < dim; ++k) {
                invL[s * dim + k] = 1.0 / (1.0 + ratio * weight * phi[k]);
                double acc = 0;
                for (std::size_t t = 0; t < count; ++t) acc += gamma[t * speakers + s] * rho[t * dim + k];
                alpha[s * dim + k] = ratio * invL[s * dim + k] * acc;
            }
        }
        double elbo = 0;
        for (std::size_t t = 0; t < count; ++t) {
            double top = -std::numeric_limits<double>::infinity();
            for (std::size_t s = 0; s < speakers; ++s) {
                double dot = 0, penalty = 0;
                for (std::size_t k = 0; k < dim; ++k) {
                    dot += rho[t * dim + k] * alpha[s * dim + k];
                    // Variance plus squared mean is the expected square of the speaker's
                    // coordinate, so uncertain speakers are penalised too.
                    penalty += (invL[s * dim + k] + alpha[s * dim + k] * alpha[s * dim + k]) * phi[k];
                }
                const double lp = options.fa * (dot - 0.5 * penalty + g[t]);
                // The small addend keeps the logarithm finite when a prior has sunk to zero.
                logp[t * speakers + s] = lp + std::log(pi[s] + 1e-8);
                top = std::max(top, logp[t * speakers + s]);
            }
            double sum = 0;
            // Taking out the largest term first keeps the sum from underflowing: logs of -1000 and
            // -1001 become 1 + 0.368, and the result is -999.687.
            for (std::size_t s = 0; s < speakers; ++s) sum += std::exp(logp[t * speakers + s] - top);
            const double lse = top + std::log(sum);
            elbo += lse;
            for (std::size_t s = 0; s < speakers; ++s) gamma[t * speakers + s] = std::exp(logp[t * speakers + s] - lse);
        }
        double total = 0;
        for (std::size_t s = 0; s < speakers; ++s) {
            double p = 0;
            for (std::size_t t = 0; t < count; ++t) p += gamma[t * speakers + s];
            pi[s] = p;
            total += p;
        }
        for (auto& p : pi) p /= total;
        double prior = 0;
        // Zero for a speaker still at variance 1 and mean 0, and negative the further it moves
        // from there, so the bound charges for speakers that are used.
        for (std::size_t i = 0; i < speakers * dim; ++i) prior += std::log(invL[i]) - invL[i] - alpha[i] * alpha[i] + 1;
        elbo += options.fb * 0.5 * prior;
        // The first round has nothing to compare with. A fall in the bound also stops the loop,
        // and the values of this last round are the ones returned.
        if (iteration > 0 && elbo - previous < options.tolerance) break;
        previous = elbo;
    }
    return result;
}

// Tries every combination because taking the best score row by row can lose: for rows {5, 4} and
// {4, 0} that gives 5 + 0, while the best is 4 + 4.
std::vector<int> bestDistinctAssignment(const std::vector<double>& scores, std::size_t rows, std::size_t cols) {
    std::vector<int> best(rows, -1), current(rows, -1);
    if (rows == 0 || cols == 0) return best;
    // Rows are the few speakers of one window, so an exhaustive search is cheap; rows left out
    // only when there are more rows than columns.
    const std::size_t assigned = std::min(rows, cols);
    double bestScore = -std::numeric_limits<double>::infinity();
    std::vector<bool> used(cols, false);
    std::function<void(std::size_t, std::size_t, double)> search = [&](std::size_t row, std::size_t placed,
                                                                       double score) {
        if (placed == assigned) {
            // On equal totals the first assignment found stays.
            if (score > bestScore) {
                bestScore = score;
                best = current;
            }
            return;
        }
        if (rows - row < assigned - placed) return;
        // A row may be skipped only while enough rows remain to fill the places: with 3 rows and 2
        // columns exactly one is left out, and with no more rows than columns none is.
        if (rows - row > assigned - placed) {
            current[row] = -1;
            search(row + 1, placed, score);
        }
        for (std::size_t c = 0; c < cols; ++c) {
            if (used[c]) continue;
            used[c] = true;
            current[row] = int(c);
            search(row + 1, placed + 1, score + scores[row * cols + c]);
            used[c] = false;
        }
        // A full assignment can be reached before the last row, so later rows must read -1 then
        // and not a column from an earlier branch.
        current[row] = -1;
    };
    search(0, 0, 0.0);
    return best;
}

}  // namespace zelmor::diarization
