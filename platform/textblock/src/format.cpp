/*
 * Formats into a small stack buffer first and repeats the work in a string of the measured length
 * only when that buffer is too small.
 */
#include <textblock/format.hpp>

#include <cstdio>

namespace tidings {

std::string FormatV(const char* format, va_list args) {
    char small[256];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, again);
    va_end(again);
    std::string out;
    if (n < 0) return out;
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        // The extra byte takes vsnprintf's NUL and is dropped below; the first pass used up its
        // copy of the arguments.
        out.resize(static_cast<size_t>(n) + 1);
        va_copy(again, args);
        std::vsnprintf(out.data(), out.size(), format, again);
        va_end(again);
        out.resize(static_cast<size_t>(n));
    }
    return out;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

}  // namespace tidings
