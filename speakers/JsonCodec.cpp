/*
 * Checks the JSON type of a value before reading it, and throws DecodeError with a Russian message
 * when it does not fit. The templates in the header build on these functions. The references and
 * pointers returned point into the caller's JSON and last no longer than it does.
 */
#include "JsonCodec.h"

#include <cfloat>
#include <cmath>

namespace zelmor::codec {

// A key whose value is null counts as present here; the type check that follows refuses it.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    const auto it = requireObject(object).find(key);
    if (it == object.end()) throw DecodeError(std::string("Нет ключа «") + key + "».");
    return *it;
}

const nlohmann::json* optionalMember(const nlohmann::json& object, const char* key) {
    const auto it = requireObject(object).find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const nlohmann::json& requireObject(const nlohmann::json& value) {
    if (!value.is_object()) throw DecodeError("Ожидался объект.");
    return value;
}

const nlohmann::json& requireArray(const nlohmann::json& value) {
    if (!value.is_array()) throw DecodeError("Ожидался список.");
    return value;
}

QString toString(const nlohmann::json& value) {
    if (!value.is_string()) throw DecodeError("Ожидалась строка.");
    return QString::fromStdString(value.get_ref<const std::string&>());
}

double toDouble(const nlohmann::json& value) {
    if (!value.is_number()) throw DecodeError("Ожидалось число.");
    return value.get<double>();
}

float toFloat(const nlohmann::json& value) {
    const double d = toDouble(value);
    // 1e39 is refused because a float cannot hold it. Infinity and NaN pass through, as a float
    // has both.
    if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX)) throw DecodeError("Число вне допустимых пределов.");
    return float(d);
}

bool toBool(const nlohmann::json& value) {
    if (!value.is_boolean()) throw DecodeError("Ожидалось логическое значение.");
    return value.get<bool>();
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace zelmor::codec
