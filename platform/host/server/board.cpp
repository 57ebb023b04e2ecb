/*
 * Runs one board process: it opens the ways in, hooks the host's menu and file transfers to the
 * callers' connections, and takes the board down in order. Telnet, client/server and SSH callers
 * all start from here, with the door holding the lines and the channels. Work arrives through the
 * io_context as control commands, signals, timers and pages from other hosts, and those that touch
 * the modules end with AfterEvents. When the settings name a record store, a Presence links the
 * hosts that share it; code here tests that pointer before using it.
 */
#include "board.hpp"

#include "connection.hpp"
#include "control.hpp"
#include "presence.hpp"
#include "ssh_door.hpp"

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/messages.hpp>
#include <tessera/menu.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>
#include <tessera/terminal.hpp>
#include <tessera/terminal_texts.hpp>
#include <tessera/text.hpp>
#include <tessera/text_edge.hpp>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace tessera::server {

Board::Board(asio::io_context& io, BoardSettings settings, AccountStore& store)
    : io_(io),
      settings_(std::move(settings)),
      store_(store),
      door_(io, settings_, store),
      cleanupTimer_(io, door_.clock()),
      shutdownTimer_(io, door_.clock()),
      signals_(io, SIGTERM, SIGINT) {
    SetChannelCount(settings_.maxCallers + 1);
    SetBoardCodePage(settings_.textCodePage);
    // The hooks capture this board, so it must outlive every call the menu makes through them.
    // They find a connection by channel each time and do not hold one.
    InstallHostMenu(MenuHooks{
        .logoff =
            [this](int channel) {
                if (Connection* c = TelnetOn(channel)) c->BeginLogoff();
            },
        .terminal = [this](int channel, uint32_t flags) { return StoreTerminal(channel, flags); },
        .reportedLines =
            [this](int channel) {
                Connection* c = TelnetOn(channel);
                return c ? c->reportedLines() : 0;
            },
        .remotePage = [this](int from, const std::string& userId,
                             const std::string& text) -> std::optional<std::string> {
            if (!presence_ || !ValidChannel(from)) return std::nullopt;
            auto sent = presence_->SendPage(ChannelAt(from).account.record.userId, userId, text);
            if (!sent) {
                // NotFound is an ordinary answer and stays out of the log; other failures are
                // logged. The menu gets nullopt either way.
                if (!sent.status().IsNotFound()) Log("page to " + userId + ": " + sent.status().message());
                return std::nullopt;
            }
            return *sent;
        },
        .whoElsewhere = [this]() -> std::string {
            if (!presence_) return {};
            auto callers = presence_->Callers();
            if (!callers) {
                Log("who list: " + callers.status().message());
                return {};
            }
            std::string out;
            for (auto& c : *callers)
                if (c.host != presence_->name())
                    out += Format(TermText(prime::WHOHOST), c.userId.c_str(),
                                  c.doing.empty() ? TermText(kTextWhereLogon) : c.doing.c_str(), c.host.c_str());
            return out;
        },
    });
}

Board::~Board() = default;

// Finds the live telnet connection on a channel, or null if it is another kind of line, not yet on
// line, released or closed. The door owns the result, so use it at once and do not keep it.
Connection* Board::TelnetOn(int channel) {
    for (auto& line : door_.lines())
        if (auto* c = dynamic_cast<Connection*>(line.get());
            c && c->channel() == channel && c->online() && !c->released() && !c->closed())
            return c;
    return nullptr;
}

// The rest of his flags stay as the store has them: the operator may have
// changed them since he logged on.
base::Status Board::StoreTerminal(int channel, uint32_t flags) {
    Connection* c = TelnetOn(channel);
    if (!c) return base::Status::NotFound("no telnet caller on channel " + std::to_string(channel));
    auto user = store_.FindUser(c->userId());
    if (!user) return user.status();
    // Only the bits in kTerminalFlags come from the caller. If that mask were 0011, stored flags
    // 1011 and new flags 0110 would give 1000 | 0010 = 1010.
    user->flags = (user->flags & ~kTerminalFlags) | (flags & kTerminalFlags);
    // The store comes first: if it refuses, neither the published account nor the connection
    // changes, and the three stay in step.
    if (base::Status stored = store_.UpdateUser(*user); !stored.ok()) return stored;
    PublishAccount(settings_, *user);
    c->ApplyTerminal(user->flags);
    return base::Status::Ok();
}

