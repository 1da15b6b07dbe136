#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Strict JSON reading and writing for the speaker module's files. A record type takes part by
// having `nlohmann::json toJson() const` and `static T fromJson(const nlohmann::json&)`; lists,
// dictionaries keyed by QString, QString, numbers and Booleans are handled here. Reading refuses a
// missing key or a value of another JSON type with DecodeError, as a strict decoder does; its
// what() is a Russian sentence.
namespace zelmor::codec {

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const nlohmann::json& member(const nlohmann::json& object, const char* key);
// nullptr when the key is absent or null.
const nlohmann::json* optionalMember(const nlohmann::json& object, const char* key);
const nlohmann::json& requireObject(const nlohmann::json& value);
const nlohmann::json& requireArray(const nlohmann::json& value);
QString toString(const nlohmann::json& value);
double toDouble(const nlohmann::json& value);
// Refuses a finite number beyond the range of a 32-bit float.
float toFloat(const nlohmann::json& value);
bool toBool(const nlohmann::json& value);
std::string utf8(const QString& text);

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsVector<QList<T>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<QString, T>> : std::true_type {};

template <typename T>
nlohmann::json encode(const T& value) {
    if constexpr (requires { value.toJson(); }) {
        return value.toJson();
    } else if constexpr (std::is_same_v<T, QString>) {
        return utf8(value);
    } else if constexpr (IsVector<T>::value) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : value) out.push_back(encode(e));
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [k, v] : value) out[utf8(k)] = encode(v);
        return out;
    } else if constexpr (requires { typename T::value_type; value.has_value(); }) {
        return value ? encode(*value) : nlohmann::json();
    } else {
        return nlohmann::json(value);
    }
}

template <typename T>
T decode(const nlohmann::json& value) {
    if constexpr (requires { T::fromJson(value); }) {
        return T::fromJson(value);
    } else if constexpr (std::is_same_v<T, QString>) {
        return toString(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return toBool(value);
    } else if constexpr (std::is_same_v<T, float>) {
        return toFloat(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return toDouble(value);
    } else if constexpr (IsVector<T>::value) {
        T out;
        for (const auto& e : requireArray(value)) out.push_back(decode<typename T::value_type>(e));
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        T out;
        for (auto it = requireObject(value).begin(); it != value.end(); ++it)
            out.emplace(QString::fromStdString(it.key()), decode<typename T::mapped_type>(it.value()));
        return out;
    } else {
        try {
            return value.get<T>();
        } catch (const nlohmann::json::exception&) {
            // The library's own text is English.
            throw DecodeError("Значение другого типа.");
        }
    }
}

}  // namespace zelmor::codec
