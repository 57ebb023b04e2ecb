// An SSH caller for tests: OpenSSH's own client (`ssh -tt`, through
// sshpass for a password) as a child process whose terminal side is a
// socket pair, so that a test reads the board's screen as the caller's
// terminal would and can run a transfer program (sz, rz) joined to the
// channel, as a terminal program does.
#pragma once

#include "transfer_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::test {

// True when the program is on PATH.
inline bool Installed(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Runs a program to its end with nothing on its input; its exit status and
// what it printed (both streams).
inline int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr, double seconds = 30) {
    int pipeOut[2];
    if (pipe(pipeOut) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(pipeOut[1], 1);
        dup2(pipeOut[1], 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeOut[1]);
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        pollfd p{pipeOut[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > end) break;
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(pipeOut[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeOut[0]);
    if (output) *output = text;
    // Its output ends a moment before the program does.
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The options every test connection takes: a board made a moment ago has
// a key no known_hosts holds, the escape character would eat protocol
// bytes, and nothing of the tester's own ~/.ssh may take part.
inline std::vector<std::string> SshOptions(int port) {
    return {"-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
            "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-F", "/dev/null", "-e", "none",
            "-p", std::to_string(port)};
}

class SshClient {
public:
    SshClient() = default;
    ~SshClient() { Close(); }
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    // `ssh -tt` as `user` with the password (through sshpass), or with the
    // key file when `password` is empty; extra options before the address.
    bool Start(int port, const std::string& user, const std::string& password, const std::string& keyFile = {},
               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv;
        if (!password.empty()) {
            passwordFile_ = "/tmp/ssh-client-pw-" + std::to_string(getpid()) + "-" + std::to_string(++counter());
            int fd = open(passwordFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || write(fd, password.data(), password.size()) < 0) return false;
            close(fd);
            argv = {"sshpass", "-f", passwordFile_};
        }
        argv.push_back("ssh");
        argv.push_back("-tt");
        for (auto& o : SshOptions(port)) argv.push_back(o);
        if (!keyFile.empty()) {
            argv.insert(argv.end(), {"-i", keyFile, "-o", "PreferredAuthentications=publickey"});
        } else {
            argv.insert(argv.end(), {"-o", "PubkeyAuthentication=no"});
        }
        for (auto& o : extra) argv.push_back(o);
        argv.push_back(user + "@127.0.0.1");
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pair[1], 0);
            dup2(pair[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            setsid();
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(pair[1]);
        fd_ = pair[0];
        signal(SIGPIPE, SIG_IGN);
        return pid_ > 0;
    }

    // The client's exit status once it ended within the time, else -1.
    int Wait(double seconds = 5) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            Pump(20);
        }
        return status_;
    }

    // Ends the client at once, as a caller whose line drops.
    void Close() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!passwordFile_.empty()) unlink(passwordFile_.c_str());
        passwordFile_.clear();
    }

    void SendRaw(std::string_view bytes) {
        size_t done = 0;
        while (fd_ >= 0 && done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    void Line(std::string_view text) {
        SendRaw(text);
        SendRaw("\r");
    }

    // What came up to and including `text`; empty when it did not come.
    std::string Until(std::string_view text, double seconds = 5) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (size_t at = data_.find(text); at != std::string::npos) {
                std::string got = data_.substr(0, at + text.size());
                data_.erase(0, at + text.size());
                return got;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !Pump(static_cast<int>(left))) {
                if (data_.find(text) == std::string::npos) return {};
            }
        }
    }
    // Whatever comes within the time.
    std::string Collect(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !Pump(static_cast<int>(left))) break;
        }
        std::string out;
        out.swap(data_);
        return out;
    }

    // Runs the program in `directory` joined to the channel: what the
    // board sends goes to it, what it writes goes to the board.  Its exit
    // status, or -1 when it was killed at the end of the time.
    int Run(const std::vector<std::string>& argv, const std::string& directory, double seconds) {
        TransferProgram program = StartTransferProgram(argv, directory);
        if (program.pid < 0) return -1;
        pid_t pid = program.pid;
        int in = program.in, out = program.out;
        std::string pending;
        pending.swap(data_);  // what came after the board's last text is the protocol
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = -1;
        bool outOpen = true, exited = false;
        while (!exited || outOpen) {
            if (std::chrono::steady_clock::now() > end) break;
            if (!pending.empty() && in >= 0) {
                ssize_t n = write(in, pending.data(), pending.size());
                if (n > 0) pending.erase(0, static_cast<size_t>(n));
                else if (!(n < 0 && errno == EAGAIN)) {
                    close(in);
                    in = -1;
                }
            }
            pollfd p[2] = {{fd_, POLLIN, 0}, {outOpen ? out : -1, POLLIN, 0}};
            poll(p, 2, 20);
            if (p[0].revents & (POLLIN | POLLHUP)) {
                char buffer[16384];
                ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    eof_ = true;
                    if (in >= 0) close(in);
                    in = -1;
                } else {
                    pending.append(buffer, static_cast<size_t>(n));
                }
            }
            if (outOpen && (p[1].revents & (POLLIN | POLLHUP))) {
                char buffer[16384];
                ssize_t n = read(out, buffer, sizeof buffer);
                if (n <= 0) outOpen = false;
                else SendRaw(std::string_view(buffer, static_cast<size_t>(n)));
            }
            if (!exited) {
                int st = 0;
                if (waitpid(pid, &st, WNOHANG) == pid) {
                    exited = true;
                    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                }
            }
        }
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            status = -1;
        }
        if (in >= 0) close(in);
        close(out);
        data_.insert(0, pending);  // what the program did not read is the board's text after it
        return status;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    // Reads what is there (waiting up to ms); false on end or timeout.
    bool Pump(int ms) {
        if (fd_ < 0 || eof_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buffer[16384];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        data_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    bool eof_ = false;
    std::string data_;
    std::string passwordFile_;
};

}  // namespace tessera::test