// The answer sent to someone turned away at the door. A reason without a text of its own gets the
// board-full one, and only the login-prompt limit is logged here.
std::string TerminalRefusal(const char* door, Refusal why, const std::string& address) {
    int text = kTextBoardFull;
    switch (why) {
    case Refusal::ShuttingDown: text = kTextShutdown; break;
    case Refusal::AddressLocked: text = kTextAddressLocked; break;
    case Refusal::AddressBusyAtLogin:
        Log(std::string(door) + " " + address + ": refused, too many connections from it at the login prompt");
        text = prime::ADDRBUSY;
        break;
    case Refusal::TooManyFromAddress:
    case Refusal::Full: break;
    }
    // A short, fixed answer: whoever is refused costs the loop nothing more.
    std::string crlf;
    OutputTranslator()(TermText(text), crlf);
    return crlf;
}

// Joins the board's other hosts. The door is given the Presence last, once it has started and its
// callbacks are set; it gets a plain pointer, while the board keeps ownership.
base::Status Board::StartShared() {
    auto opened = Presence::Open(io_, settings_, HostDirectory(), door_.clock());
    if (!opened) return opened.status();
    presence_ = std::move(*opened);
    if (base::Status entered = presence_->Start(); !entered.ok()) {
        // Dropped again, because the rest of the class takes a non-null presence_ to mean that the
        // board is shared.
        presence_.reset();
        return entered;
    }
    presence_->OnDoing([] {
        // Channel number to current activity, built afresh from the host's own list each time it
        // is asked for.
        std::map<int, std::string> doing;
        for (auto& w : WhoIsOnline()) doing[w.channel] = w.where;
        return doing;
    });
    presence_->OnPage([this](const Presence::Page& page) {
        if (!DeliverRemotePage(page.from, page.to, page.text))
            Log("page from " + page.from + " at another host: " + page.to + " is no longer on line here");
        AfterEvents();
    });
    presence_->OnReload([this] { Reload(); });
    door_.UseShared(presence_.get());
    return base::Status::Ok();
}

