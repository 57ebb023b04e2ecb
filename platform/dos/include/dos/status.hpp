// Results of the DOS layer and the message-file formats: a Status with a kind and a readable message, and
// a Result<T> that holds either a value or a failed Status.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace dos {

enum class StatusCode {
    kOk,
    kNotFound,         // a drive, directory or file that is not there
    kInvalidArgument,  // a path or setting that cannot be read
    kRefused,          // a path that would leave the folder it is confined to
    kIOError,          // the file system said no
    kCorruption,       // a file whose bytes do not hold together
};

class Status {
public:
    Status() = default;
    static Status Ok() { return Status(); }
    static Status NotFound(std::string message) { return Status(StatusCode::kNotFound, std::move(message)); }
    static Status InvalidArgument(std::string message) {
        return Status(StatusCode::kInvalidArgument, std::move(message));
    }
    static Status Refused(std::string message) { return Status(StatusCode::kRefused, std::move(message)); }
    static Status IOError(std::string message) { return Status(StatusCode::kIOError, std::move(message)); }
    static Status Corruption(std::string message) { return Status(StatusCode::kCorruption, std::move(message)); }

    Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

    bool ok() const { return code_ == StatusCode::kOk; }
    StatusCode code() const { return code_; }
    const std::string& message() const { return message_; }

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
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace dos
