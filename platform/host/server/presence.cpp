/*
 * Keeps one board that runs on several hosts agreed on which hosts live and who is on line,
 * through tables in a shared PostgreSQL store. Start makes the tables, enters this host under its
 * name, listens for notifications and arms a timer; each Beat then renews the heartbeat and sweeps
 * out hosts that fell silent. Claim and Drop add and remove callers, with held_ as this host's own
 * record of them. When the store may no longer match held_, stale_ is set and Rewrite puts the
 * rows back. One connection carries the queries, a second one the notifications, which bring pages
 * and reload requests from other hosts.
 */
#include "presence.hpp"

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/shared_store.hpp>

#include <sodium.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tessera::server {
namespace {

// Advisory lock keys of the board's shared store.
constexpr int64_t kCleanupLock = kCleanupLockKey;
// Every started host listens here as well as on its own channel, so one notification reaches them
// all; pages go to a single host's channel instead.
constexpr const char* kBoardChannel = "tss_board";

// Run at each Start, so every statement must be harmless when its object exists. The lock lasts
// until the transaction ends and makes hosts that start together take turns, as simultaneous
// CREATE ... IF NOT EXISTS statements can still collide. The primary key on user_key is what keeps
// a user to one row across all hosts; Claim depends on it.
constexpr const char* kSchema =
    "SELECT pg_advisory_xact_lock(7469002);"
    "CREATE TABLE IF NOT EXISTS tss_hosts("
    "  name text PRIMARY KEY,"
    "  heartbeat timestamptz NOT NULL,"
    "  started timestamptz NOT NULL DEFAULT now(),"
    "  machine text NOT NULL DEFAULT '',"
    "  pid bigint NOT NULL DEFAULT 0,"
    "  token bigint NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS tss_callers("
    "  user_key text PRIMARY KEY,"
    "  user_id text NOT NULL,"
    "  host text NOT NULL,"
    "  channel integer NOT NULL,"
    "  since timestamptz NOT NULL DEFAULT now(),"
    "  doing text NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS tss_callers_host ON tss_callers(host, channel);"
    "CREATE TABLE IF NOT EXISTS tss_login_failures(address text NOT NULL, at timestamptz NOT NULL);"
    "CREATE INDEX IF NOT EXISTS tss_login_failures_address ON tss_login_failures(address, at);";

// The database's time now, moved on as the board's clock was; $N is the
// move in milliseconds.
std::string Now(int n) { return "(now() + $" + std::to_string(n) + " * interval '1 millisecond')"; }

std::string MachineName() {
    // One byte less than the buffer is offered, so the zeroed last byte ends the string even if a
    // long name was cut without a terminator.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

// A notification channel for a host name: what LISTEN takes, and never
// the same for two names.
std::string ChannelFor(const std::string& host) {
    std::string quoted = pg::Identifier(host);
    // The surrounding quotes are taken off because the name is also given to pg_notify as plain
    // text and compared with the channel of an incoming notification.
    return "tss_host_" + quoted.substr(1, quoted.size() - 2);
}

// The variable exists only so that its initializer runs during static initialization, which
// registers the tables without a call from anywhere else.
const bool registered = [] {
    shared::RegisterPart({
        .name = "hosts",
        .order = 40,
        .create = [](pg::Connection& c) { return c.Exec(kSchema); },
        // Who is on line now is nothing a copy of a board carries.
        .import = [](const std::filesystem::path&, pg::Connection&, std::string& report) {
            report = "hosts: nothing to copy (who is on line is the running hosts' own)";
            return base::Status::Ok();
        },
        .exportTo = [](pg::Connection&, const std::filesystem::path&, std::string& report) {
            report = "hosts: nothing to copy (who is on line is the running hosts' own)";
            return base::Status::Ok();
        },
    });
    return true;
}();

}  // namespace

// A configured name is returned untouched. Otherwise "node1.example" becomes "node1" and "my host"
// becomes "my-host"; the test goes byte by byte, so a multi-byte letter turns into several
// hyphens. The derived name is cut to 63 characters.
std::string BoardHostName(const BoardSettings& settings) {
    if (!settings.hostName.empty()) return settings.hostName;
    // The machine's name, first label only, as far as a host name may hold it.
    std::string machine = MachineName();
    std::string out;
    for (char c : machine.substr(0, machine.find('.'))) {
        bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += fits ? c : '-';
    }
    if (out.empty()) out = "host";
    return out.substr(0, 63);
}

std::string SharedWho(const std::vector<Presence::Caller>& callers) {
    std::string out = "Host              Chan  User-ID                        Since     Where\n";
    char line[256];
    for (auto& c : callers) {
        snprintf(line, sizeof line, "%-16.63s  %4d  %-29s  %-8s  %s\n", c.host.c_str(), c.channel, c.userId.c_str(),
                 c.since.c_str(), c.doing.empty() ? "(logging on)" : c.doing.c_str());
        out += line;
    }
    if (callers.empty()) out += "(nobody is on line on any host)\n";
    return out;
}

base::Result<std::unique_ptr<Presence>> Presence::Open(asio::io_context& io, const BoardSettings& settings,
                                                       const std::filesystem::path& hostDirectory, BoardClock& clock) {
    auto password = pg::StorePassword(settings, hostDirectory);
    if (!password) return password.status();
    // Two connections, so that the socket Watch waits on carries no query traffic. Both must open
    // before an object exists; a failure of either is returned to the caller.
    pg::Link db(settings.recordStore, *password), listen(settings.recordStore, *password);
    if (base::Status s = db.Open(); !s.ok()) return s;
    if (base::Status s = listen.Open(); !s.ok()) return s;
    return std::unique_ptr<Presence>(
        new Presence(io, settings, clock, std::move(db), std::move(listen), BoardHostName(settings)));
}

Presence::Presence(asio::io_context& io, const BoardSettings& settings, BoardClock& clock, pg::Link db, pg::Link listen,
                   std::string name)
    : io_(io),
      settings_(settings),
      clock_(clock),
      db_(std::move(db)),
      listen_(std::move(listen)),
      name_(std::move(name)),
      channel_(ChannelFor(name_)),
      beat_(io, clock),
      relisten_(io, clock) {
    // The token tells this run from any other run under the same host name. Heartbeats and the
    // removal of the host's row match on it, so a run never renews or deletes a row that a
    // successor has taken over.
    if (sodium_init() < 0) token_ = static_cast<int64_t>(getpid());
    else randombytes_buf(&token_, sizeof token_);
    // Whatever this host wrote may be gone with the connection it went on.
    db_.OnReconnected([this] { stale_ = true; });
}

Presence::~Presence() {
    beat_.cancel();
    relisten_.cancel();
    if (watch_) {
        std::error_code ec;
        watch_->close(ec);
    }
}


namespace {
// How far the board's clock is ahead of the steady clock. With the board moved on by 90 s this
// gives 90000, and Now() adds the same 90 s to the database's time, so heartbeats and time limits
// follow the board's clock.
int64_t SkewMs(BoardClock& clock) {
    auto skew = clock.Now() - std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(skew).count();
}
}  // namespace

base::Status Presence::Start() {
    if (base::Status made = db_.Transaction([](pg::Connection& c) { return c.Exec(kSchema); }); !made.ok())
        return base::Status(made.code(), "the hosts' tables: " + made.message());
    if (base::Status entered = Enter(); !entered.ok()) return entered;
    // Set before Watch and ArmBeat, whose handlers return at once without it, and before the
    // Listen calls, so that Stop still removes the rows of a host that entered but could not
    // listen.
    running_ = true;
    if (base::Status l = listen_.connection().Listen(channel_); !l.ok()) return l;
    if (base::Status l = listen_.connection().Listen(kBoardChannel); !l.ok()) return l;
    Watch();
    ArmBeat();
    Log("host " + name_ + " entered the shared store; a host silent " + std::to_string(settings_.hostGoneSeconds) +
        " s is taken for gone");
    return base::Status::Ok();
}

// Puts this host's row in, or refuses when a live host has the name. A refusal is carried out of
// the transaction in `refusal` and becomes Exists at the end, which keeps it apart from a database
// error. FOR UPDATE makes two hosts that contend for an existing row go one after the other.
base::Status Presence::Enter() {
    int64_t skew = SkewMs(clock_);
    int64_t bound = static_cast<int64_t>(settings_.hostGoneSeconds) * 1000;
    std::string machine = MachineName();
    std::string refusal;
    base::Status s = db_.Transaction([&](pg::Connection& c) -> base::Status {
        refusal.clear();
        auto row = c.Run("SELECT machine, pid, token, (extract(epoch from " + Now(2) + " - heartbeat) * 1000)::bigint "
                         "FROM tss_hosts WHERE name=$1 FOR UPDATE",
                         {name_, skew});
        if (!row) return row.status();
        if (row->size() == 1 && row->number(0, 2) != token_) {
            int64_t silent = row->number(0, 3);
            // A process ID means something only on its own machine, hence the name test. Signal 0
            // sends nothing and only probes; ESRCH alone proves the process gone, since a refusal
            // for lack of permission means that it lives. This lets a crashed host restart at once
            // instead of waiting out the bound.
            bool oursDead = row->bytes(0, 0) == machine && row->number(0, 1) > 0 &&
                            kill(static_cast<pid_t>(row->number(0, 1)), 0) != 0 && errno == ESRCH;
            // With hostGoneSeconds at 60 the bound is 60000: a row last renewed 12000 ms ago
            // refuses the newcomer, one of 75000 ms is taken over.
            if (silent < bound && !oursDead) {
                refusal = "a host named " + name_ + " runs on the shared store already (on " + row->bytes(0, 0) +
                          ", heard from " + std::to_string(std::max<int64_t>(0, silent) / 1000) +
                          " s ago): give this host another HostName=, or stop the other first";
                return base::Status::Ok();
            }
        }
        // A run of this host before this one: its callers are long gone.
        if (auto gone = c.Run("DELETE FROM tss_callers WHERE host=$1", {name_}); !gone) return gone.status();
        // With no row to lock, another host of the name may insert one at
        // the same moment: only one insert wins.
        std::string insert = "INSERT INTO tss_hosts(name, heartbeat, started, machine, pid, token) VALUES($1, " +
                             Now(2) + ", now(), $3, $4, $5) ON CONFLICT (name) DO ";
        // An existing row was locked and judged above, so it may be overwritten. One that appears
        // only now was never judged and must stay, which shows below as zero affected rows.
        insert += row->size() == 1 ? "UPDATE SET heartbeat=excluded.heartbeat, started=excluded.started, "
                                     "machine=excluded.machine, pid=excluded.pid, token=excluded.token"
                                   : "NOTHING";
        auto put = c.Run(insert, {name_, skew, machine, static_cast<int64_t>(getpid()), token_});
        if (!put) return put.status();
        if (put->affected() == 0)
            refusal = "a host named " + name_ + " entered the shared store at the same moment: give this host "
                      "another HostName=";
        return base::Status::Ok();
    });
    if (!s.ok()) return s;
    if (!refusal.empty()) return base::Status::Exists(refusal);
    return base::Status::Ok();
}

// Makes the table match held_ again by deleting this host's rows and inserting one for each held
// caller, in one transaction so that others never see the gap. A user who has meanwhile been
// claimed by another host keeps that row; here he is only reported.
base::Status Presence::Rewrite() {
    std::vector<std::string> lost;
    base::Status s = db_.Transaction([&](pg::Connection& c) -> base::Status {
        lost.clear();
        if (auto r = c.Run("DELETE FROM tss_callers WHERE host=$1", {name_}); !r) return r.status();
        for (auto& [channel, h] : held_) {
            auto r = c.Run("INSERT INTO tss_callers(user_key, user_id, host, channel, doing) "
                           "VALUES(lower($1::text), $1, $2, $3, $4) ON CONFLICT (user_key) DO NOTHING",
                           {h.userId, name_, channel, h.doing});
            if (!r) return r.status();
            if (r->affected() == 0) lost.push_back(h.userId);
        }
        return base::Status::Ok();
    });
    if (!s.ok()) return s;
    // Cleared only after the transaction succeeded; until then each Beat and each Claim tries
    // again.
    stale_ = false;
    Log("host " + name_ + ": its " + std::to_string(held_.size()) + " caller(s) written to the shared store again");
    for (auto& id : lost) Log("host " + name_ + ": " + id + " logged on at another host meanwhile");
    return base::Status::Ok();
}

// A bound of 60 s gives a beat every 20000 ms. The floor of 300 ms counts only for a bound of zero
// or less, as 1 s already gives 333. The timer is armed after Beat returns, so beats do not pile
// up behind a slow store.
void Presence::ArmBeat() {
    // Three beats within the bound: one lost on the way does not make the
    // others take this host for gone.
    auto every = std::chrono::milliseconds(std::max(300, settings_.hostGoneSeconds * 1000 / 3));
    beat_.expires_after(every);
    beat_.async_wait([this](std::error_code ec) {
        if (ec || !running_) return;
        Beat();
        ArmBeat();
    });
}

// The order matters: first this host's own heartbeat, then its callers, and only then the others.
// A host that could not renew its own row, or not restore its callers, leaves before it judges
// anyone else.
void Presence::Beat() {
    if (!running_) return;
    int64_t skew = SkewMs(clock_);
    int64_t bound = static_cast<int64_t>(settings_.hostGoneSeconds) * 1000;
    auto beat = db_.Write("UPDATE tss_hosts SET heartbeat=" + Now(3) + " WHERE name=$1 AND token=$2",
                          {name_, token_, skew});
    if (!beat) {
        stale_ = true;
        return;
    }
    // The row is missing or carries another token. Enter decides whether the name may be taken
    // again; since it deletes this host's callers, stale_ is set so that Rewrite brings them back.
    if (beat->affected() == 0) {
        Log("host " + name_ + ": the other hosts took it for gone; it enters the shared store again");
        if (base::Status again = Enter(); !again.ok()) {
            Log("host " + name_ + ": cannot enter the shared store again: " + again.message());
            return;
        }
        stale_ = true;
    }
    if (stale_ && !Rewrite().ok()) return;
    // Hosts and their callers go in one statement, so no caller is left to a host already deleted.
    // It returns one row per released caller: a host with three callers counts 3 below, and one
    // with none is removed without a log line.
    auto gone = db_.Write("WITH gone AS (DELETE FROM tss_hosts WHERE heartbeat < " + Now(2) +
                              " - $3 * interval '1 millisecond' AND name <> $1 RETURNING name) "
                              "DELETE FROM tss_callers WHERE host IN (SELECT name FROM gone) RETURNING host",
                          {name_, skew, bound});
    if (gone && gone->size() > 0) {
        std::map<std::string, int> byHost;
        for (int i = 0; i < gone->size(); ++i) ++byHost[gone->bytes(i, 0)];
        for (auto& [host, n] : byHost)
            Log("host " + host + " silent longer than " + std::to_string(settings_.hostGoneSeconds) + " s: its " +
                std::to_string(n) + " caller(s) released");
    }
    (void)db_.Write("DELETE FROM tss_hosts WHERE heartbeat < " + Now(2) + " - $3 * interval '1 millisecond' AND name <> $1",
                    {name_, skew, bound});
    (void)db_.Write("DELETE FROM tss_login_failures WHERE at < " + Now(1) + " - $2 * interval '1 minute'",
                    {skew, static_cast<int64_t>(settings_.addressLockoutMinutes)});
    if (doing_) {
        // One statement for many callers: a beat after a crowd logged on
        // must not hold the loop for a round trip each.
        auto now = doing_();
        // Only texts that differ from those last written are sent, so a quiet board costs no
        // update here.
        std::vector<std::pair<int, std::string>> changed;
        for (auto& [channel, h] : held_)
            if (auto it = now.find(channel); it != now.end() && it->second != h.doing) changed.push_back({channel, it->second});
        constexpr size_t kChunk = 500;
        // With 1200 changes this makes three statements, of 500, 500 and 200 rows.
        for (size_t from = 0; from < changed.size(); from += kChunk) {
            size_t to = std::min(changed.size(), from + kChunk);
            std::string sql = "UPDATE tss_callers c SET doing = v.d FROM (VALUES ";
            std::vector<pg::Param> params{pg::Param(name_)};
            for (size_t i = from; i < to; ++i) {
                // $1 is the host name, so the pairs start at $2: the first row uses $2 and $3, the
                // second $4 and $5. A full chunk thus has 1001 parameters.
                int n = static_cast<int>(2 + 2 * (i - from));
                sql += (i > from ? ",($" : "($") + std::to_string(n) + "::integer,$" + std::to_string(n + 1) + "::text)";
                params.emplace_back(changed[i].first);
                params.emplace_back(std::string_view(changed[i].second));
            }
            sql += ") v(ch, d) WHERE c.host = $1 AND c.channel = v.ch";
            if (!db_.connection().Run(sql, params)) break;
            // Remembered only after the statement succeeded. A failed chunk and those after it
            // still differ from held_, so the next beat sends them again.
            for (size_t i = from; i < to; ++i) held_[changed[i].first].doing = changed[i].second;
        }
    }
}

bool Presence::reachable() { return db_.Ready(); }

void Presence::Stop() {
    if (!running_) return;
    // Cleared first, so that a timer or socket handler already queued finds it false and does not
    // enter the host again after its rows are gone.
    running_ = false;
    beat_.cancel();
    relisten_.cancel();
    (void)db_.Write("DELETE FROM tss_callers WHERE host=$1", {name_});
    (void)db_.Write("DELETE FROM tss_hosts WHERE name=$1 AND token=$2", {name_, token_});
    held_.clear();
}

// Reserves a user for one channel of the whole board. The insert itself is the test: of two hosts
// claiming the same user at once, the primary key lets one row in, and the other sees zero
// affected rows. A store failure comes back as IOError and a user on line elsewhere as Exists, so
// the caller can tell them apart.
base::Status Presence::Claim(const std::string& userId, int channel) {
    // The table must first show the callers already held here, or the answer would rest on rows
    // that are missing or left over.
    if (stale_)
        if (base::Status again = Rewrite(); !again.ok()) return again;
    auto r = db_.Write("INSERT INTO tss_callers(user_key, user_id, host, channel) VALUES(lower($1::text), $1, $2, $3) "
                       "ON CONFLICT (user_key) DO NOTHING",
                       {userId, name_, channel});
    if (!r) return base::Status::IOError(r.status().message());
    if (r->affected() == 1) {
        held_[channel] = {userId, ""};
        return base::Status::Ok();
    }
    auto holder = db_.Read("SELECT host, channel FROM tss_callers WHERE user_key=lower($1::text)", {userId});
    if (!holder) return base::Status::IOError(holder.status().message());
    if (holder->size() == 0) return Claim(userId, channel);  // he left in between
    std::string host = holder->bytes(0, 0);
    int theirs = static_cast<int>(holder->number(0, 1));
    // If the row names this host and channel 4 while held_ has nobody on 4, or somebody else, it
    // is a leftover and is taken over. If held_ has this very user there, he really is on line and
    // the claim is refused.
    auto mine = held_.find(theirs);
    if (host == name_ && (mine == held_.end() || !HostSameText(mine->second.userId.c_str(), userId.c_str()))) {
        // A row of this host's that no caller of its holds: left behind by
        // a write that did not come back.
        auto take = db_.Write("UPDATE tss_callers SET channel=$1, since=now(), doing='' "
                              "WHERE user_key=lower($2::text) AND host=$3",
                              {channel, userId, name_});
        if (!take) return base::Status::IOError(take.status().message());
        held_[channel] = {userId, ""};
        return base::Status::Ok();
    }
    return base::Status::Exists(userId + " is on line at host " + host);
}

void Presence::Drop(int channel) {
    auto it = held_.find(channel);
    if (it == held_.end()) return;
    // Forgotten here even if the delete below fails: Rewrite later removes all of the host's rows
    // and inserts only what held_ still has, which clears the leftover. A second Drop for the
    // channel does nothing.
    held_.erase(it);
    auto r = db_.Write("DELETE FROM tss_callers WHERE host=$1 AND channel=$2", {name_, channel});
    if (!r) stale_ = true;
}

// Sends a page to a caller on another host and returns his user ID as stored there. Someone on
// this host gives NotFound, like someone not on line. Success means that the notification was
// sent, not that he saw it.
base::Result<std::string> Presence::SendPage(const std::string& from, const std::string& to, const std::string& text) {
    auto holder = db_.Read("SELECT host, user_id FROM tss_callers WHERE user_key=lower($1::text)", {to});
    if (!holder) return holder.status();
    if (holder->size() == 0 || holder->bytes(0, 0) == name_) return base::Status::NotFound(to + " is not on line");
    // Fields are parted by tabs, with the text last so that it may hold tabs itself; Listened
    // splits at the first two after the "page" mark.
    std::string payload = "page\t" + from + "\t" + holder->bytes(0, 1) + "\t" + text;
    auto sent = db_.Write("SELECT pg_notify($1, $2)", {ChannelFor(holder->bytes(0, 0)), payload});
    if (!sent) return sent.status();
    return holder->bytes(0, 1);
}

base::Status Presence::NotifyReload() {
    // This host listens on the board's channel too, over its other connection, so its own
    // onReload_ runs as well.
    auto r = db_.Write("SELECT pg_notify($1, 'reload')", {kBoardChannel});
    return r ? base::Status::Ok() : r.status();
}

void Presence::Watch() {
    int fd = listen_.connection().socket();
    if (fd < 0) {
        ReconnectListener();
        return;
    }
    // The descriptor is a duplicate because closing watch_ closes what it wraps, and the
    // connection must keep its own socket. The wait fires once; Listened closes this watcher and
    // calls Watch for a new one.
    watch_ = std::make_unique<asio::posix::stream_descriptor>(io_, ::dup(fd));
    watch_->async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code ec) {
        if (ec == asio::error::operation_aborted || !running_) return;
        Listened();
    });
}

