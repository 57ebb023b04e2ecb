// A transfer program (sz, rz, sx, rx) run as a child with its standard
// input and output on pipes that the board's loop serves.  Its standard
// error goes nowhere: what it prints there is progress for a terminal.
//
// The child is ended with the object: killed when it still runs, and
// reaped either way, so that no transfer leaves a zombie or a runaway
// process behind its caller.
#pragma once

#include <base/status.hpp>
#include <asio.hpp>

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessera::server {

class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
public:
    struct Events {
        std::function<void(std::string_view bytes)> output;  // from its standard output
        // Its standard output ended and it exited: true for exit status 0.
        std::function<void(bool success)> ended;
        std::function<void()> drained;  // the input queue emptied
    };

    ChildProcess(asio::io_context& io, Events events);
    ~ChildProcess();

    // The descriptor number a passed file has in the child.
    static constexpr int kPassedFd = 3;

    // Runs argv[0] (looked up in PATH) in `directory`; an IOError with the
    // reason when no child could be made (a program that is not there ends
    // the child with 127 instead).  passFd (unless -1) is open in the
    // child as kPassedFd.
    base::Status Start(const std::vector<std::string>& argv, const std::filesystem::path& directory, int passFd = -1);
    // Queues bytes for its standard input.
    void Write(std::string_view bytes);
    size_t queued() const { return queued_; }
    // Output is read only while not paused (the caller's side is slow).
    void Pause(bool paused);
    // Kills and reaps it; no event follows.
    void Kill();
    bool running() const { return pid_ > 0; }

private:
    void ReadOutput();
    void WriteInput();
    void WatchExit();
    void CheckEnded();

    asio::io_context& io_;
    Events events_;
    pid_t pid_ = -1;
    asio::posix::stream_descriptor in_;    // its standard input
    asio::posix::stream_descriptor out_;   // its standard output
    asio::posix::stream_descriptor exit_;  // pidfd: readable once it exited
    std::array<char, 16384> buffer_{};
    std::deque<std::string> inputQueue_;
    size_t queued_ = 0;
    bool writing_ = false;
    bool reading_ = false;
    bool paused_ = false;
    bool outputEnded_ = false;
    bool exited_ = false;
    bool success_ = false;
    bool done_ = false;
};

}  // namespace tessera::server
