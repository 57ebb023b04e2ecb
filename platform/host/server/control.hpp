// The control socket: a Unix socket in the host directory (TSSCTL.SOK, mode
// 0600) through which `tessera who|cleanup|shutdown` and the account
// commands reach the running host.  A peer whose user is not the board's
// own is turned away, whatever the file's mode.  One request line, one
// answer, then the socket closes.
#pragma once

#include <base/status.hpp>
#include <asio.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessera::server {

inline constexpr const char* kControlSocketName = "TSSCTL.SOK";

class ControlListener {
public:
    using Handler = std::function<std::string(const std::string& command)>;
    // Pre: the current directory is the host directory.
    ControlListener(asio::io_context& io, Handler handler);
    ~ControlListener();
    // Fails when the socket cannot be made (IOError) or when a host already
    // answers on it (Busy).
    base::Status Start();
    void Stop();

private:
    void Accept();
    asio::io_context& io_;
    Handler handler_;
    asio::local::stream_protocol::acceptor acceptor_;
    bool bound_ = false;
};

// Sends one command to the host running in the current directory: its
// answer, or NotFound when no host answers there, IOError when it stops
// answering half way.
base::Result<std::string> SendControl(const std::string& command);

}  // namespace tessera::server
