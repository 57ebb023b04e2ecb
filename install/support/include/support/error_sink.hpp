// Where the installer's own libraries send an error they cannot go on from.
//
// A sink receives the finished text (already formatted with its arguments)
// and must not return: the installer ends the program through its fatal-error
// routine; tests use a sink that throws FatalText and catch above the call.
// A sink that returns anyway is a programmer mistake; the routine then
// throws FatalText itself so that it never goes on with bad data.
#pragma once

#include <textblock/format.hpp>

#include <functional>
#include <stdexcept>
#include <string>

namespace tidings {

using ErrorSink = std::function<void(const std::string& text)>;

// A failure that stops the work at hand, with the text to show for it (the
// library's own).
struct FatalText : std::runtime_error {
    explicit FatalText(const std::string& text) : std::runtime_error(text) {}
};

// A sink that throws FatalText: what the tests use.
inline ErrorSink ThrowingSink() {
    return [](const std::string& text) { throw FatalText(text); };
}

[[noreturn]] inline void Fail(const ErrorSink& sink, const std::string& text) {
    if (sink) sink(text);
    throw FatalText(text);
}

}  // namespace tidings
