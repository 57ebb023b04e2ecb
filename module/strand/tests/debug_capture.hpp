// Formats the engine's debug lines the way the debug library does ("%Fp" is
// a pointer), for tests that read them back.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace strand_test {

inline std::string FormatDebugLine(const char* format, va_list args) {
    std::string plain;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 'F' && p[2] == 'p') {
            plain += "%p";
            p += 2;
        } else {
            plain += *p;
        }
    }
    char text[1024];
    vsnprintf(text, sizeof text, plain.c_str(), args);
    return text;
}

}  // namespace strand_test
