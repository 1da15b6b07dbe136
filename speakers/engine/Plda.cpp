/*
 * Turns raw speaker embeddings into features whose within-class covariance is the identity and
 * whose between-class covariance is diagonal. Loading checks the array shapes, rebuilds both
 * covariances from the stored model and solves one generalised eigenproblem with LAPACK: the
 * eigenvalues become phi_ and the eigenvectors the rows of tr_. transform() then runs each
 * embedding through the stored means, projection and rows, and changes no member. A wrong shape or
 * a failed factorisation ends in a DiarizationError.
 */
#include "Plda.h"

#include "DiarizationEngine.h"
#include "NpyArchive.h"

#include <cmath>

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dsygv_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* b,
            const int* ldb, double* w, double* work, const int* lwork, int* info);
}

namespace zelmor::diarization {

namespace {

[[noreturn]] void fail() { throw DiarizationError("Повреждён файл модели голосов: PLDA."); }

// The result refers into the map, so the map has to outlive it. Checking the number of dimensions
// here is what lets callers read shape[0] and shape[1].
const NpyArray& need(const std::map<QString, NpyArray>& arrays, const char* name, std::size_t dims) {
    const auto it = arrays.find(QString::fromLatin1(name));
    if (it == arrays.end() || it->second.shape.size() != dims) fail();
    return it->second;
}

// Inverse of a symmetric positive definite n x n matrix (either storage order: it is symmetric).
std::vector<double> inverseSpd(std::vector<double> a, int n) {
    // The Cholesky factor and then the inverse are written over the same buffer. A positive info
    // from dpotrf_ means that the matrix is not positive definite, as with a tr of deficient rank.
    // For n = 2 the final loop copies a[1] into a[2].
    int info = 0;
    dpotrf_("L", &n, a.data(), &n, &info);
    if (info != 0) fail();
    dpotri_("L", &n, a.data(), &n, &info);
    if (info != 0) fail();
    // LAPACK filled the lower triangle in column-major order, i.e. the upper one in row-major.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) a[std::size_t(i) * n + j] = a[std::size_t(j) * n + i];
    return a;
}

void normalise(double* v, std::size_t n) {
    double norm = 0;
    for (std::size_t i = 0; i < n; ++i) norm += v[i] * v[i];
    norm = std::sqrt(norm);
    // A zero vector stays zero; dividing it by its norm would give NaN.
    if (norm > 0)
        for (std::size_t i = 0; i < n; ++i) v[i] /= norm;
}

}  // namespace

Plda Plda::fromArchives(const QByteArray& xvecTransform, const QByteArray& pldaBytes) {
    const auto transformArrays = readNpz(xvecTransform);
    const auto pldaArrays = readNpz(pldaBytes);
    const auto& mean1 = need(transformArrays, "mean1", 1);
    const auto& mean2 = need(transformArrays, "mean2", 1);
    const auto& lda = need(transformArrays, "lda", 2);
    const auto& mu = need(pldaArrays, "mu", 1);
    const auto& tr = need(pldaArrays, "tr", 2);
    const auto& psi = need(pldaArrays, "psi", 1);

    Plda p;
    p.inputDim_ = std::size_t(lda.shape[0]);
    p.dim_ = std::size_t(lda.shape[1]);
    const std::size_t d = p.dim_;
    // The loops below index the arrays without bounds checks and rely on these sizes agreeing.
    if (std::size_t(mean1.shape[0]) != p.inputDim_ || std::size_t(mean2.shape[0]) != d ||
        std::size_t(mu.shape[0]) != d || std::size_t(tr.shape[0]) != d || std::size_t(tr.shape[1]) != d ||
        std::size_t(psi.shape[0]) != d || d == 0)
        fail();
    p.mean1_ = mean1.values;
    p.mean2_ = mean2.values;
    p.lda_ = lda.values;
    p.mu_ = mu.values;

    // Within-class W = (trᵀ tr)⁻¹ and between-class B = (trᵀ diag(1/psi) tr)⁻¹; the generalised
    // eigenvectors of (B, W) make both diagonal.
    const int n = int(d);
    std::vector<double> wInv(d * d, 0.0), bInv(d * d, 0.0);
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j < d; ++j) {
            // Row k of tr adds its outer product to both sums. With d = 1, tr = 2 and psi = 4,
            // wInv is 4 and bInv is 1, so W = 0.25, B = 1 and the eigenvalue B / W is 4, psi
            // again.
            double w = 0, b = 0;
            for (std::size_t k = 0; k < d; ++k) {
                const double a = tr.values[k * d + i] * tr.values[k * d + j];
                w += a;
                b += a / psi.values[k];
            }
            wInv[i * d + j] = w;
            bInv[i * d + j] = b;
        }
    std::vector<double> bMatrix = inverseSpd(bInv, n);
    std::vector<double> wMatrix = inverseSpd(wInv, n);
    std::vector<double> eigenvalues(d);
    const int itype = 1;
    int lwork = -1, info = 0;
    double workSize = 0;
    // With lwork = -1 this call solves nothing: it writes the best workspace length to workSize
    // and leaves the matrices for the real call.
    dsygv_(&itype, "V", "L", &n, bMatrix.data(), &n, wMatrix.data(), &n, eigenvalues.data(), &workSize, &lwork, &info);
    lwork = int(workSize);
    std::vector<double> work(std::size_t(std::max(lwork, 1)));
    // Overwrites bMatrix with the eigenvectors, scaled so that vᵀ W v = 1, and wMatrix with a
    // factor of W.
    dsygv_(&itype, "V", "L", &n, bMatrix.data(), &n, wMatrix.data(), &n, eigenvalues.data(), work.data(), &lwork,
           &info);
    if (info != 0) fail();
    // Column-major eigenvectors: column c starts at c * d. Largest eigenvalue first.
    p.phi_.resize(d);
    p.tr_.resize(d * d);
    for (std::size_t r = 0; r < d; ++r) {
        // LAPACK returns eigenvalues in rising order, so the columns are read backwards: for d =
        // 3, row 0 takes column 2.
        const std::size_t c = d - 1 - r;
        p.phi_[r] = eigenvalues[c];
        for (std::size_t k = 0; k < d; ++k) p.tr_[r * d + k] = bMatrix[c * d + k];
    }
    return p;
}

