/*
 * Copies rows between SQLite and PostgreSQL, building each SELECT and INSERT from a StoreTable
 * entry, whose column lists and kinds must agree in number and order. The two copy functions open
 * no transaction, so undoing a half-done copy rests with the caller: InOneTransaction serves the
 * PostgreSQL side, and ExportSqliteFile wraps its callback in one on the SQLite side. Names go
 * into the SQL unquoted and must be valid there as written.
 */
#include "store_copy.hpp"

#include <tessera/sqlite.hpp>

#include <libpq-fe.h>
#include <sys/stat.h>

namespace tessera {

base::Status InOneTransaction(pg::Connection& c, const std::function<base::Status(pg::Connection&)>& body) {
    // Inside an open transaction the body just joins in, and committing or rolling back stays with
    // whoever began it.
    if (PQtransactionStatus(c.get()) != PQTRANS_IDLE) return body(c);
    return c.Transaction(body);
}

base::Status CopySqliteTables(sqlite3* db, pg::Connection& c, const std::vector<StoreTable>& tables, std::string& counts) {
    // A separate pass, so that a filled last table is found before the first one has received
    // rows.
    for (auto& t : tables) {
        auto held = c.Run(std::string("SELECT count(*) FROM ") + t.pgName);
        if (!held) return held.status();
        if (held->number(0, 0) != 0)
            return base::Status::Exists(std::string("the store's ") + t.pgName + " holds rows already: nothing imported");
    }
    for (auto& t : tables) {
        size_t n = t.kinds.size();
        std::string placeholders;
        // Three columns give "$1,$2,$3".
        for (size_t i = 1; i <= n; ++i) placeholders += (i > 1 ? ",$" : "$") + std::to_string(i);
        std::string insert = std::string("INSERT INTO ") + t.pgName + "(" + t.pgColumns + ") VALUES(" + placeholders + ")";
        sqlite::Statement st(db, std::string("SELECT ") + t.sqliteColumns + " FROM " + t.sqliteName + " ORDER BY rowid");
        int rc;
        long rows = 0;
        while ((rc = st.step()) == SQLITE_ROW) {
            // Sized once, so the strings stay put while params are built from views of them.
            std::vector<std::string> text(n);
            std::vector<pg::Param> params;
            for (size_t i = 0; i < n; ++i) {
                int col = static_cast<int>(i);
                // Asked first, because number() would turn NULL into 0 and bytes() would turn it
                // into an empty string.
                if (sqlite3_column_type(st.get(), col) == SQLITE_NULL) params.push_back(pg::Param::Null());
                else if (t.kinds[i] == 'n') params.emplace_back(st.number(col));
                else {
                    text[i] = st.bytes(col);
                    params.emplace_back(std::string_view(text[i]));
                }
            }
            auto r = c.Run(insert, params);
            if (!r) return r.status();
            ++rows;
        }
        // The loop ends on errors as well; only SQLITE_DONE shows that the table was read to its
        // end.
        if (rc != SQLITE_DONE) return base::Status::IOError(std::string("cannot read ") + t.sqliteName + ": " + st.error());
        // New rows go on after the ones that came, so their order stays.
        std::string key = std::string(t.pgColumns).substr(0, std::string(t.pgColumns).find(','));
        // With a highest key of 12 the next row gets 13. An empty table has a NULL maximum, which
        // GREATEST ignores, so the sequence is set to 1.
        auto seq = c.Run(std::string("SELECT setval(pg_get_serial_sequence('") + t.pgName + "','" + key + "'), " +
                         "GREATEST((SELECT max(" + key + ") FROM " + t.pgName + "),1))");
        if (!seq) return seq.status();
        if (!counts.empty()) counts += ", ";
        counts += std::to_string(rows) + " " + t.sqliteName;
    }
    return base::Status::Ok();
}

base::Status CopyPgTables(pg::Connection& c, sqlite3* db, const std::vector<StoreTable>& tables, std::string& counts) {
    for (auto& t : tables) {
        // The first listed column is the row number, so sorting by it writes the rows in their
        // numbered order.
        std::string key = std::string(t.pgColumns).substr(0, std::string(t.pgColumns).find(','));
        auto rows = c.Run(std::string("SELECT ") + t.pgColumns + " FROM " + t.pgName + " ORDER BY " + key);
        if (!rows) return rows.status();
        size_t n = t.kinds.size();
        std::string placeholders;
        for (size_t i = 1; i <= n; ++i) placeholders += i > 1 ? ",?" : "?";
        std::string insert =
            std::string("INSERT INTO ") + t.sqliteName + "(" + t.sqliteColumns + ") VALUES(" + placeholders + ")";
        for (int r = 0; r < rows->size(); ++r) {
            // A new statement for each row starts with nothing bound, so a NULL column cannot
            // inherit the previous row's value.
            sqlite::Statement st(db, insert);
            for (size_t i = 0; i < n; ++i) {
                int col = static_cast<int>(i);
                if (rows->null(r, col)) continue;  // unbound is NULL
                // Result columns count from 0 and SQLite parameters from 1, hence col + 1.
                if (t.kinds[i] == 'n') st.integer(col + 1, rows->number(r, col));
                else if (t.kinds[i] == 'b') st.blob(col + 1, rows->view(r, col));
                else st.text(col + 1, rows->view(r, col));
            }
            if (st.step() != SQLITE_DONE)
                return base::Status::IOError(std::string("cannot write ") + t.sqliteName + ": " + st.error());
        }
        if (!counts.empty()) counts += ", ";
        counts += std::to_string(rows->size()) + " " + t.sqliteName;
    }
    return base::Status::Ok();
}

base::Status ExportSqliteFile(const std::filesystem::path& file, const char* schema,
                              const std::function<base::Status(sqlite3*)>& copy) {
    // The file as it stands must not be lost to an export.
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        return base::Status::Exists(file.string() + " exists already: move it away to export the store into it");
    // Group and others get no access to the new file from the moment it is created. The mask
    // belongs to the whole process, so it is put back right after the open.
    mode_t old = umask(077);
    auto opened = sqlite::Connection::Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    umask(old);
    if (!opened) return base::Status::IOError(file.string() + ": " + opened.status().message());
    // Each step runs only if those before it succeeded, so s keeps the first failure. The journal
    // mode is set before BEGIN because SQLite cannot switch to WAL inside a transaction.
    base::Status s = opened->MakeDurable();
    if (s.ok()) s = opened->Exec(schema);
    if (s.ok()) s = opened->Exec("BEGIN");
    if (s.ok()) s = copy(opened->get());
    if (s.ok()) s = opened->Exec("COMMIT");
    // Closing rolls back a transaction that did not commit, and comes before the files are
    // removed.
    opened->Close();
    if (!s.ok()) {
        // Half a file is no export.
        for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + tail, ec);
    }
    return s;
}

}  // namespace tessera
