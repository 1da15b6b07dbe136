/*
 * Checks the clustering steps against stored reference arrays: centroid linkage, the PLDA
 * transform and the VBx refinement, and also checks the row-to-column assignment on small
 * hand-written score tables. Every reference-based step takes its input from the archive, not from
 * the step before it, so VBx starts from the stored features and labels and a broken linkage or
 * transform does not fail its test too. Labels must match exactly, while computed numbers get a
 * small tolerance.
 */
#include "Clustering.h"
#include "DiarizationEngine.h"
#include "NpyArchive.h"
#include "Plda.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelmor;
using namespace zelmor::diarization;

namespace {

QByteArray data(const char* name)
{
    return test::readFile(test::sourceDir() + QStringLiteral("/tests/diarization/data/") + QLatin1String(name));
}

// Scales each row to unit Euclidean length, so {3, 4} with dim 2 becomes {0.6, 0.8}. The squared
// sum is finished before any element is divided. A row of zeros would divide by zero and turn into
// NaN.
std::vector<double> normalised(const std::vector<double>& rows, std::size_t dim)
{
    std::vector<double> out(rows);
    for (std::size_t r = 0; r * dim < out.size(); ++r) {
        double n = 0;
        for (std::size_t k = 0; k < dim; ++k)
            n += out[r * dim + k] * out[r * dim + k];
        for (std::size_t k = 0; k < dim; ++k)
            out[r * dim + k] /= std::sqrt(n);
    }
    return out;
}

std::vector<int> asLabels(const NpyArray& array)
{
    return std::vector<int>(array.values.begin(), array.values.end());
}

// The references were computed with scipy's centroid linkage and a numpy VBx (make_fixtures.py).
struct Reference {
    // Each Reference reads and parses the archive again, so tests share no state. A name absent
    // from it makes at() throw instead of yielding an empty array.
    std::map<QString, NpyArray> arrays = readNpz(data("clustering.npz"));
    const NpyArray& operator[](const char* name) const { return arrays.at(QString::fromLatin1(name)); }
};

}  // namespace

TEST(Clustering, CentroidLinkageMatchesScipyAtEachThreshold)
{
    const Reference ref;
    const auto& embeddings = ref["embeddings"];
    const std::size_t count = std::size_t(embeddings.shape[0]), dim = std::size_t(embeddings.shape[1]);
    const auto points = normalised(embeddings.values, dim);
    for (const char* threshold : {"0.3", "0.6", "0.9", "1.4"}) {
        SCOPED_TRACE(threshold);
        const auto labels = centroidLinkageClusters(points, count, dim, QByteArray(threshold).toDouble());
        // The threshold's text is both parsed as the number and appended to the key, "0.3" giving
        // "ahc_0.3", so its spelling must match the archive. Equality also demands the same label
        // numbering, not just the same grouping.
        EXPECT_EQ(labels, asLabels(ref[QByteArray(QByteArray("ahc_") + threshold).constData()]));
    }
    EXPECT_EQ(centroidLinkageClusters({}, 0, dim, 0.6), std::vector<int>{});
    EXPECT_EQ(centroidLinkageClusters(std::vector<double>(dim, 1.0), 1, dim, 0.6), std::vector<int>{0});
}

TEST(Clustering, PldaTransformMatchesReference)
{
    const Reference ref;
    const Plda plda = Plda::fromArchives(data("xvec_transform.npz"), data("plda.npz"));
    const auto& embeddings = ref["embeddings"];
    const auto& fea = ref["fea"];
    const auto& phi = ref["phi"];
    const std::size_t count = std::size_t(embeddings.shape[0]);
    ASSERT_EQ(plda.dimension(), std::size_t(fea.shape[1]));
    // The absolute part of the tolerance keeps the bound above zero when a reference value is zero
    // or tiny.
    for (std::size_t k = 0; k < plda.dimension(); ++k)
        EXPECT_NEAR(plda.phi()[k], phi.values[k], 1e-8 * std::abs(phi.values[k]) + 1e-10);

    std::vector<float> input(embeddings.values.begin(), embeddings.values.end());
    const auto out = plda.transform(input.data(), count);
    // Each eigenvector is defined up to its sign; VBx does not depend on it.
    const std::size_t dim = plda.dimension();
    for (std::size_t k = 0; k < dim; ++k) {
        // The sign is chosen from the first row and held for the whole column, so a flip between
        // rows still fails.
        const double sign = out[k] * fea.values[k] < 0 ? -1.0 : 1.0;
        for (std::size_t t = 0; t < count; ++t)
            EXPECT_NEAR(sign * out[t * dim + k], fea.values[t * dim + k], 1e-6) << t << "," << k;
    }
}

TEST(Clustering, VbxMatchesReference)
{
    const Reference ref;
    const auto& fea = ref["fea"];
    const std::size_t count = std::size_t(fea.shape[0]), dim = std::size_t(fea.shape[1]);
    const auto result = vbxRefine(fea.values, count, dim, ref["phi"].values, asLabels(ref["ahc_0.3"]),
                                  {0.3, 0.8, 20, 1e-4, 7.0});
    const auto& gamma = ref["gamma"];
    const auto& pi = ref["pi"];
    // Stops here on a different speaker count, since the loops below index the reference arrays by
    // the result's own sizes.
    ASSERT_EQ(result.speakers, std::size_t(gamma.shape[1]));
    for (std::size_t i = 0; i < result.gamma.size(); ++i)
        EXPECT_NEAR(result.gamma[i], gamma.values[i], 1e-6);
    for (std::size_t s = 0; s < result.speakers; ++s)
        EXPECT_NEAR(result.pi[s], pi.values[s], 1e-6);
}

TEST(Clustering, BadPldaArchivesAreRejected)
{
    EXPECT_THROW(Plda::fromArchives(QByteArray("not a zip"), data("plda.npz")), DiarizationError);
    // Archives swapped: the expected arrays are missing.
    EXPECT_THROW(Plda::fromArchives(data("plda.npz"), data("xvec_transform.npz")), DiarizationError);
}

TEST(Clustering, DistinctAssignmentTakesTheBestTotal)
{
    // Scores are row by row; expected holds the column given to each row, or -1 for none.
    struct Case {
        std::size_t rows, cols;
        std::vector<double> scores;
        std::vector<int> expected;
    };
    // In the first case 0.9 + 1.2 = 2.1 beats 1.0 + 0.1 = 1.1. In the second, rows 0 and 1 both
    // score 0.9 in column 3, and 0.9 + 0.8 + 0.7 = 2.4 is the best total.
    const std::vector<Case> cases = {
        // Both rows prefer column 0; the best total gives it to the second.
        {2, 2, {1.0, 0.9, 1.2, 0.1}, {1, 0}},
        {3, 4, {0.5, 0.1, 0.2, 0.9, 0.4, 0.8, 0.3, 0.9, 0.7, 0.6, 0.5, 0.4}, {3, 1, 0}},
        // More rows than columns: the weakest row is left out.
        {3, 1, {0.2, 0.9, 0.5}, {-1, 0, -1}},
        {1, 3, {0.1, 0.3, 0.2}, {1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bestDistinctAssignment(c.scores, c.rows, c.cols), c.expected);
}
