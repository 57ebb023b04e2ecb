// The host's one way into SQLite.  The record files, the account store and
// the mail store open, prepare, step and run their statements through here,
// so that they share one durability setting, and so that a test can make the
// Nth of those calls fail the way a sick disk or a full one would.
//
// A failed call does nothing: an open opens no file, a prepare leaves no
// statement, a step neither reads nor writes, an exec runs none of its
// statements.  The fault plan is process-wide; tests set it and clear it.
#pragma once

#include <base/status.hpp>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessera::sqlite {

// From the next call on: calls 1..n-1 go through, calls n..n+times-1 fail
// with `code`, later calls go through again.  n = 0 clears the plan.
void FailNthCall(long n, int code = SQLITE_IOERR, long times = 1);
void ClearFaults();
// Calls made since the plan was last set, and how many of them failed.
long Calls();
long FaultsFired();

// Counted calls.  Each returns SQLite's result code.  On failure Open and
// Prepare leave null behind; Exec's error text, when asked for, is set
// (free it with sqlite3_free).
int Open(const std::filesystem::path& path, int flags, sqlite3** db);
int Prepare(sqlite3* db, std::string_view sql, sqlite3_stmt** statement, unsigned flags = 0);
int Step(sqlite3_stmt* statement);
int Exec(sqlite3* db, const char* sql, char** error = nullptr);

// What went wrong with a call that gave `rc`: the connection's own message
// when it is about that failure, else SQLite's text for the code.
std::string ErrorText(sqlite3* db, int rc);

// The board's stores keep what they acknowledged: a write-ahead journal,
// and every commit on the disk, not only in the system's cache, before it
// returns.  Writes to the file (the journal mode is stored in it).
base::Status MakeDurable(sqlite3* db);

// A connection that closes itself.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens `path` with SQLite's open flags; extended result codes on and a
    // busy wait of five seconds, nothing written to the file yet.
    static base::Result<Connection> Open(const std::filesystem::path& path, int flags);

    base::Status MakeDurable() { return sqlite::MakeDurable(db_); }

    base::Status Exec(const char* sql);

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    std::string ErrorText(int rc) const { return sqlite::ErrorText(db_, rc); }
    void Close();

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// One statement for one call: binds in order, steps, reads columns, and is
// finalised when it goes.  A statement that could not be prepared steps to
// the code its preparation gave.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return statement_ != nullptr; }
    Statement& text(int index, std::string_view value);
    Statement& blob(int index, std::string_view value);
    Statement& integer(int index, int64_t value);
    int step();
    // What the last step (or the preparation) failed with.
    std::string error() const { return ErrorText(db_, code_); }
    std::string column(int index) const;
    std::string bytes(int index) const;
    int64_t number(int index) const;
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    int code_ = SQLITE_OK;
};

}  // namespace tessera::sqlite
