// A connection to the shared store that mends itself: the accounts, the
// mail and the hosts' own tables each hold one.  A statement on a
// connection that was lost first connects again, no sooner than a back-off
// since the last try (so that a store that is down costs each caller one
// quick refusal, not a wait); a read that finds the connection broken under
// it is run once more on a fresh one, since reading twice changes nothing.
// A write is never sent twice: a write whose answer was lost may have been
// committed, and the caller is told it failed.
#pragma once

#include <base/status.hpp>
#include <tessera/postgres.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::pg {

class Link {
public:
    Link(std::string address, std::string password);
    explicit Link(Connection connection);

    // Connects now; the failure says why.
    base::Status Open();
    base::Result<Rows> Read(std::string_view sql, std::initializer_list<Param> params = {});
    base::Result<Rows> Write(std::string_view sql, std::initializer_list<Param> params = {});
    // A transaction (retried as Connection::Transaction retries it); begun
    // only on a live connection, never again after it broke mid-way.
    base::Status Transaction(const std::function<base::Status(Connection&)>& body, bool serializable = false);
    // Connects again when the connection is lost and the back-off has run out.
    bool Ready();
    bool lost() const { return connection_.lost(); }
    Connection& connection() { return connection_; }
    // Connects the next time whatever the back-off (after the caller has
    // seen the server come back).
    void RetryNow() { nextTry_ = {}; }
    // Called after every reconnection that worked.
    void OnReconnected(std::function<void()> hook) { reconnected_ = std::move(hook); }

private:
    bool Ready(bool broken);
    // The last statement found the connection gone: the next connects anew.
    void Broken();
    base::Status Unreachable() const;
    Connection connection_;
    std::string address_, password_;
    std::string lastWhy_;
    std::chrono::steady_clock::time_point nextTry_{};
    std::chrono::milliseconds backoff_{0};
    bool everConnected_ = false;
    bool broken_ = false;
    std::function<void()> reconnected_;
};

}  // namespace tessera::pg
