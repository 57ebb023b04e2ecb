/*
 * Runs a program with pipes on its standard input and output and serves them from the Asio loop.
 * Start forks and sets two chains going: ReadOutput passes on what the child writes, and WatchExit
 * waits for its exit. Both lead to CheckEnded, which reports the end once the output has ended and
 * the child is reaped. Pending handlers hold a shared_ptr to the object, so one must own it before
 * Start, and done_ turns late handlers into no-ops.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessera::server {

ChildProcess::ChildProcess(asio::io_context& io, Events events)
    : io_(io), events_(std::move(events)), in_(io), out_(io), exit_(io) {}

ChildProcess::~ChildProcess() { Kill(); }

base::Status ChildProcess::Start(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                                 int passFd) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return base::Status::IOError(std::string("pipe: ") + strerror(errno));
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        base::Status failed = base::Status::IOError(std::string("pipe: ") + strerror(errno));
        close(toChild[0]);
        close(toChild[1]);
        return failed;
    }
    // The argument array and the directory string are built before the fork, because allocating
    // memory in the child is not async-signal-safe.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string dir = directory.string();

    pid_t pid = fork();
    if (pid < 0) {
        base::Status failed = base::Status::IOError(std::string("fork: ") + strerror(errno));
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
        return failed;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        int null = open("/dev/null", O_RDWR);
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        dup2(null, 2);
        // dup2 clears close-on-exec on the copy; a passFd that already is
        // kPassedFd keeps its flag, so it is cleared by hand.
        if (passFd == kPassedFd) fcntl(passFd, F_SETFD, 0);
        else if (passFd >= 0 && dup2(passFd, kPassedFd) < 0) _exit(126);
        closefrom(passFd >= 0 ? kPassedFd + 1 : 3);
        // Ignored signals and the signal mask survive exec, so the program would otherwise start
        // with the host's.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent lets go of the child's ends. If it kept the write end of the output pipe, reading
    // would never come to an end of file.
    close(toChild[0]);
    close(fromChild[1]);
    pid_ = pid;
    fcntl(toChild[1], F_SETFL, fcntl(toChild[1], F_GETFL) | O_NONBLOCK);
    fcntl(fromChild[0], F_SETFL, fcntl(fromChild[0], F_GETFL) | O_NONBLOCK);
    in_.assign(toChild[1]);
    out_.assign(fromChild[0]);
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) exit_.assign(pidfd);
    ReadOutput();
    WatchExit();
    return base::Status::Ok();
}

void ChildProcess::ReadOutput() {
    if (reading_ || paused_ || outputEnded_ || !out_.is_open()) return;
    reading_ = true;
    auto self = shared_from_this();
    out_.async_read_some(asio::buffer(buffer_), [this, self](std::error_code ec, size_t n) {
        reading_ = false;
        if (done_) return;
        if (ec) {
            outputEnded_ = true;
            CheckEnded();
            return;
        }
        if (events_.output) events_.output(std::string_view(buffer_.data(), n));
        // The output handler may have called Kill, after which nothing may be read.
        if (!done_) ReadOutput();
    });
}

void ChildProcess::Pause(bool paused) {
    paused_ = paused;
    if (!paused_) ReadOutput();
}

void ChildProcess::Write(std::string_view bytes) {
    if (done_ || bytes.empty() || !in_.is_open()) return;
    inputQueue_.emplace_back(bytes);
    queued_ += bytes.size();
    WriteInput();
}

void ChildProcess::WriteInput() {
    if (writing_ || inputQueue_.empty() || !in_.is_open()) return;
    writing_ = true;
    auto self = shared_from_this();
    // One write runs at a time, on the front string. Appending to a deque does not move its
    // elements, so Write may queue more meanwhile.
    asio::async_write(in_, asio::buffer(inputQueue_.front()), [this, self](std::error_code ec, size_t n) {
        writing_ = false;
        if (done_) return;
        if (ec) {
            // It closed its input (it is ending): what the caller still sends is dropped.
            inputQueue_.clear();
            queued_ = 0;
            std::error_code ignored;
            in_.close(ignored);
            return;
        }
        queued_ -= n;
        inputQueue_.pop_front();
        if (inputQueue_.empty()) {
            if (events_.drained) events_.drained();
        } else {
            WriteInput();
        }
    });
}

void ChildProcess::WatchExit() {
    auto self = shared_from_this();
    auto reap = [this, self]() -> bool {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for: it counts as exited, but without a
        // status it is no success.
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            exited_ = true;
            success_ = r == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            pid_ = -1;
            CheckEnded();
            return true;
        }
        return false;
    };
    if (exit_.is_open()) {
        exit_.async_wait(asio::posix::stream_descriptor::wait_read, [this, self, reap](std::error_code ec) {
            if (done_ || ec) return;
            if (!reap()) WatchExit();
        });
        return;
    }
    // Without pidfds: look again shortly.
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(50));
    timer->async_wait([this, self, reap, timer](std::error_code ec) {
        if (done_ || ec) return;
        if (!reap()) WatchExit();
    });
}

void ChildProcess::CheckEnded() {
    if (done_ || !exited_) return;
    if (!outputEnded_) {
        // It exited; what it wrote last is still in the pipe.
        if (paused_) return;  // read (and ended) once resumed
        // The read that meets the end of the pipe calls CheckEnded again, and that call gets past
        // this point.
        ReadOutput();
        return;
    }
    done_ = true;
    std::error_code ec;
    in_.close(ec);
    out_.close(ec);
    exit_.close(ec);
    if (events_.ended) {
        // The handler is moved out and the others are dropped first, so it may let go of this
        // object or call Kill without destroying the function that is running.
        auto ended = std::move(events_.ended);
        events_ = {};
        ended(success_);
    }
}

void ChildProcess::Kill() {
    done_ = true;
    events_ = {};
    std::error_code ec;
    in_.close(ec);
    out_.close(ec);
    exit_.close(ec);
    // pid_ is -1 once the child is reaped, so a number the system has since given to another
    // process is not signalled. After SIGKILL the blocking waitpid is short.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace tessera::server
