#pragma once

#include <QByteArray>

#include <cstddef>
#include <vector>

namespace zelmor::diarization {

// The embedding transform (centring, LDA, length normalisation) and a two-covariance PLDA,
// diagonalised so that the speaker covariance becomes the vector `phi()`.
class Plda {
public:
    // From the two NumPy archives: "mean1", "mean2", "lda" and "mu", "tr", "psi". Throws DiarizationError.
    static Plda fromArchives(const QByteArray& xvecTransform, const QByteArray& plda);

    std::size_t inputDimension() const { return inputDim_; }
    std::size_t dimension() const { return dim_; }
    const std::vector<double>& phi() const { return phi_; }

    // count x inputDimension() embeddings to count x dimension() features.
    std::vector<double> transform(const float* embeddings, std::size_t count) const;

private:
    std::size_t inputDim_ = 0;
    std::size_t dim_ = 0;
    std::vector<double> mean1_, mean2_, lda_;  // lda_: inputDim_ x dim_
    std::vector<double> mu_, tr_, phi_;        // tr_: dim_ x dim_, rows by falling phi
};

}  // namespace zelmor::diarization
