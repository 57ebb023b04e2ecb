/*
 * Tells systemd how the board fares, and pings its watchdog from a timer on the board's own event
 * loop, each ping arming the next, so a stuck loop also stops the pings.
 */
#include "service_notify.hpp"

#include <tessera/core.hpp>

#include <systemd/sd-daemon.h>

namespace tessera::server {

ServiceNotifier::ServiceNotifier(asio::io_context& io) : timer_(io) {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Twice per period, as the service manager's documentation asks.
        interval_ = std::chrono::microseconds(usec / 2);
        // Pings at once; with no watchdog asked for, the timer is not armed at all.
        Tick();
    }
}

ServiceNotifier::~ServiceNotifier() { timer_.cancel(); }

void ServiceNotifier::Ready(const std::string& status) {
    std::string message = "READY=1\nSTATUS=" + status;
    if (sd_notify(0, message.c_str()) < 0) Log("cannot tell the service manager that the board is ready");
}

void ServiceNotifier::Stopping() {
    if (stopping_) return;
    stopping_ = true;
    sd_notify(0, "STOPPING=1\nSTATUS=shutting down");
}

void ServiceNotifier::Tick() {
    sd_notify(0, "WATCHDOG=1");
    timer_.expires_after(interval_);
    timer_.async_wait([this](std::error_code ec) {
        // A cancelled wait arrives with an error and ends the chain.
        if (!ec) Tick();
    });
}

}  // namespace tessera::server
