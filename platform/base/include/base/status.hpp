// How platform code fails: a Status with a kind and a message a person can
// read (it names the file, the user or the peer at fault), and a Result<T>
// that holds either a value or a failed Status.  The kinds say what a caller
// may do about it; the message says what happened.
//
// The system's own interfaces (the host operations of host/host.h, the record
// return codes, the wire) keep their designed results; this is for the C++
// interfaces between platform libraries and their callers.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace base {

enum class StatusCode {
    kOk,
    kNotFound,         // a drive, file, user, class or mail that is not there
    kExists,           // a name that must be new is taken
    kInvalidArgument,  // a path, name, setting or request that cannot be used
    kRefused,          // not allowed: outside its folder, a wrong password, a peer that said no
    kBusy,             // held by someone else for now; the same call may work later
    kIOError,          // the file system, the database or the network said no
    kCorruption,       // bytes that do not hold together
};

class Status {
public:
    Status() = default;
    Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

    static Status Ok() { return Status(); }
    static Status NotFound(std::string message) { return Status(StatusCode::kNotFound, std::move(message)); }
    static Status Exists(std::string message) { return Status(StatusCode::kExists, std::move(message)); }
    static Status InvalidArgument(std::string message) {
        return Status(StatusCode::kInvalidArgument, std::move(message));
    }
    static Status Refused(std::string message) { return Status(StatusCode::kRefused, std::move(message)); }
    static Status Busy(std::string message) { return Status(StatusCode::kBusy, std::move(message)); }
    static Status IOError(std::string message) { return Status(StatusCode::kIOError, std::move(message)); }
    static Status Corruption(std::string message) { return Status(StatusCode::kCorruption, std::move(message)); }

    bool ok() const { return code_ == StatusCode::kOk; }
    explicit operator bool() const { return ok(); }
    StatusCode code() const { return code_; }
    const std::string& message() const { return message_; }

    bool IsNotFound() const { return code_ == StatusCode::kNotFound; }

private:
    StatusCode code_ = StatusCode::kOk;
    std::string message_;
};

template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    // Pre: !status.ok().
    Result(Status status) : status_(std::move(status)) { assert(!status_.ok()); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Status& status() const { return status_; }

    // Pre: ok().
    T& value() & { return checked(); }
    const T& value() const& { return checked(); }
    T&& value() && { return std::move(checked()); }
    T& operator*() & { return checked(); }
    const T& operator*() const& { return checked(); }
    T&& operator*() && { return std::move(checked()); }
    T* operator->() { return &checked(); }
    const T* operator->() const { return &checked(); }

private:
    T& checked() {
        assert(value_.has_value());
        return *value_;
    }
    const T& checked() const {
        assert(value_.has_value());
        return *value_;
    }
    std::optional<T> value_;
    Status status_;
};

}  // namespace base
