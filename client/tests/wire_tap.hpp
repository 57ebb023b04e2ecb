// A pass-through between the client and the board on a port of its own:
// it keeps every byte the client sends, so a test can count the requests
// that went on the wire, and it can hold back the board's answers so that
// the client waits for them as it would on a slow line.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

class WireTap {
public:
    explicit WireTap(int boardPort) : boardPort_(boardPort) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 8);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { Run(); });
    }
    ~WireTap() {
        char c = 0;
        (void)!write(stop_[1], &c, 1);
        thread_.join();
        for (auto& p : pairs_) {
            close(p.client);
            close(p.board);
        }
        close(listener_);
        close(stop_[0]);
        close(stop_[1]);
    }
    WireTap(const WireTap&) = delete;
    WireTap& operator=(const WireTap&) = delete;

    int port() const { return port_; }
    // How often `text` went from the client to the board.
    int Sent(const std::string& text) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (size_t at = sent_.find(text); at != std::string::npos; at = sent_.find(text, at + 1)) ++n;
        return n;
    }
    // Held: what the board sends waits here until released.
    void Hold(bool on) { hold_ = on; }
    // Cuts every connection, as a line that drops.
    void Cut() { cut_ = true; }

private:
    struct Pair {
        int client, board;
        std::string toClient;  // held back
    };
    void Run() {
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (auto& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.board, POLLIN, 0});
            }
            // Held answers are looked at again every few milliseconds.
            poll(fds.data(), fds.size(), 5);
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                int c = accept(listener_, nullptr, nullptr);
                int b = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(boardPort_));
                if (c >= 0 && connect(b, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    pairs_.push_back({c, b, {}});
                } else {
                    if (c >= 0) close(c);
                    close(b);
                }
                continue;  // the list of descriptors changed
            }
            char buf[65536];
            for (size_t i = 0; i < pairs_.size(); ++i) {
                Pair& p = pairs_[i];
                bool gone = cut_;
                if (!gone && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    ssize_t n = read(p.client, buf, sizeof buf);
                    if (n <= 0) gone = true;
                    else {
                        {
                            std::lock_guard lock(mutex_);
                            sent_.append(buf, static_cast<size_t>(n));
                        }
                        gone = !WriteAll(p.board, buf, static_cast<size_t>(n));
                    }
                }
                if (!gone && (fds[3 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    ssize_t n = read(p.board, buf, sizeof buf);
                    if (n <= 0) gone = true;
                    else p.toClient.append(buf, static_cast<size_t>(n));
                }
                if (!gone && !hold_ && !p.toClient.empty()) {
                    gone = !WriteAll(p.client, p.toClient.data(), p.toClient.size());
                    p.toClient.clear();
                }
                if (gone) {
                    close(p.client);
                    close(p.board);
                    pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
                    break;  // the descriptors no longer line up
                }
            }
            if (pairs_.empty()) cut_ = false;
        }
    }
    static bool WriteAll(int fd, const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    int boardPort_, port_ = 0;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::vector<Pair> pairs_;  // the tap's thread only
    mutable std::mutex mutex_;
    std::string sent_;
    std::atomic<bool> hold_{false}, cut_{false};
    std::thread thread_;
};

}  // namespace clienttest
