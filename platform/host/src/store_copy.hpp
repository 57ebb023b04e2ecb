// Copying a board's SQLite stores into the shared store and back, table by
// table, with their row numbers, so that an imported board lists and
// numbers what it held as before.
#pragma once

#include <base/status.hpp>
#include <tessera/postgres.hpp>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessera {

// A table on both sides: the columns they share (the row number first,
// named as each side names it) and what
// each holds: 'n' a number, 't' text, 'b' bytes.
struct StoreTable {
    const char* sqliteName;
    const char* pgName;
    const char* sqliteColumns;
    const char* pgColumns;
    std::string kinds;
};

// Into the store's tables, which must be empty (Exists when one is not,
// nothing copied); `counts` gets "12 users, 2 classes".
base::Status CopySqliteTables(sqlite3* db, pg::Connection& c, const std::vector<StoreTable>& tables, std::string& counts);
base::Status CopyPgTables(pg::Connection& c, sqlite3* db, const std::vector<StoreTable>& tables, std::string& counts);
// A fresh file with `schema`, filled by `copy` in one transaction; refused
// when the file exists, removed again when the copy fails.
base::Status ExportSqliteFile(const std::filesystem::path& file, const char* schema,
                              const std::function<base::Status(sqlite3*)>& copy);
// `body` in a transaction of its own unless the connection has one open.
base::Status InOneTransaction(pg::Connection& c, const std::function<base::Status(pg::Connection&)>& body);

}  // namespace tessera
