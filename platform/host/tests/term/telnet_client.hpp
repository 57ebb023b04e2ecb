// A small telnet client for tests, written apart from the host's codec so
// that the two check each other.  It answers the host's options the way a
// common terminal does (terminal type "xterm", a window size, binary mode
// when asked), strips the protocol from what it reads, can send raw bytes
// for protocol tests, and can run a transfer program (sz, rz) joined to the
// connection as a terminal program does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include "transfer_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessera::test {

class TelnetClient {
public:
    static constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
    static constexpr unsigned char BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

    TelnetClient() = default;
    ~TelnetClient() { Close(); }
    TelnetClient(const TelnetClient&) = delete;
    TelnetClient& operator=(const TelnetClient&) = delete;

    // noDelay false: a caller's program that leaves Nagle's algorithm on.
    // receiveBuffer: the socket's receive buffer in bytes (0: the system's),
    // small for a terminal that reads slowly.
    bool Connect(int port, int width = 100, int height = 40, bool noDelay = true, int receiveBuffer = 0) {
        width_ = width;
        height_ = height;
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        int one = 1;
        if (noDelay) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    // Closes at once, as a caller whose line drops.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void SendRaw(std::string_view bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    void Line(std::string_view text) { SendRaw(std::string(text) + "\r\n"); }

    // Reads until `text` has arrived (in the stripped data since the last
    // match) or the time is over.  Returns everything read up to and
    // including the match; empty when it did not come.
    std::string Until(std::string_view text, double seconds = 5) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            size_t at = data_.find(text);
            if (at != std::string::npos) {
                std::string got = data_.substr(0, at + text.size());
                data_.erase(0, at + text.size());
                return got;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !Pump(static_cast<int>(left))) return {};
        }
    }

    // Everything that arrives within the time.
    std::string Collect(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !Pump(static_cast<int>(left))) break;
        }
        std::string got;
        got.swap(data_);
        return got;
    }

    // True once the host has closed the connection (waits up to the time).
    bool ClosedByHost(double seconds = 5) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!eof_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            Pump(static_cast<int>(left));
        }
        return true;
    }

    const std::string& raw() const { return raw_; }
    // Waits until `text` is in what arrived since `mark` (an offset into
    // raw()); that part, or empty.  For text that may have reached a
    // transfer program as it ended.
    std::string RawSince(size_t mark, std::string_view text, double seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (raw_.find(text, mark) != std::string::npos) {
                data_.clear();
                return raw_.substr(mark);
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !Pump(static_cast<int>(std::min<long>(left, 50)))) {
                if (left <= 0 || eof_) return {};
            }
        }
    }
    bool hostWillEcho() const { return hostEcho_; }
    bool binary() const { return binaryIn_ && binaryOut_; }

    // Runs the program (argv[0] from PATH) in `directory` with its standard
    // input and output joined to the connection: what the host sends (IAC
    // undoubled) goes to the program, what it writes goes to the host (IAC
    // doubled).  Returns its exit status, or -1 when it was killed at the
    // end of the time.  `stopAfter`: bytes from the host after which the
    // client drops the line (0: never), as a caller whose modem hangs up.
    // `typeAhead`: keys the caller types as the transfer ends, sent once the
    // program's output has held `typeAhead->after`, or when it is empty,
    // once the program has ended.
    struct TypeAhead {
        std::string keys;
        std::string after;
    };
    int Run(const std::vector<std::string>& argv, const std::string& directory, double seconds,
            size_t stopAfter = 0, const TypeAhead* typeAhead = nullptr) {
        TransferProgram program = StartTransferProgram(argv, directory);
        if (program.pid < 0) return -1;
        pid_t pid = program.pid;
        int in = program.in, out = program.out;
        signal(SIGPIPE, SIG_IGN);
        std::string pending;
        pending.swap(data_);  // what came after the host's last text is the protocol
        size_t fromHost = pending.size();
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = -1;
        bool outOpen = true, exited = false;
        bool typed = typeAhead == nullptr;
        std::string written;  // the program's output, while its marker is looked for
        while (!exited || outOpen) {
            if (std::chrono::steady_clock::now() > end) break;
            if (stopAfter && fromHost >= stopAfter) break;
            if (!pending.empty() && in >= 0) {
                ssize_t n = write(in, pending.data(), pending.size());
                if (n > 0) pending.erase(0, static_cast<size_t>(n));
                else if (n < 0 && errno == EAGAIN) {
                } else {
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
                    raw_.append(buffer, static_cast<size_t>(n));
                    for (ssize_t i = 0; i < n; ++i) Byte(static_cast<unsigned char>(buffer[i]));
                    fromHost += data_.size();
                    pending += data_;
                    data_.clear();
                }
            }
            if (outOpen && (p[1].revents & (POLLIN | POLLHUP))) {
                char buffer[16384];
                ssize_t n = read(out, buffer, sizeof buffer);
                if (n <= 0) {
                    outOpen = false;
                } else {
                    std::string doubled;
                    for (ssize_t i = 0; i < n; ++i) {
                        doubled += buffer[i];
                        if (static_cast<unsigned char>(buffer[i]) == IAC) doubled += buffer[i];
                    }
                    SendRaw(doubled);
                    if (!typed && !typeAhead->after.empty()) {
                        written.append(buffer, static_cast<size_t>(n));
                        if (written.find(typeAhead->after) != std::string::npos) {
                            SendRaw(typeAhead->keys);
                            typed = true;
                        }
                    }
                }
            }
            if (!exited) {
                int st = 0;
                if (waitpid(pid, &st, WNOHANG) == pid) {
                    exited = true;
                    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                }
            }
        }
        if (!typed && exited) SendRaw(typeAhead->keys);
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            status = -1;
        }
        if (in >= 0) close(in);
        close(out);
        // What the program did not read is the host's text after it.
        data_.insert(0, pending);
        if (stopAfter && fromHost >= stopAfter) Close();
        return status;
    }

