#pragma once

// Small file helpers shared by the call library's sources; not part of its interface.

#include "CallFolder.h"
#include "ZelmorError.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zelmor::library {

// The largest each file of a call folder can be. No real call comes near: a whole day of talk
// makes a transcript of some 6 MB, and the metadata and the summary hold a few kilobytes. A file
// beyond its bound is damaged or hostile; it is never read, and its call is listed as damaged.
inline constexpr qint64 metadataBound = CallFolder::metadataBound;  // meta.json, recording.json
inline constexpr qint64 transcriptBound = qint64(64) << 20;  // transcript.json and .md, me.txt, them.txt
inline constexpr qint64 summaryBound = qint64(4) << 20;      // summary.json
// The bound of a call folder's file by its name (the speaker module's files have theirs); -1
// (none) for any other name.
qint64 sizeBound(QStringView fileName);

// The whole file; nullopt when it is missing, cannot be read, is no regular file or is larger
// than the bound of its name (and then `tooLarge`, when given, is set).
std::optional<QByteArray> readBytes(const QString& path, bool* tooLarge = nullptr);
// Writes atomically; throws ZelmorError naming the file when that fails, and when the bytes are
// beyond the bound of its name, so that no call file is written that its reader would refuse.
void writeBytes(const QString& path, const QByteArray& bytes);
// As readBytes, for an edit: a file beyond its bound is no missing file but an error that names it.
std::optional<QByteArray> readForEdit(const QString& path);
// The error of a file that cannot be read: "Файл повреждён или не читается: " and its path.
ZelmorError damagedFile(const QString& path);
// As writeBytes, for a file the user chose outside the recordings root (see AtomicFile).
void writeChosenFile(const QString& path, const QByteArray& bytes);
// The text of UTF-8 bytes; nullopt when they are not valid UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes);
// UTF-16 of UTF-8 that a parser has already checked, which is what lets it skip every check of
// Qt's own decoder: for Cyrillic text several times faster. Invalid input gives garbage.
qsizetype utf16Length(std::string_view checkedUtf8);
// The converters write whole blocks: `out` needs room for utf16Slack units past the end they
// return.
constexpr qsizetype utf16Slack = 16;
char16_t* toUtf16(std::string_view checkedUtf8, char16_t* out);  // returns the end
QString utf16(std::string_view checkedUtf8);

// Lower-casing as QString::toLower does, done here only for the characters of Russian and English
// text, which is where a listing spent its time; `forQt` is set when some other character was left
// as it was, and then Qt's toLower of the result gives what it gives for the original text.
char16_t* toLowerUtf16(std::string_view checkedUtf8, char16_t* out, bool& forQt);  // returns the end
bool lowerInPlace(char16_t* from, const char16_t* end);  // true: a character was left for Qt
// The JSON value of the bytes, discarded when they do not parse.
nlohmann::json parseJson(const QByteArray& bytes);
// A call's metadata from the bytes of its meta.json: an empty object when there are none, they do
// not parse or are no object.
nlohmann::json metadataOf(const std::optional<QByteArray>& bytes);
// Ascending code-point order, which UTF-16 order is not beyond the basic plane.
bool codePointLess(const QString& a, const QString& b);

QString filePath(const QString& folder, const QString& name);

}  // namespace zelmor::library
