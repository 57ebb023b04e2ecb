/*
 * Serves one-line commands over a Unix socket in the current directory, and holds the client that
 * sends them. Start binds the socket, Accept takes one peer after another and checks its user, and
 * an admitted peer gets a session that reads a line, calls the shared handler and writes the
 * answer back. The session then shuts the connection down, which tells SendControl that the answer
 * is complete. Start uses that same client to find out whether a host already answers.
 */
#include "control.hpp"

#include <tessera/core.hpp>
#include <tessera/records.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace tessera::server {
namespace {

using Local = asio::local::stream_protocol;
constexpr size_t kRequestLimit = 512;

// Lives through the shared pointer its pending callbacks hold; when the last of them is done, the
// session and its socket go.
class ControlSession : public std::enable_shared_from_this<ControlSession> {
public:
    ControlSession(Local::socket socket, ControlListener::Handler& handler)
        : socket_(std::move(socket)), handler_(handler) {}

    void Start() {
        auto self = shared_from_this();
        // The newline counts towards the 512 bytes. A line that does not fit, or a peer that
        // closes early, ends in an error and gets no answer.
        asio::async_read_until(socket_, asio::dynamic_buffer(request_, kRequestLimit), '\n',
                               [this, self](std::error_code ec, size_t n) {
                                   if (ec) return;
                                   // n includes the newline: "who\r\n" gives 5, the cut leaves
                                   // "who\r", and the next line drops the carriage return.
                                   std::string command = request_.substr(0, n - 1);
                                   if (!command.empty() && command.back() == '\r') command.pop_back();
                                   answer_ = handler_(command);
                                   // Whoever answers `who`, the operator asking it is told
                                   // whether the board's store answers too.
                                   if (command == "who") {
                                       std::string store = records::SharedStoreStatus();
                                       if (!store.empty() && !answer_.empty() && answer_.back() != '\n') answer_ += '\n';
                                       answer_ += store;
                                   }
                                   if (answer_.empty() || answer_.back() != '\n') answer_ += '\n';
                                   // The write does not copy answer_, so the text is a member and
                                   // self keeps it alive until the handler runs.
                                   asio::async_write(socket_, asio::buffer(answer_), [self](std::error_code, size_t) {
                                       std::error_code ignored;
                                       self->socket_.shutdown(Local::socket::shutdown_both, ignored);
                                   });
                               });
    }

private:
    Local::socket socket_;
    ControlListener::Handler& handler_;
    std::string request_;
    std::string answer_;
};

}  // namespace

ControlListener::ControlListener(asio::io_context& io, Handler handler)
    : io_(io), handler_(std::move(handler)), acceptor_(io) {}

ControlListener::~ControlListener() { Stop(); }

base::Status ControlListener::Start() {
    // A socket file that answers belongs to a running host; one that does
    // not is left over from a host that ended without tidying up.
    if (SendControl("ping")) return base::Status::Busy("a host is running in this directory already");
    ::unlink(kControlSocketName);
    std::error_code ec;
    acceptor_.open(Local(), ec);
    // bind creates the file with mode 0777 less the umask, so 0177 gives 0600 from the start. The
    // umask belongs to the whole process and is put back right after.
    mode_t old = umask(0177);
    if (!ec) acceptor_.bind(Local::endpoint(kControlSocketName), ec);
    umask(old);
    if (!ec) acceptor_.listen(8, ec);
    if (ec) return base::Status::IOError(std::string("control socket ") + kControlSocketName + ": " + ec.message());
    // Stop unlinks the file only when this is set, so a Start that ended in Busy leaves the
    // running host's socket in place.
    bound_ = true;
    Accept();
    return base::Status::Ok();
}

void ControlListener::Stop() {
    std::error_code ec;
    acceptor_.close(ec);
    if (bound_) ::unlink(kControlSocketName);
    bound_ = false;
}

void ControlListener::Accept() {
    acceptor_.async_accept([this](std::error_code ec, Local::socket socket) {
        if (ec) return;  // closed
        ucred peer{};
        socklen_t size = sizeof peer;
        // The user must match exactly: even root is turned away unless the host runs as root.
        if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
            Log("control socket: refused a peer of user " + std::to_string(peer.uid));
        } else {
            std::make_shared<ControlSession>(std::move(socket), handler_)->Start();
        }
        Accept();
    });
}

base::Result<std::string> SendControl(const std::string& command) {
    asio::io_context io;
    Local::socket socket(io);
    std::error_code ec;
    socket.connect(Local::endpoint(kControlSocketName), ec);
    if (ec) return base::Status::NotFound("no host answers in this directory (" + ec.message() + ")");
    std::string line = command + "\n";
    asio::write(socket, asio::buffer(line), ec);
    std::string answer;
    // Reads until the host ends the connection, so eof is the normal end here.
    if (!ec) asio::read(socket, asio::dynamic_buffer(answer), ec);
    if (ec && ec != asio::error::eof) return base::Status::IOError("the host did not answer (" + ec.message() + ")");
    return answer;
}

}  // namespace tessera::server
