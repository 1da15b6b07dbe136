/*
 * Checks the JSON writer in its several styles: the exact text each one gives, that the text
 * parses back to an equal value, and which values are refused. Refusals are std::invalid_argument,
 * raised for nesting beyond the limit and for numbers that are not finite. Expected texts are
 * spelled out in full, so a change of spacing, key order or escaping fails a test.
 */
#include "Json.h"

#include <cmath>
#include <gtest/gtest.h>

using zelmor::json::dump;

namespace {

TEST(Json, FileFormsDifferInKeysSlashesAndLayout) {
    nlohmann::ordered_json v;
    v["title"] = "a/b";
    v["app"] = "Звонок";
    v["n"] = 3;
    v["x"] = 2.5;
    v["whole"] = 12.0;
    v["list"] = nlohmann::ordered_json::array({1, "\t"});
    v["empty"] = nlohmann::ordered_json::object();

    // This style keeps the keys in the order of insertion and leaves slashes bare. In all three
    // styles Cyrillic stays readable and 12.0 is written as 12.
    EXPECT_EQ(dump(v, zelmor::json::prettyUnescaped),
              "{\n  \"title\" : \"a/b\",\n  \"app\" : \"Звонок\",\n  \"n\" : 3,\n  \"x\" : 2.5,\n  \"whole\" : 12,\n"
              "  \"list\" : [\n    1,\n    \"\\t\"\n  ],\n  \"empty\" : {}\n}");
    EXPECT_EQ(dump(v, zelmor::json::prettySortedEscaped),
              "{\n  \"app\" : \"Звонок\",\n  \"empty\" : {},\n  \"list\" : [\n    1,\n    \"\\t\"\n  ],\n  \"n\" : 3,\n"
              "  \"title\" : \"a\\/b\",\n  \"whole\" : 12,\n  \"x\" : 2.5\n}");
    EXPECT_EQ(dump(v, zelmor::json::compact),
              "{\"title\":\"a\\/b\",\"app\":\"Звонок\",\"n\":3,\"x\":2.5,\"whole\":12,\"list\":[1,\"\\t\"],\"empty\":{}}");
}

TEST(Json, WrittenTextParsesBackToTheSameValue) {
    const auto v = nlohmann::json::parse(R"({"s":"кавычка \" и \\ и \u0001","d":-0.125,"a":[[],{}],"b":true,"z":null})");
    for (const auto style : {zelmor::json::prettyUnescaped, zelmor::json::prettySortedEscaped, zelmor::json::compact})
        EXPECT_EQ(nlohmann::json::parse(dump(v, style)), v);
    // Broken text gives a discarded value, not an exception, so callers have to ask is_discarded.
    EXPECT_TRUE(zelmor::json::parse("{broken").is_discarded());
}

}  // namespace

namespace {

TEST(Json, RefusesValuesNestedBeyondTheLimitInsteadOfOverflowingTheStack) {
    const auto nested = [](int levels) {
        nlohmann::json v = nlohmann::json::array();
        // The innermost array is level one and each round wraps it once more, so nested(1000) is
        // 1000 opening and 1000 closing brackets.
        for (int i = 1; i < levels; ++i) v = nlohmann::json::array({std::move(v)});
        return v;
    };
    const std::string written = dump(nested(1000), zelmor::json::compact);
    EXPECT_EQ(written, std::string(1000, '[') + std::string(1000, ']'));
    // Deep enough to overflow a recursive writer's stack.
    const auto deep = nlohmann::json::parse(std::string(200000, '[') + std::string(200000, ']'));
    for (const auto style : {zelmor::json::prettySorted, zelmor::json::compact})
        EXPECT_THROW(dump(deep, style), std::invalid_argument);
    EXPECT_THROW(dump(nested(1002), zelmor::json::compact), std::invalid_argument);
}

}  // namespace

namespace {

// A number that JSON cannot hold would be written as null, and the file would no longer decode.
TEST(Json, RefusesNumbersThatAreNotFinite) {
    const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (const double d : bad) {
        SCOPED_TRACE(d);
        nlohmann::ordered_json nested;
        // The bad number sits in the second task, behind a valid 1.5, so the check has to go
        // through nested arrays and objects to find it.
        nested["tasks"] = nlohmann::ordered_json::array({{{"at", 1.5}}, {{"at", d}}});
        for (const auto style : {zelmor::json::prettyUnescaped, zelmor::json::prettySortedEscaped, zelmor::json::compact}) {
            try {
                dump(nested, style);
                ADD_FAILURE() << "written: " << dump(nested, style);
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Значение не записывается в JSON: число не конечно");
            }
            // A bare number at the top level is refused just like a nested one.
            EXPECT_THROW(dump(nlohmann::json(d), style), std::invalid_argument);
        }
    }
}

}  // namespace
