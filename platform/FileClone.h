#pragma once

#include <QString>

namespace zelmor {

// Makes `destination` a copy-on-write clone of `source` (FICLONE). Fails, leaving no destination,
// where the file system cannot clone or the destination exists.
bool cloneFile(const QString& source, const QString& destination);

}  // namespace zelmor