void Presence::Listened() {
    auto taken = listen_.connection().TakeNotifications();
    if (!taken) {
        Log("host " + name_ + ": the shared store is gone (" + taken.status().message() + "); connecting again");
        std::error_code ec;
        watch_->close(ec);
        watch_.reset();
        // Whatever cut this connection may have cost the other one its writes, so the callers are
        // written again once the store answers.
        stale_ = true;
        ReconnectListener();
        return;
    }
    for (auto& n : *taken) {
        if (n.channel == kBoardChannel) {
            if (n.payload == "reload" && onReload_) onReload_();
            continue;
        }
        if (n.channel != channel_ || n.payload.rfind("page\t", 0) != 0) continue;
        std::string rest = n.payload.substr(5);
        // For "Ann", tab, "Bob", tab, "hello", `a` is 3 and `b` is 7, giving sender, receiver and
        // text. With fewer than two tabs `b` is npos and the notification is skipped.
        size_t a = rest.find('\t');
        size_t b = a == std::string::npos ? a : rest.find('\t', a + 1);
        if (b == std::string::npos) continue;
        if (onPage_) onPage_({rest.substr(0, a), rest.substr(a + 1, b - a - 1), rest.substr(b + 1)});
    }
    std::error_code ec;
    watch_->close(ec);
    Watch();
}

