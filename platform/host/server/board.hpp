// The running board: one Asio loop on the host's only thread, the front
// door with its telnet, SSH and client/server ports, the control socket, the
// schedule, the daily clean-up and the orderly end.  Module code runs only
// from here, inside the session's event rounds.
#pragma once

#include "client_listener.hpp"
#include "front_door.hpp"

#include <tessera/accounts.hpp>
#include <tessera/board_settings.hpp>

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessera::server {

class Connection;
class ControlListener;
class Presence;
class SshDoor;

// What a terminal door (telnet, SSH) says to a caller it turns away, in
// the lines a terminal shows; `door` names it in the log.
std::string TerminalRefusal(const char* door, Refusal why, const std::string& address);

class Board {
public:
    // The store and the loop must outlive the board.
    Board(asio::io_context& io, BoardSettings settings, AccountStore& store);
    ~Board();

    // Listens for telnet and client/server callers and on the control
    // socket; the reason when it cannot.
    base::Status Start();
    // Tells every caller, disconnects them, runs every module's shutdown
    // routine and stops the loop once the goodbyes are out (or after a
    // short grace period).
    void Shutdown(const std::string& reason);
    bool shuttingDown() const { return shuttingDown_; }
    // Called once, as the shutdown begins (for the service manager).
    void OnShutdown(std::function<void()> hook) { onShutdown_ = std::move(hook); }

    // Runs the clean-up; what happened, for the operator.
    std::string Cleanup();
    void Reload();        // accounts and classes after a change by `tessera user ...`
    std::string Who() const;
    int telnetPort() const { return boundPort_; }
    int clientPort() const { return clients_ ? clients_->port() : 0; }

    // ---- for connections ----
    asio::io_context& io() { return io_; }
    const BoardSettings& settings() const { return settings_; }
    AccountStore& store() { return store_; }
    FrontDoor& door() { return door_; }
    // Checks every caller for a finished logon or logoff round and arms the
    // timer that delivers queued statuses and scheduled routines.  Called
    // after anything that ran module code.
    void AfterEvents() { door_.AfterEvents(); }

private:
    void InstallTransport();
    // Joins the board's other hosts on the shared store.
    base::Status StartShared();
    // The telnet caller on line on that channel now (not one on his way out).
    Connection* TelnetOn(int channel);
    // A caller's own terminal settings into his account and onto his line.
    base::Status StoreTerminal(int channel, uint32_t flags);
    void ArmCleanup();
    void FinishShutdown();
    std::string MoveClock(const std::string& milliseconds);

    asio::io_context& io_;
    BoardSettings settings_;
    AccountStore& store_;
    FrontDoor door_;  // both ports
    BoardTimer cleanupTimer_;
    BoardTimer shutdownTimer_;
    asio::signal_set signals_;
    std::unique_ptr<ControlListener> control_;
    std::unique_ptr<ClientListener> clients_;  // client/server callers (ClientPort=)
    std::unique_ptr<SshDoor> ssh_;             // SSH callers (SshPort=)
    std::unique_ptr<Presence> presence_;       // the other hosts of a shared store
    bool shuttingDown_ = false;
    std::function<void()> onShutdown_;
    bool testClock_ = false;  // the control socket may move board time
    Clock::time_point shutdownDeadline_{};
    int boundPort_ = 0;
};

}  // namespace tessera::server
