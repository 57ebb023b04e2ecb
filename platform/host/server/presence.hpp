// What the hosts of one board must know of each other, kept in the shared
// store: which hosts live (a row each, with a heartbeat), who is on line on
// which of them (a row per caller, unique by user ID, so that two logons of
// one ID on two hosts cannot both win), the failed logins of each address,
// pages to a caller on another host (a notification to the host that
// holds him), and which host runs the daily clean-up.
//
// Times are the database's, so that the hosts' own clocks need not agree;
// a test's move of the board clock is added to them.  Everything here runs
// on the loop's thread.
#pragma once

#include "board_clock.hpp"

#include <base/status.hpp>
#include <tessera/board_settings.hpp>
#include <tessera/pg_link.hpp>

#include <asio.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessera::server {

// The advisory lock the host that runs the daily clean-up holds meanwhile.
inline constexpr int64_t kCleanupLockKey = 7469003;

class Presence {
public:
    struct Page {
        std::string from, to, text;
    };
    struct Caller {
        std::string host;
        int channel = 0;
        std::string userId;
        std::string since;  // HH:MM:SS, the database's local time
        std::string doing;
    };

    // Connects; `name` is the host's (HostName=, else the machine's).
    static base::Result<std::unique_ptr<Presence>> Open(asio::io_context& io, const BoardSettings& settings,
                                                        const std::filesystem::path& hostDirectory, BoardClock& clock);
    ~Presence();

    // Makes the tables when missing and enters this host; refused while a
    // live host has its name.  Then beats until Stop.
    base::Status Start();
    // Leaves the store: this host's callers and its row go.
    void Stop();
    const std::string& name() const { return name_; }

    // Takes the user ID for the caller on `channel`: Exists (naming the
    // host) while he is on line anywhere, IOError when the store is away.
    base::Status Claim(const std::string& userId, int channel);
    void Drop(int channel);
    // What the caller on each channel is doing, as the beat writes it.
    void OnDoing(std::function<std::map<int, std::string>()> doing) { doing_ = std::move(doing); }

    // A page for a caller on another host; NotFound when he is on none.
    // The ID as stored comes back.
    base::Result<std::string> SendPage(const std::string& from, const std::string& to, const std::string& text);
    void OnPage(std::function<void(const Page&)> handler) { onPage_ = std::move(handler); }
    // Another host (or a `tessera user` command) changed the accounts.
    void OnReload(std::function<void()> handler) { onReload_ = std::move(handler); }
    base::Status NotifyReload();

    // The failure record, shared by every host; -1 when the store is away.
    void NoteFailure(const std::string& address);
    int RecentFailures(const std::string& address);

    // Every host's callers.
    base::Result<std::vector<Caller>> Callers();

    // The clean-up runs on one host at a time: false (and why) when another
    // holds it or the store is away.
    bool TakeCleanup(std::string& why);
    void GiveCleanupBack();

    // One beat now (the test clock's move runs one too).
    void Beat();
    bool reachable();

private:
    Presence(asio::io_context& io, const BoardSettings& settings, BoardClock& clock, pg::Link db, pg::Link listen,
             std::string name);
    base::Status Enter();
    base::Status Rewrite();
    void ArmBeat();
    void Watch();
    void Listened();
    void ReconnectListener();

    asio::io_context& io_;
    const BoardSettings& settings_;
    BoardClock& clock_;
    pg::Link db_;
    pg::Link listen_;
    std::string name_;
    std::string channel_;  // this host's notification channel
    int64_t token_ = 0;    // tells this run of the host from one before it
    struct Held {
        std::string userId;
        std::string doing;
    };
    std::map<int, Held> held_;  // the callers this host has written
    bool stale_ = false;        // the store may not hold what held_ says
    bool running_ = false;
    BoardTimer beat_;
    BoardTimer relisten_;
    std::chrono::milliseconds relistenAfter_{0};
    std::unique_ptr<asio::posix::stream_descriptor> watch_;
    std::function<std::map<int, std::string>()> doing_;
    std::function<void(const Page&)> onPage_;
    std::function<void()> onReload_;
};

// This host's name among the board's hosts: HostName=, else the machine's.
std::string BoardHostName(const BoardSettings& settings);
// Every host's callers, for `tessera who` on a board of a shared store.
std::string SharedWho(const std::vector<Presence::Caller>& callers);
// The same read straight from the store, for `tessera who` where no host
// of the board runs in the directory.
base::Result<std::vector<Presence::Caller>> ReadCallers(pg::Connection& c);

}  // namespace tessera::server
