// The seam between the record-file semantics of record_files.cpp (one
// selected file, a current position per handle, stepping in key order) and
// a record file kept in the board's shared PostgreSQL store
// (record_store_pg.cpp).  A file on SQLite needs none of this: its
// statements are the cursors.
#pragma once

#include <tessera/records.hpp>

#include <base/status.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::records::detail {

// The value of one key segment.
struct KeyField {
    int64_t integer = 0;
    std::string bytes;  // TEXT, TEXT-NOCASE (without the terminator) and BYTES
};
using KeyValue = std::vector<KeyField>;

bool IsInteger(KeyType t);
// The key's value inside a record.
void FromRecord(const Key& key, const uint8_t* record, KeyValue& out);

// The SQL names of a key's columns: segment `segment` of key `key`, and
// all of a key's in order, each followed by `suffix` (" DESC").
std::string Column(size_t key, size_t segment);
std::string ColumnList(const FileDefinition& d, size_t key, const char* suffix = "");
// Numbered parameters from `first` on, each after `mark`: '?' for SQLite,
// '$' for PostgreSQL.
std::string Parameters(char mark, int first, size_t count);

// The ways a handle walks one key.
enum Walk { kFirst, kLast, kEqual, kGreaterOrEqual, kGreater, kAfter, kBefore, kWalks };

// A handle's resting read on a shared file: a batch of rows read ahead in
// key order, and where in it the handle stands.
struct SharedCursor {
    struct Row {
        uint32_t position = 0;
        std::string data;
    };
    std::vector<Row> rows;
    size_t at = 0;
    bool more = false;  // the batch was full: rows may follow it
    int key = 0;
    bool forward = true;
    unsigned batch = 0;

    bool resting() const { return at < rows.size(); }
    const Row& row() const { return rows[at]; }
    void clear() {
        rows.clear();
        at = 0;
        more = false;
    }
};

// One record file in the shared store.  Every write is committed before it
// returns; a read that meets a lost connection connects again once, and
// fails (0, as an absent record does) when that does not help.
class SharedFile {
public:
    // Opens the file the catalogue holds under `name` (its description
    // taken from there), or creates it from `define` when there is none.
    // Fatal stops name the file, as a SQLite file's do.
    static std::unique_ptr<SharedFile> Open(const std::string& name, const FileDefinition* define,
                                            unsigned maximumLength);
    ~SharedFile();

    const FileDefinition& definition() const { return definition_; }

    // Starts `cursor` on the first row of `walk` over `key`; `value` (and
    // `position` for kAfter and kBefore) is where the walk starts.
    bool Start(SharedCursor& cursor, int key, Walk walk, const KeyValue& value, uint32_t position);
    // The next row of the walk; false at its end (the cursor is cleared).
    bool Advance(SharedCursor& cursor);
    bool ReadAt(uint32_t position, std::string& data);
    // 1 when written, 0 when refused (a unique key taken, append-only, the
    // store unreachable); nothing is written then.
    int Insert(std::string_view record, uint32_t& position);
    int Update(uint32_t position, std::string_view record);
    int Delete(uint32_t position);
    uint32_t Count();
    // The event is over: what was read ahead may be stale by the next one.
    void EndEvent();

private:
    SharedFile() = default;
    std::string name_;
    std::string table_;
    int64_t id_ = 0;
    FileDefinition definition_;
    int64_t count_ = -1;  // cached within an event; -1 unknown
    std::vector<std::string> walkSql_;  // per key and walk, built once
    std::string insertSql_, updateSql_;
    const std::string& WalkSql(int key, Walk walk, unsigned limit);
    bool Fetch(SharedCursor& cursor, int key, Walk walk, const KeyValue& value, uint32_t position);
};

// A SQLite record file's description, for copying it to or from the store.
struct SqliteFile {
    FileDefinition definition;
    unsigned length = 0;
    int64_t lastPosition = 0;  // the last position ever handed out
    uint64_t records = 0;
};
// Reads a record file of ours (NotFound when `path` is no such file),
// passing each record to `row` in position order.
base::Status ReadSqliteFile(const std::filesystem::path& path, SqliteFile& out,
                            const std::function<base::Status(int64_t, std::string_view)>& row);
// Writes a fresh record file at `path` (refused when it exists) from the
// records `next` gives, with their positions; positions go on after
// file.lastPosition.
base::Status WriteSqliteFile(const std::filesystem::path& path, const SqliteFile& file,
                             const std::function<bool(int64_t& position, std::string& data)>& next);

bool UsingSharedStore();
// Drops the connection when no shared file is open, so that a process that
// forks after closing its files leaves none to its child.
void ReleaseSharedStore();

}  // namespace tessera::records::detail
