#pragma once

#include <QFont>
#include <QString>

namespace zelmor {

// Whether the ten digits of `font` are equally wide, so that a running number keeps its place.
bool hasTabularDigits(const QFont& font);

// The face for running clocks and counters at `base`'s size: `base`'s own family when its
// digits are equally wide at both weights the views use, else the first installed sans face whose
// digits are, else the system's fixed-pitch face. Qt 6.4 cannot ask a face for its tabular
// figures, so the face itself has to have them.
QString tabularDigitsFamily(const QFont& base);

}  // namespace zelmor
