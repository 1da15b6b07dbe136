#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zelmor {

// The whole content of a regular file (a link to one counts); nullopt when the path is missing,
// unreadable, or anything else. Opening never waits: a FIFO or a device named like one of our
// files would otherwise block its reader or be read without end.
std::optional<QByteArray> readRegularFile(const QString& path);
// The same for a file named inside an open folder (`folder` is its descriptor).
std::optional<QByteArray> readRegularFileAt(int folder, const char* name);

}  // namespace zelmor
