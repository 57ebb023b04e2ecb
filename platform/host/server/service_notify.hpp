// The service manager's notification protocol (sd_notify): READY=1 once
// the board listens, STOPPING=1 as it goes down, and WATCHDOG=1 from the
// event loop itself, so that a loop that stops turning is noticed.  Without
// NOTIFY_SOCKET every call does nothing.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <string>

namespace tessera::server {

class ServiceNotifier {
public:
    explicit ServiceNotifier(asio::io_context& io);
    ~ServiceNotifier();

    void Ready(const std::string& status);
    void Stopping();

private:
    void Tick();
    asio::steady_timer timer_;
    std::chrono::microseconds interval_{0};
    bool stopping_ = false;
};

}  // namespace tessera::server
