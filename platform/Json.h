#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zelmor::json {

// The on-disk forms of our JSON files: pretty or compact, keys sorted or in insertion order,
// "/" escaped or not. Pretty output indents by two blanks and separates keys with " : ".
struct Style {
    bool pretty = true;
    bool sortedKeys = false;
    bool escapeSlashes = false;
};

inline constexpr Style prettyUnescaped{true, false, false};
inline constexpr Style prettySorted{true, true, false};
inline constexpr Style prettySortedEscaped{true, true, true};
inline constexpr Style compact{false, false, true};

// Throws std::invalid_argument for a number that is not finite or a value nested more than 1000
// levels deep.
std::string dump(const nlohmann::ordered_json& value, Style style);
std::string dump(const nlohmann::json& value, Style style);

// Parses bytes; returns a discarded value (is_discarded()) instead of throwing on bad input.
nlohmann::ordered_json parse(const std::string& bytes);

}  // namespace zelmor::json