base::Status Board::Start() {
    SetPassesAfterEvent(1);
    // First of all: a host that may not join its board's other hosts takes
    // no port.
    if (!settings_.recordStore.empty())
        if (base::Status shared = StartShared(); !shared.ok()) return shared;
    // Only the suite's boards take the clock command: a board in service
    // keeps to real time, whoever reaches its control socket.
    const char* hook = std::getenv("TESSERA_TEST_CLOCK");
    // Exactly "1" turns it on; unset or any other value leaves the clock command unknown. Read
    // once, here.
    testClock_ = hook && std::string_view(hook) == "1";
    Adapter telnet{
        .name = "telnet",
        .refusal = [](Refusal why, const std::string& address) { return TerminalRefusal("telnet", why, address); },
        .admit = [this](asio::ip::tcp::socket& socket, const std::string& address) -> std::shared_ptr<Line> {
            // A negative number means that no channel is free; the null line returned tells the
            // door that the caller was not admitted.
            int channel = door_.AcquireChannel();
            if (channel < 0) return nullptr;
            auto c = std::make_shared<Connection>(*this, std::move(socket), address, channel);
            c->Greet();
            return c;
        },
    };
    base::Result<int> bound = door_.Listen(settings_.telnetAddress, settings_.telnetPort, std::move(telnet), "Telnet");
    if (!bound) return bound.status();
    boundPort_ = *bound;

    control_ = std::make_unique<ControlListener>(io_, [this](const std::string& command) -> std::string {
        if (command == "ping") return "pong";
        if (command == "who") return Who();
        if (command == "cleanup") return Cleanup();
        if (command == "reload") {
            Reload();
            return "accounts and classes reloaded";
        }
        if (command == "shutdown") {
            // Posted, not called: Shutdown stops the very listener that is running this handler,
            // so the reply has to be returned first.
            asio::post(io_, [this] { Shutdown("shutdown by the control command"); });
            return "shutting down";
        }
        // The prefix is seven characters long, so "clock +500" hands "500" to MoveClock.
        if (testClock_ && command.rfind("clock +", 0) == 0) return MoveClock(command.substr(7));
        return "unknown command: " + command.substr(0, 40);
    });
    if (base::Status control = control_->Start(); !control.ok()) return control;

    // Client/server callers share the channels, accounts, failure record and
    // the one-channel-per-ID rule with telnet callers: they come through the
    // same door.
    clients_ = std::make_unique<ClientListener>(door_);
    if (base::Status clients = clients_->Start(); !clients.ok()) return clients;
    ssh_ = std::make_unique<SshDoor>(*this);
    if (base::Status ssh = ssh_->Start(); !ssh.ok()) return ssh;

    // Waits for one signal only. Shutdown cancels the wait, which then arrives with an error and
    // is ignored.
    signals_.async_wait([this](std::error_code ec, int signal) {
        if (!ec) Shutdown(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    });
    // Transfers, the door's sweep and the nightly timer wait until every listener is up, so a
    // start that failed earlier has not set them going.
    InstallTransport();
    Log("telnet callers on " + settings_.telnetAddress + " port " + std::to_string(boundPort_));
    door_.StartSweep();
    ArmCleanup();
    return base::Status::Ok();
}

void Board::InstallTransport() {
    // Transfers run on the caller's own connection; one that is gone fails
    // its transfer, after the host call that asked for it has returned.
    auto start = [this](int channel, bool upload, std::shared_ptr<const OpenedFile> file, const std::string& name,
                        bool mayNameBoardFile, TransferDone done) {
        if (Connection* c = TelnetOn(channel)) {
            c->BeginTransfer(upload, std::move(file), name, mayNameBoardFile, std::move(done));
            return;
        }
        // Posted so that the callback never runs inside the host call that asked for the transfer.
        // The empty result stands for failure, and AfterEvents follows as it does for other
        // events.
        asio::post(io_, [this, done = std::move(done)] {
            if (done) done({});
            AfterEvents();
        });
    };
    // Both directions share the lambda above: a send carries the opened file and may not name a
    // board file, a receive carries an empty file pointer.
    SetTransport(Transport{
        .send = [start](int channel, std::shared_ptr<const OpenedFile> file, const std::string& name,
                        TransferDone done) { start(channel, false, std::move(file), name, false, std::move(done)); },
        .receive = [start](int channel, const std::string& name, bool mayNameBoardFile,
                           TransferDone done) { start(channel, true, {}, name, mayNameBoardFile, std::move(done)); },
    });
}

// Sets the timer for the next time the local clock reads cleanupHour. With the hour at 3 and the
// time 10:00, today's 03:00 has passed, so the wait is 17 hours, or 61200 seconds.
void Board::ArmCleanup() {
    time_t now = time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_hour = settings_.cleanupHour;
    t.tm_min = 0;
    t.tm_sec = 0;
    // Leaves it to mktime to find out whether summer time holds at that hour; the value from now
    // may differ from it.
    t.tm_isdst = -1;
    time_t next = mktime(&t);
    if (next <= now) {
        // mktime carries an overflowing day into the next month, so day 32 needs no care. It also
        // filled in tm_isdst for today, which is why that is reset before the second call.
        t.tm_mday += 1;
        t.tm_isdst = -1;
        next = mktime(&t);
    }
    cleanupTimer_.expires_after(std::chrono::seconds(next - now));
    cleanupTimer_.async_wait([this](std::error_code ec) {
        if (ec || shuttingDown_) return;
        Cleanup();
        // Worked out again from the wall clock each day, so days of 23 or 25 hours do not shift
        // the hour.
        ArmCleanup();
    });
}

// Shared by the timer and the control command; the text returned is the command's reply. On a
// shared board the turn must be taken first, and it is given back only after the round and the
// events it caused have run.
std::string Board::Cleanup() {
    // The board's hosts share its records: one of them cleans up.
    std::string why;
    if (presence_ && !presence_->TakeCleanup(why)) {
        Log("clean-up skipped on this host: " + why);
        return "clean-up skipped on this host: " + why;
    }
    Log("clean-up");
    CleanupRound();
    AfterEvents();
    if (presence_) presence_->GiveCleanupBack();
    return "clean-up done";
}

void Board::Reload() {
    // The whole set is published first. If that fails, callers on line keep the records they have.
    if (base::Status published = PublishAccounts(settings_, store_); !published.ok()) {
        Log("accounts not reloaded: " + published.message());
        return;
    }
    // Callers on line keep their record; refresh them from the store.
    for (auto& line : door_.lines()) {
        auto* c = dynamic_cast<Connection*>(line.get());
        if (!c || !c->online() || c->released()) continue;
        // A caller whose record cannot be found in the store is passed over and stays on line with
        // his old one.
        if (auto u = store_.FindUser(c->userId())) {
            PublishAccount(settings_, *u);
            // The channel holds its own copy of the account, so publishing alone would not reach
            // it.
            if (const Account* a = FindAccount(u->id)) ChannelAt(c->channel()).account = *a;
        }
    }
    Log("accounts and classes reloaded");
}

// The test hook: board time moves on by a number of milliseconds, for the
// door's limits and the modules' schedule alike.
std::string Board::MoveClock(const std::string& milliseconds) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long long ms = std::strtoll(milliseconds.c_str(), &end, 10);
    // The empty text needs its own test, since strtoll reads it as 0 with nothing left over. "5x"
    // fails on the rest, "-5" on the sign, and 86400000, one day, is the largest value taken; that
    // also fits the 32-bit cast below.
    if (milliseconds.empty() || *end || errno || ms < 0 || ms > 24LL * 3600 * 1000)
        return "clock: not a number of milliseconds: " + milliseconds.substr(0, 20);
    // Both clocks move alike; the routines that fell due run from the
    // loop's pump as they would have in real time.
    MoveTimerOn(static_cast<uint32_t>(ms));
    BoardClock::System().Advance(std::chrono::milliseconds(ms));
    AfterEvents();
    if (presence_) presence_->Beat();
    return "board time moved on by " + std::to_string(ms) + " ms";
}

