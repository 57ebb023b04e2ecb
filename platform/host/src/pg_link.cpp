/*
 * Keeps one PostgreSQL connection usable across server outages. Read, Write and Transaction first
 * pass through Ready, which reconnects when needed but refuses at once while a backoff is running,
 * so callers get the last failure's text instead of waiting on another attempt. A read that loses
 * its connection is repeated once; writes and transactions only mark the link broken for the next
 * call.
 */
#include <tessera/pg_link.hpp>

#include <algorithm>
#include <utility>

namespace tessera::pg {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kLongestBackoff{2000};

}  // namespace

Link::Link(std::string address, std::string password) : address_(std::move(address)), password_(std::move(password)) {}

// No address is stored here, so everConnected_ must start true: Ready then calls Reconnect, which
// uses the connection's own address.
Link::Link(Connection connection) : connection_(std::move(connection)), everConnected_(true) {}

base::Status Link::Open() {
    auto c = Connection::Connect(address_, password_);
    if (!c) {
        lastWhy_ = c.status().message();
        return c.status();
    }
    connection_ = std::move(*c);
    everConnected_ = true;
    return base::Status::Ok();
}

bool Link::Ready() { return Ready(false); }

bool Link::Ready(bool broken) {
    broken = broken || std::exchange(broken_, false);
    // A statement that failed for a lost connection proves it broken even
    // while libpq still calls it good.
    if (!broken && connection_ && !connection_.lost()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now < nextTry_) return false;
    base::Status s = everConnected_ ? connection_.Reconnect() : Open();
    if (s.ok() && connection_ && !connection_.lost()) {
        backoff_ = std::chrono::milliseconds(0);
        nextTry_ = {};
        if (reconnected_) reconnected_();
        return true;
    }
    lastWhy_ = s.message();
    // Failed attempts wait 50, 100, 200 ms and so on, up to 2000, counted from the attempt's
    // start.
    backoff_ = backoff_.count() ? std::min(backoff_ * 2, kLongestBackoff) : kFirstBackoff;
    nextTry_ = now + backoff_;
    return false;
}

void Link::Broken() {
    RetryNow();
    broken_ = true;
}

base::Status Link::Unreachable() const {
    return base::Status::IOError(lastWhy_.empty() ? std::string("the shared store cannot be reached") : lastWhy_);
}

base::Result<Rows> Link::Read(std::string_view sql, std::initializer_list<Param> params) {
    if (!Ready()) return Unreachable();
    auto r = connection_.Run(sql, params);
    if (r || connection_.failure() != Failure::Lost) return r;
    // The server may have come back since: one more try on a new connection.
    RetryNow();
    if (!Ready(true)) return Unreachable();
    return connection_.Run(sql, params);
}

// Never repeated here: the server may have carried out the statement before its answer was lost,
// and a second run could apply it twice.
base::Result<Rows> Link::Write(std::string_view sql, std::initializer_list<Param> params) {
    if (!Ready()) return Unreachable();
    auto r = connection_.Run(sql, params);
    if (!r && connection_.failure() == Failure::Lost) Broken();
    return r;
}

// The body may run many times, since Connection::Transaction starts over on serialization failures
// and deadlocks.
base::Status Link::Transaction(const std::function<base::Status(Connection&)>& body, bool serializable) {
    if (!Ready()) return Unreachable();
    base::Status s = connection_.Transaction(body, serializable);
    if (!s.ok() && connection_.failure() == Failure::Lost) Broken();
    return s;
}

}  // namespace tessera::pg
