// The host's one way into PostgreSQL, for a board whose stores are shared
// by several hosts (RecordStore=postgresql://...).  Statements go with their
// parameters apart from the text (never spliced into it), and results come
// back in binary form, so a record's bytes and a key's bytes cross as they
// are.
//
// A Connection is used by one thread at a time.  What failed is sorted for
// the caller: a connection that is gone (the server stopped or the network
// broke: reconnect and tell callers the store cannot be reached), a
// transaction that lost a race with another host (serialisation failure,
// deadlock: run it again), a unique key taken, or anything else.
#pragma once

#include <base/status.hpp>
#include <tessera/board_settings.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace tessera::pg {

enum class Failure { None, Lost, Retry, Duplicate, Other };

// One parameter: text or bytes (sent as they are, binary), an integer, or
// SQL NULL.
class Param {
public:
    Param(std::string_view bytes) : bytes_(bytes), kind_(Kind::Bytes) {}
    Param(const std::string& bytes) : bytes_(bytes), kind_(Kind::Bytes) {}
    Param(const char* text) : bytes_(text), kind_(Kind::Bytes) {}
    Param(int64_t number) : number_(number), kind_(Kind::Integer) {}
    Param(int number) : number_(number), kind_(Kind::Integer) {}
    Param(unsigned number) : number_(number), kind_(Kind::Integer) {}
    static Param Null() { return Param(); }

private:
    friend class Connection;
    enum class Kind { Null, Bytes, Integer };
    Param() = default;
    std::string_view bytes_;
    int64_t number_ = 0;
    Kind kind_ = Kind::Null;
};

// A statement's rows.  Columns are read by the type the statement gives
// them: bytes() for text and bytea, number() for smallint, integer and
// bigint (and boolean, as 0 or 1).
class Rows {
public:
    Rows() = default;
    ~Rows();
    Rows(Rows&& other) noexcept;
    Rows& operator=(Rows&& other) noexcept;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    int size() const;
    bool null(int row, int column) const;
    std::string bytes(int row, int column) const;
    std::string_view view(int row, int column) const;
    int64_t number(int row, int column) const;
    // Rows a write changed (UPDATE, DELETE, INSERT).
    int64_t affected() const;

private:
    friend class Connection;
    explicit Rows(pg_result* result) : result_(result) {}
    pg_result* result_ = nullptr;
};

struct Notification {
    std::string channel;
    std::string payload;
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to `address` (a postgresql:// URL without a password) with
    // `password` (empty: libpq finds its own, ~/.pgpass).  The failure says
    // why, with any password in the address hidden.
    static base::Result<Connection> Connect(const std::string& address, const std::string& password);

    // Runs one statement.  On failure the status carries the server's
    // message, and failure() tells what kind it was.  Each distinct text is
    // parsed and planned once per connection and kept as a named statement
    // (the most used ones, up to a bound), so a statement run again costs
    // one round trip and its execution.
    base::Result<Rows> Run(std::string_view sql, std::initializer_list<Param> params = {});
    base::Result<Rows> Run(std::string_view sql, const std::vector<Param>& params);
    // Runs statements without parameters (a schema, BEGIN ... COMMIT).
    base::Status Exec(std::string_view sql);
    // Runs `statements` in order, sent together and answered together: one
    // round trip for all of them.  Each statement after one that fails is
    // skipped by the server; the first failure is returned.  On success
    // `rows` holds each statement's rows.
    struct Statement {
        std::string_view sql;
        std::vector<Param> params;
    };
    base::Status RunAll(const std::vector<Statement>& statements, std::vector<Rows>& rows);

    // Runs `body` in a transaction (SERIALIZABLE when `serializable`), again
    // from the start as long as it loses to another host's transaction, up
    // to a bound; a body that fails otherwise is rolled back and its failure
    // returned.
    base::Status Transaction(const std::function<base::Status(Connection&)>& body, bool serializable = false);

    Failure failure() const { return failure_; }
    bool lost() const;
    // Connects again with the address and password it was made with.
    base::Status Reconnect();

    // LISTEN on `channel` (lower-case letters, digits and '_'); notifications then arrive
    // on socket() and are taken with TakeNotifications().
    base::Status Listen(std::string_view channel);
    base::Status Notify(std::string_view channel, std::string_view payload);
    // Reads what has arrived without waiting; fails when the connection is lost.
    base::Result<std::vector<Notification>> TakeNotifications();
    int socket() const;

    pg_conn* get() const { return conn_; }
    explicit operator bool() const { return conn_ != nullptr; }

private:
    struct Bound;
    base::Result<Rows> RunParams(std::string_view sql, const Param* params, size_t count);
    base::Status Fail(std::string message, pg_result* result);
    // The server-side name of `sql` prepared for parameters of `types`,
    // prepared now when it is not yet; null (and failure() set) when the
    // server refused it.
    const std::string* Prepared(const std::string& key, const std::string& sql, const std::vector<unsigned>& types,
                                base::Status& failed);
    void Forget(const std::string& key);
    struct Named {
        std::string name;
        uint64_t used = 0;
    };
    pg_conn* conn_ = nullptr;
    std::string address_;
    std::string password_;
    Failure failure_ = Failure::None;
    // By text and parameter types; a new connection starts with none.
    std::unordered_map<std::string, Named> statements_;
    uint64_t statementClock_ = 0;
    uint64_t statementNames_ = 0;
};

// The shared store's password for `settings`: the first line of the file
// RecordStorePasswordFile= names (relative to `hostDirectory`), else the
// environment's TESSERA_STORE_PASSWORD, else empty (libpq's own password
// file).  A file that cannot be read is a failure naming it.
base::Result<std::string> StorePassword(const BoardSettings& settings, const std::filesystem::path& hostDirectory);

// Connects to the board's shared store as the settings name it.
base::Result<Connection> ConnectStore(const BoardSettings& settings, const std::filesystem::path& hostDirectory);

// A name for SQL built from a DOS file name or a word of ours, quoted:
// letters (folded to lower case, as DOS names are caseless) and digits stay,
// every other byte becomes '_' and its code in hex, so two names that differ
// in more than case never meet.
std::string Identifier(std::string_view name);

}  // namespace tessera::pg
