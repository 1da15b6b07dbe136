#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zelmor {

// Whether the last component of a path may be a link to the file.
enum class Links { follow, refuse };

// The whole content of a regular file (a link to one counts); nullopt when the path is missing,
// unreadable, or anything else. Opening never waits: a FIFO or a device named like one of our
// files would otherwise block its reader or be read without end. A file larger than `limit`
// bytes (when not negative) is not read and gives nullopt, and then `tooLarge` (when given) is
// set; it is cleared otherwise.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit = -1, bool* tooLarge = nullptr);
// The same for a file named inside an open folder (`folder` is its descriptor).
std::optional<QByteArray> readRegularFileAt(int folder, const char* name, Links links = Links::follow,
                                            qint64 limit = -1, bool* tooLarge = nullptr);

// Whether `path` names a regular file (a link to one counts). Libraries that open a file by its
// path themselves, with an open that waits, are given only a path that passed this.
bool isRegularFile(const QString& path);

}  // namespace zelmor
