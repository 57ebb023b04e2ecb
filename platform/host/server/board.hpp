// The running board: one Asio loop on the host's only thread, the telnet
// listener and its connections, the control socket, the schedule, the
// daily clean-up and the orderly end.  Module code runs only from here,
// inside the session's event rounds.
#pragma once

#include <tessera/accounts.hpp>
#include <tessera/check_queue.hpp>
#include <tessera/client_listener.hpp>
#include <tessera/login_room.hpp>
#include <tessera/terminal_settings.hpp>

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessera::server {

class Connection;
class ControlListener;

using Clock = std::chrono::steady_clock;

class Board {
public:
    // The store and the loop must outlive the board.
    Board(asio::io_context& io, TerminalSettings settings, AccountStore& store);
    ~Board();

    // Listens for telnet callers and on the control socket; false with the
    // reason when it cannot.
    bool Start(std::string* error);
    // Tells every caller, disconnects them, runs every module's shutdown
    // routine and stops the loop once the goodbyes are out (or after a
    // short grace period).
    void Shutdown(const std::string& reason);
    bool shuttingDown() const { return shuttingDown_; }

    void Cleanup();
    void Reload();        // accounts and classes after a change by `tessera user ...`
    std::string Who() const;
    int telnetPort() const { return boundPort_; }

    // ---- for connections ----
    asio::io_context& io() { return io_; }
    const TerminalSettings& settings() const { return settings_; }
    AccountStore& store() { return store_; }
    CheckQueue& hashers() { return hashers_; }
    int RecentFailures(const std::string& address);
    // The place of a password check from that address in the queue: failed
    // logins of late, and each further place it holds at the prompt, put
    // it further back.
    int CheckRank(const std::string& address) {
        return RecentFailures(address) + std::max(0, loginRoom_.from(address) - 1);
    }
    // Checks every caller for a finished logon or logoff round and arms the
    // timer that delivers queued statuses and scheduled routines.  Called
    // after anything that ran module code.
    void AfterEvents();
    void NoteFailedLogin(const std::string& address);
    bool AddressLocked(const std::string& address);
    void LoggedIn(Connection& c);
    LoginRoom& loginRoom() { return loginRoom_; }
    bool UserOnline(std::string_view userId) const;
    // Sessions of that user whose line has already dropped end now, with
    // their rounds, instead of when the loop reads the close.
    void FreeStaleSessions(std::string_view userId);
    void Release(Connection& c);  // the connection is closing for good

private:
    void Accept();
    void InstallTransport();
    void OnAccepted(asio::ip::tcp::socket socket);
    void Sweep();
    void ArmPump();
    void ArmCleanup();
    void FinishShutdown();

    asio::io_context& io_;
    TerminalSettings settings_;
    AccountStore& store_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer sweepTimer_;
    asio::steady_timer pumpTimer_;
    asio::steady_timer cleanupTimer_;
    asio::steady_timer shutdownTimer_;
    asio::signal_set signals_;
    LoginRoom loginRoom_;  // both ports; outlives the client listener
    CheckQueue hashers_{3};  // both ports
    std::unique_ptr<ControlListener> control_;
    std::unique_ptr<ClientListener> clients_;  // client/server callers (ClientPort=)
    bool pumpArmed_ = false;
    Clock::time_point pumpDue_{};
    bool shuttingDown_ = false;
    Clock::time_point shutdownDeadline_{};
    int boundPort_ = 0;

    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<bool> channelUsed_;
    std::map<std::string, int> perAddress_;
    std::map<std::string, std::deque<Clock::time_point>> failures_;
    friend class Connection;
};

}  // namespace tessera::server
