#pragma once

#include <cstddef>
#include <vector>

namespace zelmor::diarization {

// Hierarchical clustering with centroid linkage on Euclidean distance, cut where the subtree's
// highest merge exceeds `threshold`. `points` is count x dim, row-major. Memory stays O(count·dim).
// Returns a cluster index per point, 0 based, numbered by first appearance.
std::vector<int> centroidLinkageClusters(const std::vector<double>& points, std::size_t count, std::size_t dim,
                                         double threshold);

struct VbxOptions {
    double fa = 0.3;
    double fb = 0.8;
    int maxIterations = 20;
    double tolerance = 1e-4;
    double initSmoothing = 7.0;  // how firmly the starting clusters hold
};

struct VbxResult {
    std::size_t speakers = 0;
    std::vector<double> gamma;  // count x speakers responsibilities
    std::vector<double> pi;     // speaker priors
    int iterations = 0;
};

// Variational Bayes refinement of an initial clustering of PLDA features (count x dim) with the
// diagonal speaker covariance `phi`.
VbxResult vbxRefine(const std::vector<double>& features, std::size_t count, std::size_t dim,
                    const std::vector<double>& phi, const std::vector<int>& initial, const VbxOptions& options);

// For a rows x cols score table, the assignment of rows to distinct columns with the largest total;
// when rows exceed columns, the rows left over get -1.
std::vector<int> bestDistinctAssignment(const std::vector<double>& scores, std::size_t rows, std::size_t cols);

}  // namespace zelmor::diarization
