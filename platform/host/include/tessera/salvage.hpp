// Reading what is left of a damaged database: a cut file, a flipped byte in
// its schema, a lost page.  The damaged file itself is never written; its
// rows are read from a copy whose schema is written afresh from what the
// reader expects, so that a schema the database can no longer parse, or
// pages past the end of a cut file, do not hide the rows that are still
// there.  Shared by `tessera recover` for the record files, the accounts
// and the mail.
#pragma once

#include <base/status.hpp>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessera::salvage {

// A table to read: its name in the damaged file, the name it gets in the
// copy (a table of SQLite's own cannot be described by hand), and its
// columns in stored order, each with what the reader needs of its
// declaration ("id INTEGER PRIMARY KEY" for a rowid alias, "flags DEFAULT 0"
// where older rows may lack the column).
struct Table {
    std::string name;
    std::string as;
    std::vector<std::string> columns;
};

class ReadableCopy {
public:
    // Copies `damaged` and its journal to `copy` (mode 0600) and describes
    // there each of `tables` found in the damaged schema by name.  Fails
    // when the file has no database header or its schema table cannot be
    // read at all; the message says why.
    static base::Result<std::unique_ptr<ReadableCopy>> Make(const std::filesystem::path& damaged,
                                                            const std::filesystem::path& copy,
                                                            const std::vector<Table>& tables);
    ReadableCopy& operator=(const ReadableCopy&) = delete;
    ReadableCopy(const ReadableCopy&) = delete;
    ~ReadableCopy();  // closes and removes the copy

    sqlite3* db() const { return db_; }
    // Whether the damaged schema named the table (under its `name`).
    bool has(const std::string& as) const;

private:
    ReadableCopy() = default;
    sqlite3* db_ = nullptr;
    std::filesystem::path copy_;
    std::vector<std::string> found_;
};

// Calls `row` for each row of `table` that can still be read, in rowid
// order, with the statement on "rowid, <columns>"; where reading meets
// damage it steps past one rowid and seeks again, until it is past
// `lastRowid` (when known, > 0) or a long stretch gave nothing.  `row`
// returns false to stop the walk.  Returns the number of places where
// reading failed; `failure` gets an error that is not damage.
uint64_t Walk(sqlite3* db, const std::string& table, const std::string& columns, int64_t lastRowid,
              const std::function<bool(sqlite3_stmt*)>& row, std::string& failure);

// Moves the damaged file aside as NAME.BAD (or .BA1 ... .BA9 when taken),
// with a journal that holds frames; the name it got.
base::Result<std::filesystem::path> KeepAside(const std::filesystem::path& path);

bool HasDatabaseHeader(const std::filesystem::path& path);

}  // namespace tessera::salvage
