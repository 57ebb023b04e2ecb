// Inside the formats, a check that fails deep in a walk unwinds to the public
// call that began it, which hands the Status to its caller.  Nothing of this
// leaves the library: every public entry point catches it.
#pragma once

#include <base/status.hpp>
#include <textblock/format.hpp>

#include <string>
#include <utility>

namespace tidings::textblock_detail {

struct Failure {
    base::Status status;
};

[[noreturn]] inline void Fail(base::Status status) { throw Failure{std::move(status)}; }
[[noreturn]] inline void Invalid(std::string text) { Fail(base::Status::InvalidArgument(std::move(text))); }
[[noreturn]] inline void Corrupt(std::string text) { Fail(base::Status::Corruption(std::move(text))); }
[[noreturn]] inline void Missing(std::string text) { Fail(base::Status::NotFound(std::move(text))); }
[[noreturn]] inline void IoFail(std::string text) { Fail(base::Status::IOError(std::move(text))); }

// Runs `body`; the Status of a Failure it raised, else Ok.
template <typename Body>
base::Status Guard(Body&& body) {
    try {
        body();
        return base::Status::Ok();
    } catch (Failure& failure) {
        return std::move(failure.status);
    }
}

}  // namespace tidings::textblock_detail
