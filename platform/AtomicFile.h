#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace zelmor {

// Writes bytes to a temporary file beside the destination and renames it into place, so readers
// see the old file or the new one, never a part. `mode` is applied before the rename; -1 keeps the
// process's default for new files (0666 less the umask).
// Returns false and leaves the destination untouched on any failure.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode = mode_t(-1));

}  // namespace zelmor
