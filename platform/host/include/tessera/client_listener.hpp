// The client/server listener: TCP callers speaking the wire of
// platform/cslink, logged in against the board's accounts with the same
// delays and limits as telnet callers, each on a channel of his own, on the
// server's Asio loop (the host's only thread).
//
// The listener and its hooks must outlive nothing but the loop's handlers:
// destroy it only after Shutdown() and after the loop stopped.
#pragma once

#include <tessera/accounts.hpp>
#include <tessera/check_queue.hpp>
#include <tessera/login_room.hpp>
#include <tessera/terminal_settings.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace asio {
class io_context;
}

namespace tessera {

// VAVIVA.CFG lines for client/server callers:
//   ClientPort=2324   ClientAddress=0.0.0.0   ClientUploadIdle=60 (s)
// ClientPort=0 takes any free port (tests read port()).
struct ClientSettings {
    int port = 2324;
    std::string address = "0.0.0.0";
    int uploadIdleSeconds = 60;
};
ClientSettings ReadClientSettings(const std::filesystem::path& file, std::vector<std::string>* problems);
const std::vector<std::string>& ClientSettingKeys();

// What the board shares with the listener.  Every hook may be left empty:
// the listener then keeps its own count (channels from the top of the
// table down, no shared failure record, nobody else on line).
struct ClientListenerHooks {
    std::function<int()> acquireChannel;        // a free channel, -1 when the board is full
    std::function<void(int)> releaseChannel;
    std::function<void()> afterEvents;          // after anything that ran module code
    std::function<void(const std::string& address)> noteFailedLogin;
    std::function<bool(const std::string& address)> addressLocked;
    std::function<int(const std::string& address)> recentFailures;  // ranks his password check
    std::function<bool(std::string_view userId)> userOnline;  // on line by another way (telnet)
    LoginRoom* loginRoom = nullptr;    // the board's, shared with telnet; must outlive the listener
    CheckQueue* checkQueue = nullptr;  // the board's password checks, likewise
};

class ClientListener {
public:
    // settings, store and io must outlive the listener.
    ClientListener(asio::io_context& io, const TerminalSettings& settings, AccountStore& store,
                   ClientListenerHooks hooks = {});
    ~ClientListener();
    ClientListener(const ClientListener&) = delete;
    ClientListener& operator=(const ClientListener&) = delete;

    // Binds and starts accepting; false with the reason when it cannot.
    bool Start(const ClientSettings& settings, std::string* error);
    // Sends "Session shutdown" to every caller, ends their sessions (hang-up
    // and logoff rounds) and stops accepting.  Call before the modules'
    // shutdown routines run.
    void Shutdown();
    // True when every connection is closed (the shutdown's goodbyes are out).
    bool Idle() const;
    int port() const;
    bool UserOnline(std::string_view userId) const;
    // Sessions of that user whose socket the caller has already closed end
    // now (his rounds run), not when the loop gets to read the close.
    void FreeStaleSessions(std::string_view userId);
    // One line per caller, for the board's who list.
    std::string Who() const;

    struct Impl;  // the listener's state, shared with its connections

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tessera
