// Where the message-file libraries send an error they cannot go on from.
//
// A sink receives the finished text (already formatted with its arguments)
// and must not return: the installer ends the program through its fatal-error
// routine, the compiler and the host throw and catch above the call.  The
// libraries hold no resource across a call to the sink that an exception
// would leak (temporary files are removed as the stack unwinds).  A sink that
// returns anyway is a programmer mistake; the routine then throws
// SinkReturned so that it never goes on with bad data.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace tidings {

using ErrorSink = std::function<void(const std::string& text)>;

struct SinkReturned : std::runtime_error {
    explicit SinkReturned(const std::string& text) : std::runtime_error(text) {}
};

// The exception a throwing sink may use; the text is the library's own.
struct FatalText : std::runtime_error {
    explicit FatalText(const std::string& text) : std::runtime_error(text) {}
};

// A sink that throws FatalText: what the compiler, the host and the tests use.
inline ErrorSink ThrowingSink() {
    return [](const std::string& text) { throw FatalText(text); };
}

[[noreturn]] inline void Fail(const ErrorSink& sink, const std::string& text) {
    if (sink) sink(text);
    throw SinkReturned(text);
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline std::string Format(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

}  // namespace tidings