void Presence::ReconnectListener() {
    // The waits run 100, 200, 400, 800, 1600 and then 2000 ms for as long as the store stays away;
    // success sets the value to zero, which starts the next series at 100.
    relistenAfter_ = relistenAfter_.count() ? std::min(relistenAfter_ * 2, std::chrono::milliseconds(2000))
                                            : std::chrono::milliseconds(100);
    relisten_.expires_after(relistenAfter_);
    relisten_.async_wait([this](std::error_code ec) {
        if (ec || !running_) return;
        listen_.RetryNow();
        // LISTEN belongs to a session, so a new connection must register both channels again.
        // Notifications sent in between are not kept by the server and do not arrive later.
        if (listen_.Ready() && listen_.connection().Listen(channel_).ok() &&
            listen_.connection().Listen(kBoardChannel).ok()) {
            relistenAfter_ = std::chrono::milliseconds(0);
            Log("host " + name_ + ": the shared store is back");
            db_.RetryNow();
            Watch();
            // Beats at once rather than at the next timer, as the others may be close to taking
            // this host for gone or have done so already.
            Beat();
            return;
        }
        ReconnectListener();
    });
}

void Presence::NoteFailure(const std::string& address) {
    (void)db_.Write("INSERT INTO tss_login_failures(address, at) VALUES($1, " + Now(2) + ")", {address, SkewMs(clock_)});
}

