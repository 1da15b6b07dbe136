#pragma once

#include <QStringView>

namespace zelmor {

// Where `needle` first occurs in `text` at `from` or later, as a plain comparison of UTF-16 code
// units; -1 when nowhere. An empty needle occurs at `from`. The searches of the call lists run
// over whole transcripts at every keystroke: the needle's rarest-looking code unit is found with
// the vectorised character search, and only there is the rest compared.
qsizetype findPlain(QStringView text, QStringView needle, qsizetype from = 0);

inline bool containsPlain(QStringView text, QStringView needle) { return findPlain(text, needle) >= 0; }

}  // namespace zelmor