std::vector<double> Plda::transform(const float* embeddings, std::size_t count) const {
    std::vector<double> out(count * dim_);
    std::vector<double> centred(inputDim_), projected(dim_);
    const double inputScale = std::sqrt(double(inputDim_));
    const double outputScale = std::sqrt(double(dim_));
    for (std::size_t e = 0; e < count; ++e) {
        const float* x = embeddings + e * inputDim_;
        for (std::size_t i = 0; i < inputDim_; ++i) centred[i] = double(x[i]) - mean1_[i];
        normalise(centred.data(), inputDim_);
        for (std::size_t j = 0; j < dim_; ++j) {
            double s = 0;
            // Column j of lda_ holds the weights of output j. Multiplying by inputScale afterwards
            // equals giving the input length sqrt(inputDim_) before projecting.
            for (std::size_t i = 0; i < inputDim_; ++i) s += lda_[i * dim_ + j] * centred[i];
            projected[j] = s * inputScale - mean2_[j];
        }
        normalise(projected.data(), dim_);
        // The vector gets length sqrt(dim_), 2 for four dimensions, before mu_ is subtracted;
        // swapping the two steps would change the result.
        for (std::size_t j = 0; j < dim_; ++j) projected[j] = projected[j] * outputScale - mu_[j];
        double* row = out.data() + e * dim_;
        for (std::size_t r = 0; r < dim_; ++r) {
            double s = 0;
            for (std::size_t k = 0; k < dim_; ++k) s += projected[k] * tr_[r * dim_ + k];
            row[r] = s;
        }
    }
    return out;
}

}  // namespace zelmor::diarization