int Presence::RecentFailures(const std::string& address) {
    auto r = db_.Read("SELECT count(*) FROM tss_login_failures WHERE address=$1 AND at > " + Now(2) +
                          " - $3 * interval '1 minute'",
                      {address, SkewMs(clock_), static_cast<int64_t>(settings_.addressLockoutMinutes)});
    // A store that cannot be read gives -1, so the caller can tell "unknown" from an address with
    // no failures.
    if (!r) return -1;
    return static_cast<int>(r->number(0, 0));
}

namespace {

// CallersOf reads these columns by position, so a change of their order must be made there too.
constexpr const char* kCallers =
    "SELECT host, channel, user_id, to_char(since, 'HH24:MI:SS'), doing FROM tss_callers ORDER BY host, channel";

std::vector<Presence::Caller> CallersOf(const pg::Rows& r) {
    std::vector<Presence::Caller> out;
    for (int i = 0; i < r.size(); ++i)
        out.push_back({r.bytes(i, 0), static_cast<int>(r.number(i, 1)), r.bytes(i, 2), r.bytes(i, 3), r.bytes(i, 4)});
    return out;
}

}  // namespace

base::Result<std::vector<Presence::Caller>> Presence::Callers() {
    auto r = db_.Read(kCallers);
    if (!r) return r.status();
    return CallersOf(*r);
}

base::Result<std::vector<Presence::Caller>> ReadCallers(pg::Connection& c) {
    auto r = c.Run(kCallers);
    if (!r) return r.status();
    return CallersOf(*r);
}

// Takes the board-wide cleanup lock without waiting and fills `why` when it cannot. The lock
// belongs to the session of db_: it goes when that connection ends, so a host that dies does not
// block the others, and GiveCleanupBack must run on the same connection. PostgreSQL counts
// repeated takes by one session, so each success needs its own release.
bool Presence::TakeCleanup(std::string& why) {
    auto r = db_.Read("SELECT pg_try_advisory_lock($1)", {kCleanupLock});
    if (!r) {
        why = "the shared store cannot be reached: " + r.status().message();
        return false;
    }
    if (!r->number(0, 0)) {
        why = "another host of the board runs it now";
        return false;
    }
    return true;
}

void Presence::GiveCleanupBack() { (void)db_.Read("SELECT pg_advisory_unlock($1)", {kCleanupLock}); }

}  // namespace tessera::server
