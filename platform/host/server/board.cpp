#include "board.hpp"

#include "connection.hpp"
#include "control.hpp"

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/messages.hpp>
#include <tessera/menu.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>
#include <tessera/terminal.hpp>
#include <tessera/terminal_texts.hpp>

#include <ctime>

namespace tessera::server {
namespace {

// Statuses a thread queues for itself (a cycle while it waits for a
// character or sleeps) are delivered at this pace, not in a busy loop.
constexpr auto kCyclePace = std::chrono::milliseconds(10);

}  // namespace

Board::Board(asio::io_context& io, TerminalSettings settings, AccountStore& store)
    : io_(io),
      settings_(std::move(settings)),
      store_(store),
      acceptor_(io),
      sweepTimer_(io),
      pumpTimer_(io),
      cleanupTimer_(io),
      shutdownTimer_(io),
      signals_(io, SIGTERM, SIGINT),
      loginRoom_(settings_.maxAtLoginPerAddress, settings_.maxAtLogin) {
    channelUsed_.assign(static_cast<size_t>(settings_.maxCallers) + 1, false);
    channelUsed_[0] = true;  // channel 0 is the host's own (clean-up, schedule)
    SetChannelCount(settings_.maxCallers + 1);
    InstallHostMenu(MenuHooks{.logoff = [this](int channel) {
        for (auto& c : connections_)
            if (c->channel() == channel && c->online()) c->BeginLogoff();
    }});
}

Board::~Board() { hashers_.Join(); }

bool Board::Start(std::string* error) {
    SetPassesAfterEvent(1);
    std::error_code ec;
    auto address = asio::ip::make_address(settings_.telnetAddress, ec);
    if (ec) {
        if (error) *error = "TelnetAddress=" + settings_.telnetAddress + ": " + ec.message();
        return false;
    }
    asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(settings_.telnetPort));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(64, ec);
    if (ec) {
        if (error) *error = "telnet port " + std::to_string(settings_.telnetPort) + ": " + ec.message();
        return false;
    }
    boundPort_ = acceptor_.local_endpoint().port();

    control_ = std::make_unique<ControlListener>(io_, [this](const std::string& command) -> std::string {
        if (command == "ping") return "pong";
        if (command == "who") return Who();
        if (command == "cleanup") {
            Cleanup();
            return "clean-up done";
        }
        if (command == "reload") {
            Reload();
            return "accounts and classes reloaded";
        }
        if (command == "shutdown") {
            asio::post(io_, [this] { Shutdown("shutdown by the control command"); });
            return "shutting down";
        }
        return "unknown command: " + command.substr(0, 40);
    });
    if (!control_->Start(error)) return false;

    // Client/server callers share the channels, accounts, failure record and
    // the one-channel-per-ID rule with telnet callers.
    std::vector<std::string> problems;
    auto cfg = ResolveHostPath("VAVIVA.CFG");
    ClientSettings clientSettings = ReadClientSettings(cfg ? *cfg : std::filesystem::path("VAVIVA.CFG"), &problems);
    for (auto& p : problems) Log(p);
    clients_ = std::make_unique<ClientListener>(io_, settings_, store_, ClientListenerHooks{
        .acquireChannel = [this] {
            for (size_t i = 1; i < channelUsed_.size(); ++i)
                if (!channelUsed_[i]) {
                    channelUsed_[i] = true;
                    ChannelAt(static_cast<int>(i)).outputPending = 0;
                    return static_cast<int>(i);
                }
            return -1;
        },
        .releaseChannel = [this](int channel) {
            if (channel > 0 && static_cast<size_t>(channel) < channelUsed_.size()) channelUsed_[channel] = false;
        },
        .afterEvents = [this] { AfterEvents(); },
        .noteFailedLogin = [this](const std::string& address) { NoteFailedLogin(address); },
        .addressLocked = [this](const std::string& address) { return AddressLocked(address); },
        .recentFailures = [this](const std::string& address) { return RecentFailures(address); },
        .userOnline = [this](std::string_view userId) {
            FreeStaleSessions(userId);
            return UserOnline(userId);
        },
        .loginRoom = &loginRoom_,
        .checkQueue = &hashers_,
    });
    if (!clients_->Start(clientSettings, error)) return false;

