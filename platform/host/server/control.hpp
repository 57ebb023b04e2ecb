// The control socket: a Unix socket in the host directory (TSSCTL.SOK, mode
// 0600) through which `tessera who|cleanup|shutdown` and the account
// commands reach the running host.  A peer whose user is not the board's
// own is turned away, whatever the file's mode.  One request line, one
// answer, then the socket closes.
#pragma once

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
    // False with the reason when the socket cannot be made, or when a host
    // already answers on it.
    bool Start(std::string* error);
    void Stop();

private:
    void Accept();
    asio::io_context& io_;
    Handler handler_;
    asio::local::stream_protocol::acceptor acceptor_;
    bool bound_ = false;
};

// Sends one command to the host running in the current directory.  Returns
// the answer, or nothing (with the reason) when no host answers.
std::optional<std::string> SendControl(const std::string& command, std::string* error);

}  // namespace tessera::server
