/*
 * Turns JSON values into text by a recursive walk, and text back into values. Both overloads of
 * dump run the same template, which appends to one string and passes the style down unchanged. The
 * depth grows by one with each level and serves both the indentation and the nesting limit. A
 * value that cannot be written throws out of the walk, so the caller gets the whole text or none.
 */
#include "Json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zelmor::json {

namespace {

void writeString(std::string& out, const std::string& s, bool escapeSlashes) {
    out += '"';
    // The bytes are taken unsigned, so those of UTF-8 sequences (0x80 and above) are copied as
    // they are; as negative chars they would pass for control characters below 0x20.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += escapeSlashes ? "\\/" : "/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

void writeNumber(std::string& out, double d) {
    // JSON has no such number: it would be written as null and the file would no longer decode.
    if (!std::isfinite(d)) throw std::invalid_argument("Значение не записывается в JSON: число не конечно");
    // Whole numbers are written without a fraction, as the readers of these files expect.
    if (d == std::floor(d) && std::fabs(d) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
        out += buf;
        return;
    }
    out += nlohmann::json(d).dump();
}

// Our files are a few levels deep; a hostile file read back and rewritten could be nested far
// deeper, which would overflow the stack here and, pretty-printed, grow with the square of its depth.
constexpr int maxDepth = 1000;

template <typename J>
void write(std::string& out, const J& v, const Style& st, int depth) {
    // Only a container with something in it goes deeper, so scalars and empty containers are still
    // written at depth 1000. The outermost value has depth 0, which allows 1000 filled levels, 0
    // to 999.
    if (depth >= maxDepth && v.is_structured() && !v.empty())
        throw std::invalid_argument("Значение не записывается в JSON: вложено глубже " + std::to_string(maxDepth) +
                                    " уровней");
    const auto newline = [&](int d) {
        if (!st.pretty) return;
        out += '\n';
        out.append(size_t(d) * 2, ' ');
    };
    switch (v.type()) {
    case nlohmann::json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            return;
        }
        // Pointers spare a copy of each subtree; they stay valid because the value is not changed
        // during the walk.
        std::vector<const std::string*> keys;
        std::vector<const J*> values;
        for (auto it = v.begin(); it != v.end(); ++it) {
            keys.push_back(&it.key());
            values.push_back(&it.value());
        }
        // The indices are sorted in place of the members, so keys and values stay paired. Keys
        // compare byte by byte: "B" comes before "a".
        std::vector<size_t> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        if (st.sortedKeys)
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return *keys[a] < *keys[b]; });
        out += '{';
        for (size_t n = 0; n < order.size(); ++n) {
            if (n) out += ',';
            newline(depth + 1);
            writeString(out, *keys[order[n]], st.escapeSlashes);
            out += st.pretty ? " : " : ":";
            write(out, *values[order[n]], st, depth + 1);
        }
        // The closing brace stands at the object's own depth, one level left of its members: at
        // depth 1 the members have four blanks and the brace two.
        newline(depth);
        out += '}';
        return;
    }
    case nlohmann::json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            write(out, e, st, depth + 1);
        }
        newline(depth);
        out += ']';
        return;
    }
    case nlohmann::json::value_t::string: writeString(out, v.template get_ref<const std::string&>(), st.escapeSlashes); return;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); return;
    case nlohmann::json::value_t::number_float: writeNumber(out, v.template get<double>()); return;
    // Null comes here, and so do binary and discarded values, which have no JSON form.
    default: out += "null"; return;
    }
}

}  // namespace

std::string dump(const nlohmann::ordered_json& value, Style style) {
    std::string out;
    write(out, value, style, 0);
    return out;
}

std::string dump(const nlohmann::json& value, Style style) {
    std::string out;
    write(out, value, style, 0);
    return out;
}

nlohmann::ordered_json parse(const std::string& bytes) {
    // The arguments are no callback and no exceptions, which is what makes malformed input come
    // back discarded.
    return nlohmann::ordered_json::parse(bytes, nullptr, false);
}

}  // namespace zelmor::json