    signals_.async_wait([this](std::error_code ec, int signal) {
        if (!ec) Shutdown(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    });
    InstallTransport();
    Log("telnet callers on " + settings_.telnetAddress + " port " + std::to_string(boundPort_));
    Accept();
    Sweep();
    ArmCleanup();
    ArmPump();
    return true;
}

void Board::InstallTransport() {
    // Transfers run on the caller's own connection; one that is gone fails
    // its transfer, after the host call that asked for it has returned.
    auto start = [this](int channel, bool upload, const std::string& path, const std::string& name,
                        bool mayNameBoardFile, TransferDone done) {
        for (auto& c : connections_)
            if (c->channel() == channel && c->online() && !c->released_ && !c->closed()) {
                c->BeginTransfer(upload, path, name, mayNameBoardFile, std::move(done));
                return;
            }
        asio::post(io_, [this, done = std::move(done)] {
            if (done) done({});
            AfterEvents();
        });
    };
    SetTransport(Transport{
        .send = [start](int channel, const std::string& path, const std::string& name,
                        TransferDone done) { start(channel, false, path, name, false, std::move(done)); },
        .receive = [start](int channel, const std::string& name, bool mayNameBoardFile,
                           TransferDone done) { start(channel, true, {}, name, mayNameBoardFile, std::move(done)); },
    });
}

void Board::Accept() {
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
        if (ec) {
            if (ec != asio::error::operation_aborted && !shuttingDown_) {
                Log("accept: " + ec.message());
                Accept();
            }
            return;
        }
        OnAccepted(std::move(socket));
        if (!shuttingDown_) Accept();
    });
}

void Board::OnAccepted(asio::ip::tcp::socket socket) {
    std::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    std::string address = ec ? std::string("?") : remote.address().to_string();
    socket.set_option(asio::ip::tcp::no_delay(true), ec);

    auto refuse = [&](int text) {
        // A short, fixed answer written without waiting: whoever is refused
        // costs the loop nothing more.
        std::string crlf;
        OutputTranslator()(TermText(text), crlf);
        socket.non_blocking(true, ec);
        [[maybe_unused]] auto n = ::send(socket.native_handle(), crlf.data(), crlf.size(), MSG_NOSIGNAL);
        socket.close(ec);
    };
    if (shuttingDown_) return refuse(kTextShutdown);
    if (AddressLocked(address)) return refuse(kTextAddressLocked);
    if (perAddress_[address] >= settings_.maxPerAddress) {
        if (perAddress_[address] == 0) perAddress_.erase(address);
        return refuse(kTextBoardFull);
    }
    // The place at the prompt first: a newcomer may send a silent one away,
    // which gives its channel back too.
    auto self = std::make_shared<std::weak_ptr<Connection>>();
    LoginRoom::Refusal why = LoginRoom::Refusal::None;
    LoginRoom::Ticket ticket = loginRoom_.Enter(
        address, [self] { if (auto c = self->lock()) c->Evict(); }, &why, RecentFailures(address) > 0,
        [self] {
            auto c = self->lock();
            return c && c->InputWaiting();
        });
    if (!ticket) {
        if (perAddress_[address] == 0) perAddress_.erase(address);
        if (why == LoginRoom::Refusal::AddressFull) {
            Log("telnet " + address + ": refused, too many connections from it at the login prompt");
            return refuse(prime::ADDRBUSY);
        }
        return refuse(kTextBoardFull);
    }
    int channel = -1;
    for (size_t i = 1; i < channelUsed_.size(); ++i)
        if (!channelUsed_[i]) {
            channel = static_cast<int>(i);
            break;
        }
    if (channel < 0) {
        loginRoom_.Leave(ticket);
        if (perAddress_[address] == 0) perAddress_.erase(address);
        return refuse(kTextBoardFull);
    }
    channelUsed_[channel] = true;
    ChannelAt(channel).outputPending = 0;
    ++perAddress_[address];
    auto c = std::make_shared<Connection>(*this, std::move(socket), address, channel);
    c->loginTicket_ = ticket;
    *self = c;
    connections_.push_back(c);
    c->Start();
}

void Board::LoggedIn(Connection& c) {
    loginRoom_.Leave(c.loginTicket_);
    c.loginTicket_ = 0;
}

void Board::Release(Connection& c) {
    if (c.released_) return;
    c.released_ = true;
    LoggedIn(c);
    if (c.channel() > 0 && static_cast<size_t>(c.channel()) < channelUsed_.size()) channelUsed_[c.channel()] = false;
    auto it = perAddress_.find(c.address());
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
}

bool Board::UserOnline(std::string_view userId) const {
    std::string id(userId);
    for (auto& c : connections_)
        if (c->online() && !c->released_ && HostSameText(c->userId().c_str(), id.c_str())) return true;
    return clients_ && clients_->UserOnline(userId);
}

void Board::FreeStaleSessions(std::string_view userId) {
    std::string id(userId);
    for (size_t i = 0; i < connections_.size(); ++i) {
        auto c = connections_[i];
        if (c->online() && !c->released_ && HostSameText(c->userId().c_str(), id.c_str()) && c->PeerGone()) {
            Log("channel " + std::to_string(c->channel()) + ": the line of " + c->userId() + " is gone");
            c->Dropped();
        }
    }
    if (clients_) clients_->FreeStaleSessions(userId);
}

void Board::NoteFailedLogin(const std::string& address) {
    auto& times = failures_[address];
    times.push_back(Clock::now());
    while (times.size() > static_cast<size_t>(settings_.addressFailures)) times.pop_front();
}

