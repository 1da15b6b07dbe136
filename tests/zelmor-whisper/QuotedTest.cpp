/*
 * Runs quoted() against an in-memory stream and compares the exact bytes it writes with a table of
 * expected string literals.
 */
#include "quoted.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string quote(const char* text) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    quoted(f, text);
    // Must come before buf and size are read: open_memstream only brings them up to date on a
    // flush or close.
    std::fclose(f);
    std::string out(buf, size);
    // Closing the stream leaves its buffer to the caller.
    std::free(buf);
    return out;
}

TEST(Quoted, EscapesOnlyQuotesBackslashesAndControlBytes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"tab\there", "\"tab\\u0009here\""},
        {"line\nfeed", "\"line\\u000afeed\""},
        {"\x01\x1f", "\"\\u0001\\u001f\""},
        {"slash / stays", "\"slash / stays\""},
        {"\x7f", "\"\x7f\""},
        {"привет", "\"привет\""},
        // the first byte of a two-byte letter alone passes through unchanged
        {"\xd0", "\"\xd0\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

}  // namespace