// On a shared board the list covers all hosts. If it cannot be read, the reply says so and falls
// back to this host's callers; the door's own part is added in every case.
std::string Board::Who() const {
    if (presence_) {
        auto callers = presence_->Callers();
        if (callers) return SharedWho(*callers) + door_.Who();
        return "every host's callers cannot be read (" + callers.status().message() + "); this host's:\n" + WhoText() +
               door_.Who();
    }
    return WhoText() + door_.Who();
}

// Runs once: a signal and a control command may both ask for it, and later requests return at the
// flag. That flag also keeps the clean-up timer from arming itself again. New commands and timers
// are stopped before the callers and the modules go.
void Board::Shutdown(const std::string& reason) {
    if (shuttingDown_) return;
    shuttingDown_ = true;
    Log("shutting down: " + reason);
    if (onShutdown_) onShutdown_();
    std::error_code ec;
    if (control_) control_->Stop();
    signals_.cancel(ec);
    cleanupTimer_.cancel();
    // Every caller is told; his rounds run before the modules' shutdown
    // routines.
    door_.Shutdown();
    DeliverQueued(64);  // the hang-ups' rounds, before the modules go
    ShutdownModules();
    CloseMail();
    // Stopped after the modules, whose shutdown routines may still reach the menu hooks that use
    // it.
    if (presence_) presence_->Stop();
    Log("modules shut down");
    // Give the goodbyes a moment to reach the callers, no more.
    shutdownDeadline_ = door_.clock().Now() + std::chrono::seconds(2);
    FinishShutdown();
}

// Comes back every 20 ms until the door is idle or two seconds have passed on the door's clock,
// about 100 rounds at most. Each wait goes through the timer and not a sleep, so the loop stays
// free to send the last output. Only then are the lines dropped and the loop stopped.
void Board::FinishShutdown() {
    if (!door_.Idle() && door_.clock().Now() < shutdownDeadline_) {
        shutdownTimer_.expires_after(std::chrono::milliseconds(20));
        shutdownTimer_.async_wait([this](std::error_code) { FinishShutdown(); });
        return;
    }
    door_.Clear();
    io_.stop();
}

}  // namespace tessera::server
