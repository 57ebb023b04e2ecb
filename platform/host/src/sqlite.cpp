/*
 * Wraps the SQLite C API so that opening, preparing, stepping and executing first ask one shared
 * fault plan, which can make a chosen call fail before SQLite is reached. Connection and Statement
 * own their handles and build on those free functions, while binds, column reads and closing go
 * straight to SQLite. A failed prepare is remembered in the Statement and comes out of its step,
 * so callers can bind first and check once.
 */
#include <tessera/sqlite.hpp>

#include "record_chain.hpp"

#include <base/fault_plan.hpp>

#include <utility>

namespace tessera::sqlite {
namespace {

// Constant initialisation makes the plan ready before any static constructor could open a
// database.
constinit base::FaultPlan g_plan;

// The code this call is to fail with, or SQLITE_OK.
int Fault() { return g_plan.Next().value_or(SQLITE_OK); }

}  // namespace

void FailNthCall(long n, int code, long times) { g_plan.FailNthCall(n, code, times); }
void ClearFaults() { g_plan.Clear(); }
long Calls() { return g_plan.Calls(); }
long FaultsFired() { return g_plan.Fired(); }

// On failure *db is null, so the caller has nothing to close.
int Open(const std::filesystem::path& path, int flags, sqlite3** db) {
    *db = nullptr;
    if (int fault = Fault()) return fault;
    int rc = sqlite3_open_v2(path.c_str(), db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The code is all the caller gets: a handle that did not open is
        // of no use to it.
        if (*db) rc = sqlite3_extended_errcode(*db);
        // SQLite can hand back a handle even when opening failed, so it is closed here, after the
        // extended code has been read from it.
        sqlite3_close_v2(*db);
        *db = nullptr;
        return rc;
    }
    // Append-only record files link each new record in a trigger that needs it.
    if ((rc = tessera::records::RegisterChain(*db)) != SQLITE_OK) {
        sqlite3_close_v2(*db);
        *db = nullptr;
    }
    return rc;
}

int Prepare(sqlite3* db, std::string_view sql, sqlite3_stmt** statement, unsigned flags) {
    *statement = nullptr;
    if (int fault = Fault()) return fault;
    // The length is passed along, so the view needs no terminating zero. With no tail pointer,
    // anything after the first statement goes unnoticed.
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    return rc;
}

int Step(sqlite3_stmt* statement) {
    if (int fault = Fault()) return fault;
    return sqlite3_step(statement);
}

int Exec(sqlite3* db, const char* sql, char** error) {
    if (error) *error = nullptr;
    if (int fault = Fault()) {
        // Allocated by SQLite like the text sqlite3_exec gives, so callers free either one with
        // sqlite3_free.
        if (error) *error = sqlite3_mprintf("%s", sqlite3_errstr(fault));
        return fault;
    }
    return sqlite3_exec(db, sql, nullptr, nullptr, error);
}

// The connection's own message is used only if its last error has the same primary code as rc. An
// injected fault never reached the connection, whose message may then belong to another call.
// Extended codes still match: 266 & 0xff is 10, SQLITE_IOERR.
std::string ErrorText(sqlite3* db, int rc) {
    if (db && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff) && rc != SQLITE_OK) return sqlite3_errmsg(db);
    return sqlite3_errstr(rc);
}

base::Status MakeDurable(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    int rc = Prepare(db, "PRAGMA journal_mode = WAL", &statement);
    std::string mode;
    if (rc == SQLITE_OK) {
        rc = Step(statement);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            mode = text ? reinterpret_cast<const char*>(text) : "";
            rc = SQLITE_OK;
        }
    }
    // Taken before the finalize, which can change the connection's error state.
    std::string what = rc == SQLITE_OK ? "" : ErrorText(db, rc);
    sqlite3_finalize(statement);
    if (!what.empty()) return base::Status::IOError("cannot use its journal: " + what);
    if (mode != "wal") return base::Status::IOError("cannot use its journal: " + mode);
    char* error = nullptr;
    rc = Exec(db, "PRAGMA synchronous = FULL", &error);
    what = rc == SQLITE_OK ? "" : error ? error : ErrorText(db, rc);
    sqlite3_free(error);
    if (!what.empty()) return base::Status::IOError("cannot set synchronous writes: " + what);
    return base::Status::Ok();
}

// ---- Connection -------------------------------------------------------------------

Connection::~Connection() { Close(); }

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this test a self-move would close the handle it is meant to keep.
    if (this != &other) {
        Close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void Connection::Close() {
    // With statements still unfinalised, close_v2 puts off the real close until the last of them
    // goes. Clearing db_ makes a second Close do nothing.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

base::Result<Connection> Connection::Open(const std::filesystem::path& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite::Open(path, flags, &db);
    if (rc != SQLITE_OK) {
        std::string what = sqlite3_errstr(rc);
        // CANTOPEN covers more than a missing file, such as one the process has no permission to
        // open; these become NotFound too.
        if ((rc & 0xff) == SQLITE_CANTOPEN) return base::Status::NotFound(what);
        return base::Status::IOError(what);
    }
    // From here on results carry extended codes, so comparisons mask with 0xff: 779
    // (SQLITE_CORRUPT_INDEX) becomes 11, SQLITE_CORRUPT.
    sqlite3_extended_result_codes(db, 1);
    // A locked database is retried for up to five seconds before SQLITE_BUSY comes back.
    sqlite3_busy_timeout(db, 5000);
    return Connection(db);
}

base::Status Connection::Exec(const char* sql) {
    char* error = nullptr;
    int rc = sqlite::Exec(db_, sql, &error);
    if (rc == SQLITE_OK) return base::Status::Ok();
    std::string what = error ? error : ErrorText(rc);
    sqlite3_free(error);
    int primary = rc & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return base::Status::Corruption(what);
    return base::Status::IOError(what);
}

// ---- Statement --------------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) { code_ = Prepare(db, sql, &statement_); }

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the value, so the view may die before step. Bind indexes
    // start at 1, column indexes at 0.
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::blob(int index, std::string_view value) {
    sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::integer(int index, int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

int Statement::step() {
    // A null statement means that the prepare failed, and its code is returned, or that the SQL
    // held no statement, which counts as misuse.
    if (!statement_) return code_ == SQLITE_OK ? SQLITE_MISUSE : code_;
    code_ = Step(statement_);
    return code_;
}

// NULL reads as an empty string, and the text ends at its first zero byte; bytes() keeps such
// bytes.
std::string Statement::column(int index) const {
    const unsigned char* t = sqlite3_column_text(statement_, index);
    return t ? reinterpret_cast<const char*>(t) : "";
}

std::string Statement::bytes(int index) const {
    auto p = static_cast<const char*>(sqlite3_column_blob(statement_, index));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(statement_, index))) : std::string();
}

int64_t Statement::number(int index) const { return sqlite3_column_int64(statement_, index); }

}  // namespace tessera::sqlite
