#pragma once

// Small file helpers shared by the call library's sources; not part of its interface.

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelmor::library {

// The whole file; nullopt when it is missing, cannot be read or is no regular file.
std::optional<QByteArray> readBytes(const QString& path);
// Writes atomically; throws ZelmorError naming the file when that fails.
void writeBytes(const QString& path, const QByteArray& bytes);
// As writeBytes, for a file the user chose outside the recordings root (see AtomicFile).
void writeChosenFile(const QString& path, const QByteArray& bytes);
// The text of UTF-8 bytes; nullopt when they are not valid UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes);
// The JSON value of the bytes, discarded when they do not parse.
nlohmann::json parseJson(const QByteArray& bytes);
// Ascending code-point order, which UTF-16 order is not beyond the basic plane.
bool codePointLess(const QString& a, const QString& b);

QString filePath(const QString& folder, const QString& name);

}  // namespace zelmor::library
