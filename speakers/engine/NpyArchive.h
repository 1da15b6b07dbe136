#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

namespace zelmor::diarization {

// One numeric array of a NumPy file, in row-major order.
struct NpyArray {
    std::vector<long> shape;
    std::vector<double> values;
};

// Reads the float arrays of a ".npz" archive (stored or deflated members). Throws DiarizationError.
std::map<QString, NpyArray> readNpz(const QByteArray& archive);
// Reads one ".npy" file. Throws DiarizationError.
NpyArray readNpy(const QByteArray& bytes);

}  // namespace zelmor::diarization