int Board::RecentFailures(const std::string& address) {
    if (AddressLocked(address)) return settings_.addressFailures;  // drops the old ones first
    auto it = failures_.find(address);
    return it == failures_.end() ? 0 : static_cast<int>(it->second.size());
}

bool Board::AddressLocked(const std::string& address) {
    auto it = failures_.find(address);
    if (it == failures_.end()) return false;
    auto window = std::chrono::minutes(settings_.addressLockoutMinutes);
    auto& times = it->second;
    while (!times.empty() && Clock::now() - times.front() > window) times.pop_front();
    if (times.empty()) {
        failures_.erase(it);
        return false;
    }
    return times.size() >= static_cast<size_t>(settings_.addressFailures);
}

void Board::AfterEvents() {
    // Index loop: a check may end a connection, never remove it here.
    for (size_t i = 0; i < connections_.size(); ++i) connections_[i]->CheckRounds();
    ArmPump();
}

void Board::ArmPump() {
    if (shuttingDown_) return;
    Clock::time_point due;
    if (AnythingQueued()) {
        due = Clock::now() + kCyclePace;
    } else {
        int64_t in = NextRoutineDueIn();
        if (in < 0) return;
        due = Clock::now() + std::chrono::milliseconds(in);
    }
    if (pumpArmed_ && pumpDue_ <= due) return;
    pumpArmed_ = true;
    pumpDue_ = due;
    pumpTimer_.expires_at(due);
    pumpTimer_.async_wait([this](std::error_code ec) {
        if (ec) return;  // re-armed or stopped
        pumpArmed_ = false;
        RunDueRoutines();
        DeliverQueued(4);
        AfterEvents();
    });
}

void Board::Sweep() {
    auto now = Clock::now();
    for (size_t i = 0; i < connections_.size(); ++i) connections_[i]->Tick(now);
    std::erase_if(connections_, [](const std::shared_ptr<Connection>& c) { return c->closed(); });
    AfterEvents();
    sweepTimer_.expires_after(std::chrono::seconds(1));
    sweepTimer_.async_wait([this](std::error_code ec) {
        if (!ec && !shuttingDown_) Sweep();
    });
}

void Board::ArmCleanup() {
    time_t now = time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_hour = settings_.cleanupHour;
    t.tm_min = 0;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    time_t next = mktime(&t);
    if (next <= now) {
        t.tm_mday += 1;
        t.tm_isdst = -1;
        next = mktime(&t);
    }
    cleanupTimer_.expires_after(std::chrono::seconds(next - now));
    cleanupTimer_.async_wait([this](std::error_code ec) {
        if (ec || shuttingDown_) return;
        Cleanup();
        ArmCleanup();
    });
}

void Board::Cleanup() {
    Log("clean-up");
    CleanupRound();
    AfterEvents();
}

void Board::Reload() {
    PublishAccounts(settings_, store_);
    // Callers on line keep their record; refresh them from the store.
    for (auto& c : connections_) {
        if (!c->online() || c->released_) continue;
        if (auto u = store_.FindUser(c->userId())) {
            PublishAccount(settings_, *u);
            if (const Account* a = FindAccount(u->id)) ChannelAt(c->channel()).account = *a;
        }
    }
    Log("accounts and classes reloaded");
}

std::string Board::Who() const {
    std::string out = WhoText();
    for (auto& c : connections_)
        if (c->atLogin()) out += "      (at the login prompt from " + c->address() + ")\n";
    if (clients_) out += clients_->Who();
    return out;
}

void Board::Shutdown(const std::string& reason) {
    if (shuttingDown_) return;
    shuttingDown_ = true;
    Log("shutting down: " + reason);
    std::error_code ec;
    acceptor_.close(ec);
    if (control_) control_->Stop();
    signals_.cancel(ec);
    sweepTimer_.cancel();
    pumpTimer_.cancel();
    cleanupTimer_.cancel();
    // "Session shutdown" to every client/server caller; his rounds run
    // before the modules' shutdown routines.
    if (clients_) clients_->Shutdown();
    for (size_t i = 0; i < connections_.size(); ++i) connections_[i]->End(TermText(kTextShutdown));
    DeliverQueued(64);  // the hang-ups' rounds, before the modules go
    ShutdownModules();
    CloseMail();
    Log("modules shut down");
    // Give the goodbyes a moment to reach the callers, no more.
    shutdownDeadline_ = Clock::now() + std::chrono::seconds(2);
    FinishShutdown();
}

void Board::FinishShutdown() {
    bool open = false;
    for (auto& c : connections_)
        if (!c->closed()) open = true;
    if (clients_ && !clients_->Idle()) open = true;
    if (open && Clock::now() < shutdownDeadline_) {
        shutdownTimer_.expires_after(std::chrono::milliseconds(20));
        shutdownTimer_.async_wait([this](std::error_code) { FinishShutdown(); });
        return;
    }
    connections_.clear();
    io_.stop();
}

}  // namespace tessera::server
