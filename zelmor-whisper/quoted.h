#pragma once

#include <cstdio>

// A JSON string of raw bytes: only '"', '\' and control bytes are escaped, so a token that holds
// half of a UTF-8 letter passes through unchanged.
inline void quoted(FILE* out, const char* text) {
    std::fputc('"', out);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            std::fputc('\\', out);
            std::fputc(*p, out);
        } else if (*p < 0x20) {
            std::fprintf(out, "\\u%04x", *p);
        } else {
            std::fputc(*p, out);
        }
    }
    std::fputc('"', out);
}

