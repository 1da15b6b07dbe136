#pragma once

#include "OutsideText.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

// Strict reading of the language model's JSON: every key a reply type names must be there with a
// value of its type, otherwise the reply is refused as a whole. Other keys are ignored. A refusal
// is a ZelmorError whose message says what was wrong.
namespace zelmor::strict {

// The bytes as one JSON value; throws when they are not JSON.
nlohmann::json parse(const QByteArray& bytes);

// Throws unless the value is an object.
const nlohmann::json& object(const nlohmann::json& value);
// The member `key` of an object, which must be there.
const nlohmann::json& member(const nlohmann::json& object, const char* key);

// Texts come without control characters other than line breaks and tabs and without hidden ones
// (a model's title must not reverse or hide what follows it on screen), a one-line text with its
// line breaks as spaces, and within `bound` characters (a model that ignores its token limit must
// not fill the call's files): a longer one is cut between two words and ends in "…".
QString string(const nlohmann::json& object, const char* key, qsizetype bound, Lines lines = Lines::one);
// A text that holds JSON to be decoded in turn: cleaned as a text of several lines, never cut.
QString jsonText(const nlohmann::json& object, const char* key);
bool boolean(const nlohmann::json& object, const char* key);
// A whole number; a number with a fraction or out of range is refused.
qint64 integer(const nlohmann::json& object, const char* key);
// The first `count` texts of the list, each one line of at most `bound` characters.
QStringList strings(const nlohmann::json& object, const char* key, qsizetype count, qsizetype bound);
// The member `key`, which must be an array.
const nlohmann::json& array(const nlohmann::json& object, const char* key);

// Decodes the bytes as T through T::fromJson(const nlohmann::json&).
template <typename T>
T decode(const QByteArray& bytes) {
    return T::fromJson(parse(bytes));
}

}  // namespace zelmor::strict