private:
    // Reads what is there (waiting up to ms); false on end or timeout.
    bool Pump(int ms) {
        if (fd_ < 0 || eof_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        raw_.append(buffer, static_cast<size_t>(n));
        for (ssize_t i = 0; i < n; ++i) Byte(static_cast<unsigned char>(buffer[i]));
        return true;
    }

    void Byte(unsigned char c) {
        switch (state_) {
        case 0:
            if (c == IAC) state_ = 1;
            else data_ += static_cast<char>(c);
            return;
        case 1:
            if (c == IAC) {
                data_ += static_cast<char>(c);
                state_ = 0;
            } else if (c >= WILL && c <= DONT) {
                command_ = c;
                state_ = 2;
            } else if (c == SB) {
                state_ = 3;
                sub_.clear();
            } else {
                state_ = 0;
            }
            return;
        case 2:
            Negotiate(command_, c);
            state_ = 0;
            return;
        case 3:
            if (c == IAC) state_ = 4;
            else sub_ += static_cast<char>(c);
            return;
        case 4:
            if (c == SE) {
                Subnegotiation();
                state_ = 0;
            } else {
                sub_ += static_cast<char>(c);
                state_ = 3;
            }
            return;
        }
    }

    void Reply(unsigned char command, unsigned char option) {
        char b[3] = {static_cast<char>(IAC), static_cast<char>(command), static_cast<char>(option)};
        SendRaw(std::string_view(b, 3));
    }

    void Negotiate(unsigned char command, unsigned char option) {
        if (option == BINARY) {
            // Agreed both ways while the host asks; each change answered once.
            bool& state = command == WILL || command == WONT ? binaryIn_ : binaryOut_;
            bool on = command == WILL || command == DO;
            if (state != on) {
                state = on;
                Reply(command == WILL ? DO : command == WONT ? DONT : command == DO ? WILL : WONT, option);
            }
            return;
        }
        if (command == WILL) {
            if (option == ECHO) hostEcho_ = true;
            Reply(option == ECHO || option == SGA ? DO : DONT, option);
        } else if (command == DO) {
            if (option == TTYPE || option == SGA) {
                Reply(WILL, option);
            } else if (option == NAWS) {
                Reply(WILL, option);
                std::string s = {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(NAWS),
                                 static_cast<char>(width_ >> 8), static_cast<char>(width_ & 255),
                                 static_cast<char>(height_ >> 8), static_cast<char>(height_ & 255),
                                 static_cast<char>(IAC), static_cast<char>(SE)};
                SendRaw(s);
            } else {
                Reply(WONT, option);
            }
        }
    }

    void Subnegotiation() {
        if (!sub_.empty() && static_cast<unsigned char>(sub_[0]) == TTYPE) {
            std::string s = {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(TTYPE), 0};
            s += "xterm";
            s += {static_cast<char>(IAC), static_cast<char>(SE)};
            SendRaw(s);
        }
    }

    int fd_ = -1;
    int width_ = 100, height_ = 40;
    bool eof_ = false;
    bool hostEcho_ = false;
    bool binaryIn_ = false, binaryOut_ = false;
    int state_ = 0;
    unsigned char command_ = 0;
    std::string sub_;
    std::string data_;
    std::string raw_;
};

}  // namespace tessera::test
