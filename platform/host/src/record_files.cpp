// The host's record files on SQLite: one database per file, records keyed
// by their position (a rowid that is never reused), key fields copied out of
// the record bytes into indexed columns.  The record-file semantics the
// modules expect (one selected file, one current position per open file,
// stepping in key order) are kept here, above the database.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/records.hpp>
#include <tessera/salvage.hpp>
#include <tessera/sqlite.hpp>

#include "record_chain.hpp"
#include "record_checkpoint.hpp"
#include "record_store.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tessera::records::detail {
namespace {

// "TSRF" in the database header: tells our record files from other databases.
constexpr int kApplicationId = 0x54535246;
constexpr int kFormatVersion = 1;

}  // namespace

bool IsInteger(KeyType t) {
    return t == KeyType::Int16 || t == KeyType::UInt16 || t == KeyType::Int32 || t == KeyType::UInt32;
}

namespace {

// Pre: `p` holds at least s.length bytes, or a text ended by a zero byte
// within them.
void ReadField(const KeySegment& s, const uint8_t* p, KeyField& out) {
    switch (s.type) {
    case KeyType::Int16: {
        int16_t v;
        std::memcpy(&v, p, 2);
        out.integer = v;
        break;
    }
    case KeyType::UInt16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        out.integer = v;
        break;
    }
    case KeyType::Int32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        out.integer = v;
        break;
    }
    case KeyType::UInt32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        out.integer = v;
        break;
    }
    case KeyType::Text:
    case KeyType::TextNoCase:
        out.bytes.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), s.length));
        break;
    case KeyType::Bytes:
        out.bytes.assign(reinterpret_cast<const char*>(p), s.length);
        break;
    }
}

}  // namespace

void FromRecord(const Key& key, const uint8_t* record, KeyValue& out) {
    out.resize(key.segments.size());
    for (size_t i = 0; i < key.segments.size(); ++i)
        ReadField(key.segments[i], record + key.segments[i].offset, out[i]);
}

std::string Column(size_t key, size_t segment) {
    return "k" + std::to_string(key) + "_" + std::to_string(segment);
}

std::string ColumnList(const FileDefinition& d, size_t key, const char* suffix) {
    std::string out;
    for (size_t s = 0; s < d.keys[key].segments.size(); ++s) {
        if (s) out += ", ";
        out += Column(key, s) + suffix;
    }
    return out;
}

std::string Parameters(char mark, int first, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += mark + std::to_string(first + static_cast<int>(i));
    }
    return out;
}

}  // namespace tessera::records::detail

namespace {

using tessera::records::FileDefinition;
using tessera::records::Key;
using tessera::records::KeySegment;
using tessera::records::KeyType;
using namespace tessera::records::detail;

// The key's value in a caller's key buffer: the segments one after another.
void FromKeyBuffer(const Key& key, const uint8_t* buffer, KeyValue& out) {
    out.resize(key.segments.size());
    unsigned at = 0;
    for (size_t i = 0; i < key.segments.size(); ++i) {
        ReadField(key.segments[i], buffer + at, out[i]);
        at += key.segments[i].length;
    }
}

void BindField(sqlite3_stmt* stmt, int index, const KeySegment& s, const KeyField& f) {
    // Copied: a stepping statement compares against its parameters row after
    // row, long after the caller's value has changed.
    if (IsInteger(s.type))
        sqlite3_bind_int64(stmt, index, f.integer);
    else if (s.type == KeyType::Bytes)
        sqlite3_bind_blob(stmt, index, f.bytes.data(), static_cast<int>(f.bytes.size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_text(stmt, index, f.bytes.data(), static_cast<int>(f.bytes.size()), SQLITE_TRANSIENT);
}

// Whether one segment's value at `a` and at `b` (record or key buffer) is
// one value to the database's ordering (NOCASE folds ASCII letters only, as
// SQLite's collation does).  Read in place: a walk compares a caller's key
// with the row its cursor rests on at every read.
bool SameField(const KeySegment& s, const uint8_t* a, const uint8_t* b) {
    switch (s.type) {
    case KeyType::Int16:
    case KeyType::UInt16: return std::memcmp(a, b, 2) == 0;
    case KeyType::Int32:
    case KeyType::UInt32: return std::memcmp(a, b, 4) == 0;
    case KeyType::Bytes: return std::memcmp(a, b, s.length) == 0;
    case KeyType::Text:
    case KeyType::TextNoCase: break;
    }
    size_t n = strnlen(reinterpret_cast<const char*>(a), s.length);
    if (n != strnlen(reinterpret_cast<const char*>(b), s.length)) return false;
    if (s.type == KeyType::Text) return std::memcmp(a, b, n) == 0;
    for (size_t c = 0; c < n; ++c) {
        auto fold = [](uint8_t x) { return x >= 'A' && x <= 'Z' ? static_cast<uint8_t>(x - 'A' + 'a') : x; };
        if (fold(a[c]) != fold(b[c])) return false;
    }
    return true;
}

// Whether the key of `record` equals the value in a caller's key buffer.
bool RecordHasKey(const Key& key, const uint8_t* record, const uint8_t* buffer) {
    unsigned at = 0;
    for (const KeySegment& s : key.segments) {
        if (!SameField(s, record + s.offset, buffer + at)) return false;
        at += s.length;
    }
    return true;
}

// Binds a key's segments from parameter `first` on; returns the next free one.
int BindKey(sqlite3_stmt* stmt, int first, const Key& key, const KeyValue& value) {
    for (size_t i = 0; i < key.segments.size(); ++i) BindField(stmt, first++, key.segments[i], value[i]);
    return first;
}

// The statements through which a handle walks one key.  A statement that is
// left on a row is the handle's cursor: the next step in the same direction
// continues it instead of seeking again.
struct Database;

struct OpenFile : HostRecordFile {
    Database* db = nullptr;
    std::vector<uint8_t> buffer;
    bool positioned = false;
    uint32_t position = 0;
    int keyNumber = 0;
    KeyValue keyValue;  // of the current record on keyNumber, kept after it is deleted
    KeyValue sought;    // scratch for a caller's key
    std::vector<std::array<sqlite3_stmt*, kWalks>> walks;
    // The cursor: `active` rests on the row at `activePosition`, walking
    // `activeKey` forwards or backwards.  An equal read's cursor walks only
    // the equal keys, so no step continues it.
    sqlite3_stmt* active = nullptr;
    int activeKey = 0;
    bool activeForward = true;
    bool activeSteps = true;
    bool activeFirstEqual = false;  // an equal read's cursor, still on its first row
    uint32_t activePosition = 0;
    // The resting row's record, read once per row: every read of it (the
    // key compares, the current key, the copy out) uses it from here.
    const uint8_t* rowData = nullptr;
    int rowSize = 0;
    // Counts the rows the cursor came to; `keyRow` is the count at which
    // keyValue was read from the resting row, 0 when it was not.  A read
    // that lands on that row again needs no fresh key value.
    uint64_t rows = 1;
    uint64_t keyRow = 0;
    SharedCursor shared;  // the cursor instead of `active` on a file in the shared store
};

struct Database {
    std::string name;  // as the module named it
    std::string path;
    sqlite3* db = nullptr;
    FileDefinition definition;
    unsigned minimumLength = 0;
    uint32_t count = 0;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* erase = nullptr;
    sqlite3_stmt* at = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    bool reading = false;  // a read transaction of an event scope is open
    std::vector<OpenFile*> files;
    std::unique_ptr<SharedFile> shared;  // the file lives in the shared store, not at `path`
};

std::vector<std::unique_ptr<Database>> g_databases;
std::vector<std::unique_ptr<OpenFile>> g_files;
OpenFile* g_selected = nullptr;
bool g_inEvent = false;

void EndReading(Database& d, bool mayStop);

void CloseDatabase(Database& d) {
    EndReading(d, false);
    for (sqlite3_stmt* s : {d.insert, d.update, d.erase, d.at, d.begin, d.commit}) sqlite3_finalize(s);
    d.insert = d.update = d.erase = d.at = d.begin = d.commit = nullptr;
    if (d.db) tessera::records::StopCheckpointsBeside(d.db);
    if (d.db) sqlite3_close_v2(d.db);
    d.db = nullptr;
    d.shared.reset();
}

[[noreturn]] void Fail(const std::string& name, const std::string& path, const std::string& what) {
    HostFatal("RECORD FILE %s (%s): %s", name.c_str(), path.c_str(), what.c_str());
}

// An error the database should never give on a healthy file: damage, I/O.
[[noreturn]] void Fail(Database& d, const char* doing, int rc) {
    int primary = rc & 0xff;
    std::string what = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? "DAMAGED" : "CANNOT GO ON";
    what += std::string(" (") + doing + ": " + tessera::sqlite::ErrorText(d.db, rc) + ")";
    Fail(d.name, d.path, what);
}

// Errors that refuse one write without harming the file: the operation fails.
bool Refusable(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_CONSTRAINT || primary == SQLITE_FULL || primary == SQLITE_BUSY ||
           primary == SQLITE_LOCKED;
}

sqlite3_stmt* Prepare(Database& d, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = tessera::sqlite::Prepare(d.db, sql, &stmt, SQLITE_PREPARE_PERSISTENT);
    if (rc != SQLITE_OK) Fail(d, "preparing a statement", rc);
    return stmt;
}

// Inside an event scope every read of a file shares one read transaction,
// opened by the first read and ended by a write or by the scope's end: the
// database's locks are taken once per event instead of once per statement.
// BEGIN and COMMIT go straight to SQLite, past the fault seam: a read-only
// transaction has nothing to lose, and the seam's call counts stay those of
// the operations themselves.
void BeginReading(Database& d) {
    if (!g_inEvent || d.reading || !d.begin) return;
    int rc = sqlite3_step(d.begin);
    sqlite3_reset(d.begin);
    if (rc != SQLITE_DONE) Fail(d, "starting to read", rc);
    d.reading = true;
}

// `mayStop` false where a fatal stop cannot be raised (a scope's end, which
// may run while a fatal stop unwinds): a read that cannot be ended is
// rolled back and logged instead; it changed nothing.
void EndReading(Database& d, bool mayStop = true) {
    if (!d.reading) return;
    d.reading = false;
    int rc = sqlite3_step(d.commit);
    sqlite3_reset(d.commit);
    if (rc == SQLITE_DONE) return;
    if (mayStop) Fail(d, "ending a read", rc);
    sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
    tessera::Log("RECORD FILE " + d.name + ": ENDING A READ: " + tessera::sqlite::ErrorText(d.db, rc));
}

void DropCursor(OpenFile& f) {
    if (f.active) sqlite3_reset(f.active);
    f.active = nullptr;
    f.rowData = nullptr;
    f.rowSize = 0;
    if (!f.shared.rows.empty()) f.shared.clear();
}

bool Resting(const OpenFile& f) { return f.active || f.shared.resting(); }

// The cursor came to a row: its record is read once, here.  The pointer
// stays valid until the statement steps or resets (column 1 is read only
// as a blob, so SQLite never converts it under us).
void CameToRow(OpenFile& f) {
    ++f.rows;
    if (f.active) {
        f.activePosition = static_cast<uint32_t>(sqlite3_column_int64(f.active, 0));
        f.rowData = static_cast<const uint8_t*>(sqlite3_column_blob(f.active, 1));
        f.rowSize = sqlite3_column_bytes(f.active, 1);
        return;
    }
    const SharedCursor::Row& row = f.shared.row();
    f.activePosition = row.position;
    f.rowData = reinterpret_cast<const uint8_t*>(row.data.data());
    f.rowSize = static_cast<int>(row.data.size());
}

// The record the cursor rests on.
const uint8_t* RowData(const OpenFile& f, int* size = nullptr) {
    if (size) *size = f.rowSize;
    return f.rowData;
}

// A cursor does not outlive a write to its database: whether a statement
// that is already running sees rows its own connection changes is left open
// by SQLite, and a step after a write must see the file as it now is.
void DropCursors(Database& d) {
    for (OpenFile* f : d.files) DropCursor(*f);
}

sqlite3_stmt* WalkStatement(OpenFile& f, int key, Walk walk) {
    sqlite3_stmt*& slot = f.walks[key][walk];
    if (slot) return slot;
    const FileDefinition& d = f.db->definition;
    size_t n = d.keys[key].segments.size();
    std::string cols = ColumnList(d, key);
    std::string asc = " ORDER BY " + cols + ", pos";
    std::string desc = " ORDER BY " + ColumnList(d, key, " DESC") + ", pos DESC";
    std::string select = "SELECT pos, data";
    std::string sql;
    switch (walk) {
    case kFirst: sql = select + " FROM records" + asc; break;
    case kLast: sql = select + " FROM records" + desc; break;
    case kEqual:
        sql = select + " FROM records WHERE (" + cols + ") = (" + Parameters('?', 1, n) + ") ORDER BY pos";
        break;
    case kGreaterOrEqual:
        sql = select + " FROM records WHERE (" + cols + ") >= (" + Parameters('?', 1, n) + ")" + asc;
        break;
    case kGreater: sql = select + " FROM records WHERE (" + cols + ") > (" + Parameters('?', 1, n) + ")" + asc; break;
    case kAfter:
        sql = select + " FROM records WHERE (" + cols + ", pos) > (" + Parameters('?', 1, n + 1) + ")" + asc;
        break;
    case kBefore:
        sql = select + " FROM records WHERE (" + cols + ", pos) < (" + Parameters('?', 1, n + 1) + ")" + desc;
        break;
    default: break;
    }
    slot = Prepare(*f.db, sql);
    return slot;
}

OpenFile& Selected() {
    if (!g_selected) HostFatal("RECORD OPERATION WITH NO RECORD FILE SELECTED");
    return *g_selected;
}

bool ValidKey(const OpenFile& f, int key) {
    return key >= 0 && static_cast<size_t>(key) < f.db->definition.keys.size();
}

const Key& KeyOf(const OpenFile& f, int key) { return f.db->definition.keys[key]; }

// Starts the cursor on `stmt` (parameters bound) and steps it once.
// Pre: DropCursor(f) ran before the parameters were bound (a statement
// resting on a row takes no bindings).
bool StartCursor(OpenFile& f, sqlite3_stmt* stmt, int key, bool forward) {
    BeginReading(*f.db);
    int rc = tessera::sqlite::Step(stmt);
    if (rc == SQLITE_DONE) {
        sqlite3_reset(stmt);
        return false;
    }
    if (rc != SQLITE_ROW) {
        sqlite3_reset(stmt);
        Fail(*f.db, "reading", rc);
    }
    f.active = stmt;
    f.activeKey = key;
    f.activeForward = forward;
    f.activeSteps = true;
    f.activeFirstEqual = false;
    CameToRow(f);
    return true;
}

// The shared store's counterpart of StartCursor: `walk` from `value` (and
// `position`) on.
bool StartShared(OpenFile& f, int key, Walk walk, const KeyValue& value, uint32_t position, bool forward) {
    if (!f.db->shared->Start(f.shared, key, walk, value, position)) return false;
    f.activeKey = key;
    f.activeForward = forward;
    f.activeSteps = true;
    f.activeFirstEqual = false;
    CameToRow(f);
    return true;
}

bool StepCursor(OpenFile& f) {
    f.activeFirstEqual = false;
    if (!f.active) {
        if (!f.db->shared->Advance(f.shared)) {
            f.rowData = nullptr;
            f.rowSize = 0;
            return false;
        }
        CameToRow(f);
        return true;
    }
    int rc = tessera::sqlite::Step(f.active);
    if (rc == SQLITE_ROW) {
        CameToRow(f);
        return true;
    }
    DropCursor(f);
    if (rc != SQLITE_DONE) Fail(*f.db, "reading", rc);
    return false;
}

// The record the cursor rests on becomes the current one on its key.
void CurrentFromCursor(OpenFile& f) {
    f.positioned = true;
    f.position = f.activePosition;
    bool again = f.keyRow == f.rows && f.keyNumber == f.activeKey;
    f.keyNumber = f.activeKey;
    if (again) return;
    FromRecord(KeyOf(f, f.activeKey), RowData(f), f.keyValue);
    f.keyRow = f.rows;
}

void CopyOut(OpenFile& f, void* buffer, const void* data, int size) {
    unsigned n = std::min(static_cast<unsigned>(size), f.maximumLength);
    std::memcpy(buffer ? buffer : f.recordBuffer, data, n);
    f.lastLength = n;
}

void CopyFromCursor(OpenFile& f, void* buffer) {
    int size = 0;
    const uint8_t* data = RowData(f, &size);
    CopyOut(f, buffer, data, size);
}

// The key of the row the cursor rests on equals the one in `keyBuffer`.
bool RestsOn(const OpenFile& f, const Key& k, const void* keyBuffer) {
    return RecordHasKey(k, RowData(f), static_cast<const uint8_t*>(keyBuffer));
}

// A walk that reads record after record by its key (the next greater than
// the last, or the same one again) finds the answer where the cursor rests
// or a step or two on, without a new query: the cursor reads the same
// snapshot a new query would, and no write has come between (a write drops
// every cursor of its database).  0: no shortcut; 1 found; -1 none.
int Continue(OpenFile& f, const void* keyBuffer, int key, int operation) {
    if (!Resting(f) || f.activeKey != key || !keyBuffer) return 0;
    const Key& k = KeyOf(f, key);
    if (operation == HOST_GET_GREATER && f.activeSteps && f.activeForward) {
        if (!RestsOn(f, k, keyBuffer)) return 0;
        // The rows after this one are its equals, then the greater ones.
        // The caller's key may sit in the record buffer a step never
        // writes, so it stays as it was for every compare.
        while (StepCursor(f))
            if (!RestsOn(f, k, keyBuffer)) return 1;
        return -1;
    }
    if ((operation == HOST_GET_EQUAL || operation == HOST_QUERY_EQUAL) && f.activeFirstEqual)
        return RestsOn(f, k, keyBuffer) ? 1 : 0;
    return 0;
}

// Positions on `key` for a get or key-only query; true when found.
bool Seek(OpenFile& f, const void* keyBuffer, int key, int operation) {
    if (!ValidKey(f, key)) return false;
    const Key& k = KeyOf(f, key);
    if (int continued = Continue(f, keyBuffer, key, operation)) return continued > 0;
    DropCursor(f);
    bool shared = f.db->shared != nullptr;
    switch (operation) {
    case HOST_QUERY_FIRST:
        if (shared) return StartShared(f, key, kFirst, f.sought, 0, true);
        return StartCursor(f, WalkStatement(f, key, kFirst), key, true);
    case HOST_QUERY_LAST:
        if (shared) return StartShared(f, key, kLast, f.sought, 0, false);
        return StartCursor(f, WalkStatement(f, key, kLast), key, false);
    case HOST_GET_EQUAL:
    case HOST_QUERY_EQUAL:
    case HOST_GET_GREATER_OR_EQUAL:
    case HOST_QUERY_GREATER_OR_EQUAL:
    case HOST_GET_GREATER: {
        if (!keyBuffer) return false;
        FromKeyBuffer(k, static_cast<const uint8_t*>(keyBuffer), f.sought);
        bool equal = operation == HOST_GET_EQUAL || operation == HOST_QUERY_EQUAL;
        Walk walk = equal ? kEqual : operation == HOST_GET_GREATER ? kGreater : kGreaterOrEqual;
        if (shared) {
            if (!StartShared(f, key, walk, f.sought, 0, true)) return false;
        } else {
            sqlite3_stmt* stmt = WalkStatement(f, key, walk);
            BindKey(stmt, 1, k, f.sought);
            if (!StartCursor(f, stmt, key, true)) return false;
        }
        f.activeSteps = !equal;
        f.activeFirstEqual = equal;
        return true;
    }
    default: return false;
    }
}

bool Step(OpenFile& f, bool forward) {
    if (!f.positioned) return false;
    bool continues = Resting(f) && f.activeSteps && f.activeKey == f.keyNumber && f.activeForward == forward &&
                     f.activePosition == f.position;
    if (continues) return StepCursor(f);
    // Seek from the current record's key and position; this works as well
    // when that record has been deleted meanwhile.
    DropCursor(f);
    if (f.db->shared) return StartShared(f, f.keyNumber, forward ? kAfter : kBefore, f.keyValue, f.position, forward);
    const Key& k = KeyOf(f, f.keyNumber);
    sqlite3_stmt* stmt = WalkStatement(f, f.keyNumber, forward ? kAfter : kBefore);
    int next = BindKey(stmt, 1, k, f.keyValue);
    sqlite3_bind_int64(stmt, next, f.position);
    return StartCursor(f, stmt, f.keyNumber, forward);
}

// Reads the record at `position` into `buffer` and makes it current on `key`.
bool ReadAt(OpenFile& f, void* buffer, uint32_t position, int key) {
    if (!ValidKey(f, key) || position == 0) return false;
    if (Resting(f) && f.activePosition == position) {
        CopyFromCursor(f, buffer);
        f.positioned = true;
        f.position = position;
        if (f.keyRow == f.rows && f.keyNumber == key) return true;
        f.keyNumber = key;
        FromRecord(KeyOf(f, key), RowData(f), f.keyValue);
        f.keyRow = f.rows;
        return true;
    }
    Database& d = *f.db;
    f.keyRow = 0;
    if (d.shared) {
        std::string data;
        if (!d.shared->ReadAt(position, data)) return false;
        CopyOut(f, buffer, data.data(), static_cast<int>(data.size()));
        f.positioned = true;
        f.position = position;
        f.keyNumber = key;
        FromRecord(KeyOf(f, key), reinterpret_cast<const uint8_t*>(data.data()), f.keyValue);
        return true;
    }
    BeginReading(d);
    sqlite3_bind_int64(d.at, 1, position);
    int rc = tessera::sqlite::Step(d.at);
    bool found = rc == SQLITE_ROW;
    if (found) {
        const void* data = sqlite3_column_blob(d.at, 0);
        CopyOut(f, buffer, data, sqlite3_column_bytes(d.at, 0));
        f.positioned = true;
        f.position = position;
        f.keyNumber = key;
        FromRecord(KeyOf(f, key), static_cast<const uint8_t*>(data), f.keyValue);
    }
    sqlite3_reset(d.at);
    if (!found && rc != SQLITE_DONE) Fail(d, "reading", rc);
    return found;
}

// Binds the record and every key column of it, from parameter 1 on.
int BindRecord(Database& d, sqlite3_stmt* stmt, const void* record, unsigned length) {
    sqlite3_bind_blob(stmt, 1, record, static_cast<int>(length), SQLITE_STATIC);
    int next = 2;
    KeyValue value;
    for (const Key& k : d.definition.keys) {
        FromRecord(k, static_cast<const uint8_t*>(record), value);
        next = BindKey(stmt, next, k, value);
    }
    return next;
}

// Runs a prepared write; false when the database refused it (a duplicate
// unique key, a full disk), in which case nothing was written.
bool RunWrite(Database& d, sqlite3_stmt* stmt, const char* doing) {
    int rc = tessera::sqlite::Step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc == SQLITE_DONE) return true;
    if (Refusable(rc)) {
        if ((rc & 0xff) != SQLITE_CONSTRAINT)
            tessera::Log("RECORD FILE " + d.name + ": " + doing + " REFUSED: " + sqlite3_errstr(rc));
        return false;
    }
    Fail(d, doing, rc);
}

bool WritableLength(const OpenFile& f, const void* buffer, unsigned length) {
    return buffer && length <= f.maximumLength && length >= f.db->minimumLength && length > 0;
}

int Insert(const void* buffer, unsigned length) {
    OpenFile& f = Selected();
    if (!WritableLength(f, buffer, length)) return 0;
    Database& d = *f.db;
    DropCursors(d);
    uint32_t position = 0;
    if (d.shared) {
        if (!d.shared->Insert({static_cast<const char*>(buffer), length}, position)) return 0;
    } else {
        EndReading(d);  // the write commits on its own, durably, before any reply
        BindRecord(d, d.insert, buffer, length);
        if (!RunWrite(d, d.insert, "INSERT")) return 0;
        ++d.count;
        position = static_cast<uint32_t>(sqlite3_last_insert_rowid(d.db));
    }
    f.positioned = true;
    f.position = position;
    FromRecord(KeyOf(f, f.keyNumber), static_cast<const uint8_t*>(buffer), f.keyValue);
    f.keyRow = 0;
    return 1;
}

int Update(const void* buffer, unsigned length) {
    OpenFile& f = Selected();
    if (!f.positioned || !WritableLength(f, buffer, length)) return 0;
    Database& d = *f.db;
    DropCursors(d);
    if (d.shared) {
        if (!d.shared->Update(f.position, {static_cast<const char*>(buffer), length})) return 0;
    } else {
        EndReading(d);
        int next = BindRecord(d, d.update, buffer, length);
        sqlite3_bind_int64(d.update, next, f.position);
        if (!RunWrite(d, d.update, "UPDATE")) return 0;
        if (sqlite3_changes(d.db) == 0) return 0;  // the current record was deleted
    }
    FromRecord(KeyOf(f, f.keyNumber), static_cast<const uint8_t*>(buffer), f.keyValue);
    f.keyRow = 0;
    return 1;
}

void PrepareWrites(Database& d) {
    std::string cols = "data";
    size_t columns = 1;
    std::string sets = "data = ?1";
    for (size_t k = 0; k < d.definition.keys.size(); ++k)
        for (size_t s = 0; s < d.definition.keys[k].segments.size(); ++s) {
            ++columns;
            cols += ", " + Column(k, s);
            sets += ", " + Column(k, s) + " = ?" + std::to_string(columns);
        }
    d.insert = Prepare(d, "INSERT INTO records (" + cols + ") VALUES (" + Parameters('?', 1, columns) + ")");
    d.update = Prepare(d, "UPDATE records SET " + sets + " WHERE pos = ?" + std::to_string(columns + 1));
    d.erase = Prepare(d, "DELETE FROM records WHERE pos = ?1");
    d.at = Prepare(d, "SELECT data FROM records WHERE pos = ?1");
    d.begin = Prepare(d, "BEGIN");
    d.commit = Prepare(d, "COMMIT");
}

const char* ColumnType(KeyType t) {
    switch (t) {
    case KeyType::Text: return "TEXT";
    case KeyType::TextNoCase: return "TEXT COLLATE NOCASE";
    case KeyType::Bytes: return "BLOB";
    default: return "INTEGER";
    }
}

std::string Schema(const FileDefinition& d, unsigned maximumLength) {
    std::string sql =
        "CREATE TABLE meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
        "CREATE TABLE records (\n"
        "  pos INTEGER PRIMARY KEY AUTOINCREMENT CHECK (pos BETWEEN 1 AND 4294967295),\n"
        "  data BLOB NOT NULL";
    for (size_t k = 0; k < d.keys.size(); ++k)
        for (size_t s = 0; s < d.keys[k].segments.size(); ++s)
            sql += ",\n  " + Column(k, s) + " " + ColumnType(d.keys[k].segments[s].type) + " NOT NULL";
    sql += ");\n";
    for (size_t k = 0; k < d.keys.size(); ++k)
        sql += std::string("CREATE ") + (d.keys[k].unique ? "UNIQUE " : "") + "INDEX key" + std::to_string(k) +
               " ON records (" + ColumnList(d, k) + ");\n";
    if (d.appendOnly) sql += tessera::records::AppendOnlySchema();
    char* quoted = sqlite3_mprintf(
        "INSERT INTO meta VALUES ('format', '%d'), ('keys', %Q), ('length', '%u');\n"
        "PRAGMA application_id = %d;\nPRAGMA user_version = %d;\n",
        kFormatVersion, tessera::records::FormatKeys(d).c_str(), maximumLength, kApplicationId, kFormatVersion);
    sql += quoted;
    sqlite3_free(quoted);
    return sql;
}

void SyncDirectory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Builds the empty database beside its final name and renames it into place,
// so that a crash while creating leaves no file that looks like a damaged one.
// Empty when done, else what went wrong (and nothing is left behind).
std::string BuildEmpty(const std::filesystem::path& path, const FileDefinition& d, unsigned maximumLength) {
    std::filesystem::path temporary = path;
    temporary += ".new";
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    sqlite3* db = nullptr;
    int rc = tessera::sqlite::Open(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db);
    std::string sql = "PRAGMA journal_mode = DELETE;\nPRAGMA synchronous = FULL;\nBEGIN;\n" +
                      Schema(d, maximumLength) + "COMMIT;\n";
    char* error = nullptr;
    if (rc == SQLITE_OK) rc = tessera::sqlite::Exec(db, sql.c_str(), &error);
    std::string what = rc == SQLITE_OK ? "" : (error ? error : tessera::sqlite::ErrorText(db, rc));
    sqlite3_free(error);
    sqlite3_close_v2(db);
    if (rc == SQLITE_OK) {
        std::filesystem::rename(temporary, path, ec);
        if (ec) what = "cannot rename the new file into place: " + ec.message();
        else SyncDirectory(path.parent_path());
    }
    if (!what.empty()) std::filesystem::remove(temporary, ec);
    return what;
}

void Create(const std::string& name, const std::filesystem::path& path, const FileDefinition& d,
            unsigned maximumLength) {
    std::string what = BuildEmpty(path, d, maximumLength);
    if (!what.empty()) Fail(name, path.string(), "CANNOT CREATE: " + what);
}

// Runs a query of one value on an open database; empty when there is none.
bool QueryText(sqlite3* db, const char* sql, std::string& out, int& rc) {
    sqlite3_stmt* stmt = nullptr;
    rc = tessera::sqlite::Prepare(db, sql, &stmt);
    if (rc != SQLITE_OK) return false;
    rc = tessera::sqlite::Step(stmt);
    bool row = rc == SQLITE_ROW;
    if (row) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out = text ? reinterpret_cast<const char*>(text) : "";
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return row;
}

std::unique_ptr<Database> OpenDatabase(const std::string& name, const std::filesystem::path& path) {
    auto d = std::make_unique<Database>();
    d->name = name;
    d->path = path.string();
    auto fail = [&](const std::string& what) {
        std::string text = what;
        // The operator's way out of a file the board cannot use.
        if ((text.rfind("DAMAGED", 0) == 0 || text.rfind("NOT A RECORD FILE", 0) == 0) &&
            text.find("tessera recover") == std::string::npos)
            text += "; `tessera recover " + name + "` " +
                    (text[0] == 'D' ? "copies what can still be read into a fresh file"
                                    : "makes it afresh from its definition and keeps this one aside");
        CloseDatabase(*d);
        Fail(name, path.string(), text);
    };
    int rc = tessera::sqlite::Open(d->path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, &d->db);
    if (rc != SQLITE_OK) fail(std::string("CANNOT OPEN: ") + sqlite3_errstr(rc));
    sqlite3_extended_result_codes(d->db, 1);
    sqlite3_busy_timeout(d->db, 5000);
    std::string value;
    // Read before anything is written, so that a foreign file stays as it was.
    auto trouble = [&](const char* otherwise) {
        int primary = rc & 0xff;
        std::string what = primary == SQLITE_CORRUPT ? "DAMAGED" : primary == SQLITE_NOTADB ? "NOT A RECORD FILE" : otherwise;
        return what + " (" + tessera::sqlite::ErrorText(d->db, rc) + ")";
    };
    if (!QueryText(d->db, "PRAGMA application_id", value, rc) || value != std::to_string(kApplicationId))
        fail(rc != SQLITE_OK ? trouble("CANNOT READ") : std::string("NOT A RECORD FILE"));
    if (base::Status durable = tessera::sqlite::MakeDurable(d->db); !durable.ok()) {
        std::string what = durable.message();
        std::transform(what.begin(), what.end(), what.begin(), [](unsigned char c) { return std::toupper(c); });
        // A schema that no longer parses is first met here.
        fail(what.find("MALFORMED") != std::string::npos ? "DAMAGED (" + what + ")" : what);
    }
    // Pages read through a mapping cost no system call and no copy; writes
    // still go through the journal as before.
    sqlite3_exec(d->db, "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
    // The full check, not the quick one: a record whose key columns no
    // longer match its index (a flipped or lost byte at the end of the file)
    // passes the quick check and would stop the board at the first reader.
    if (!QueryText(d->db, "PRAGMA integrity_check", value, rc) || value != "ok") {
        std::replace(value.begin(), value.end(), '\n', ' ');
        fail((rc != SQLITE_OK ? trouble("DAMAGED") : "DAMAGED: " + value) + "; `tessera recover " + name +
             "` copies what can still be read into a fresh file");
    }
    if (!QueryText(d->db, "SELECT value FROM meta WHERE name = 'format'", value, rc) ||
        value != std::to_string(kFormatVersion))
        fail(rc != SQLITE_OK ? trouble("DAMAGED") : "UNKNOWN RECORD FILE FORMAT");
    if (!QueryText(d->db, "SELECT value FROM meta WHERE name = 'keys'", value, rc))
        fail("DAMAGED: NO KEY DESCRIPTION");
    base::Status parsed = tessera::records::ParseKeys(value, d->definition);
    if (!parsed.ok()) fail("DAMAGED KEY DESCRIPTION: " + parsed.message());
    if (!QueryText(d->db, "SELECT count(*) FROM records", value, rc)) fail(trouble("DAMAGED"));
    d->count = static_cast<uint32_t>(std::stoull(value));
    d->minimumLength = tessera::records::MinimumLength(d->definition);
    PrepareWrites(*d);
    return d;
}

void CloseFile(OpenFile* f) {
    if (g_selected == f) g_selected = nullptr;
    DropCursor(*f);
    for (auto& key : f->walks)
        for (sqlite3_stmt* s : key) sqlite3_finalize(s);
    Database* d = f->db;
    std::erase(d->files, f);
    std::erase_if(g_files, [f](auto& p) { return p.get() == f; });
    if (d->files.empty()) {
        CloseDatabase(*d);
        std::erase_if(g_databases, [d](auto& p) { return p.get() == d; });
    }
}

OpenFile* Known(HostRecordFile* file) {
    for (auto& f : g_files)
        if (f.get() == file) return f.get();
    return nullptr;
}

}  // namespace

extern "C" {

HostRecordFile* HostRecordOpen(const char* name, unsigned maximumLength, int mode, int owner) {
    (void)mode;   // every file opens for reading and writing
    (void)owner;  // files are not locked to an owner
    if (!name || !*name) HostFatal("RECORD FILE OPENED WITHOUT A NAME");
    auto resolved = tessera::ResolveHostPath(name);
    if (!resolved) Fail(name, "?", "NOT INSIDE THE HOST DIRECTORY");
    if (maximumLength == 0) Fail(name, resolved->string(), "OPENED WITH RECORD LENGTH 0");
    std::string path = resolved->string();
    bool shared = UsingSharedStore();
    if (shared) {
        // In the shared store a file is known by its place in the host
        // directory, in capitals as DOS names are caseless: every host of the
        // board names it alike.
        std::error_code ec;
        std::string relative = std::filesystem::relative(*resolved, tessera::HostDirectory(), ec).generic_string();
        if (ec || relative.empty()) relative = resolved->filename().string();
        std::transform(relative.begin(), relative.end(), relative.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        path = relative;
    }

    Database* d = nullptr;
    for (auto& open : g_databases)
        if (open->path == path) d = open.get();
    if (!d && shared) {
        auto opened = std::make_unique<Database>();
        opened->name = name;
        opened->path = path;
        opened->shared = SharedFile::Open(path, tessera::records::FindDefinition(name), maximumLength);
        opened->definition = opened->shared->definition();
        opened->minimumLength = tessera::records::MinimumLength(opened->definition);
        auto fits = tessera::records::CheckFits(opened->definition, maximumLength);
        if (!fits.ok()) Fail(name, path, "KEY DESCRIPTION REFUSED: " + fits.message());
        d = opened.get();
        g_databases.push_back(std::move(opened));
    } else if (!d) {
        std::error_code ec;
        if (!std::filesystem::exists(*resolved, ec)) {
            const FileDefinition* definition = tessera::records::FindDefinition(name);
            if (!definition) Fail(name, path, "DOES NOT EXIST AND NO KEY DESCRIPTION NAMES IT");
            auto fits = tessera::records::CheckFits(*definition, maximumLength);
            if (!fits.ok()) Fail(name, path, "KEY DESCRIPTION REFUSED: " + fits.message());
            Create(name, *resolved, *definition, maximumLength);
        }
        auto opened = OpenDatabase(name, *resolved);
        const FileDefinition* described = tessera::records::FindDefinition(name);
        if (described && described->deferredSync) {
            sqlite3_exec(opened->db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
            tessera::records::CheckpointBeside(opened->db);
        }
        if (described && tessera::records::FormatKeys(*described) != tessera::records::FormatKeys(opened->definition))
            tessera::Log("RECORD FILE " + std::string(name) + ": KEEPS THE KEYS IT WAS CREATED WITH, NOT THOSE OF "
                         "ITS DEFINITION NOW");
        auto fits = tessera::records::CheckFits(opened->definition, maximumLength);
        if (!fits.ok()) {
            CloseDatabase(*opened);
            Fail(name, path, "KEY DESCRIPTION REFUSED: " + fits.message());
        }
        d = opened.get();
        g_databases.push_back(std::move(opened));
    } else {
        auto fits = tessera::records::CheckFits(d->definition, maximumLength);
        if (!fits.ok()) Fail(name, path, "KEY DESCRIPTION REFUSED: " + fits.message());
    }

    auto f = std::make_unique<OpenFile>();
    f->db = d;
    f->buffer.assign(maximumLength, 0);
    f->recordBuffer = f->buffer.data();
    f->maximumLength = maximumLength;
    f->lastLength = 0;
    f->walks.resize(d->definition.keys.size(), {});
    d->files.push_back(f.get());
    g_files.push_back(std::move(f));
    return g_files.back().get();
}

void HostRecordClose(HostRecordFile* file) {
    if (!file) return;
    OpenFile* f = Known(file);
    if (!f) HostFatal("RECORD FILE CLOSED THAT IS NOT OPEN");
    CloseFile(f);
}

void HostRecordSelect(HostRecordFile* file) {
    if (!file) {
        g_selected = nullptr;
        return;
    }
    if (g_selected == file) return;
    OpenFile* f = Known(file);
    if (!f) HostFatal("RECORD FILE SELECTED THAT IS NOT OPEN");
    g_selected = f;
}

int HostRecordGet(void* buffer, const void* key, int keyNumber, int operation, int lock) {
    (void)lock;
    OpenFile& f = Selected();
    if (operation != HOST_GET_EQUAL && operation != HOST_GET_GREATER && operation != HOST_GET_GREATER_OR_EQUAL)
        return 0;
    if (!Seek(f, key, keyNumber, operation)) return 0;
    CurrentFromCursor(f);
    CopyFromCursor(f, buffer);
    return 1;
}

int HostRecordQuery(const void* key, int keyNumber, int operation) {
    OpenFile& f = Selected();
    if (operation != HOST_QUERY_EQUAL && operation != HOST_QUERY_GREATER_OR_EQUAL &&
        operation != HOST_QUERY_FIRST && operation != HOST_QUERY_LAST)
        return 0;
    if (!Seek(f, key, keyNumber, operation)) return 0;
    CurrentFromCursor(f);
    return 1;
}

int HostRecordQueryStep(int operation) {
    OpenFile& f = Selected();
    if (operation != HOST_QUERY_NEXT && operation != HOST_QUERY_PREVIOUS) return 0;
    if (!Step(f, operation == HOST_QUERY_NEXT)) return 0;
    CurrentFromCursor(f);
    return 1;
}

uint32_t HostRecordPosition(void) {
    OpenFile& f = Selected();
    return f.positioned ? f.position : 0;
}

int HostRecordGetAtPosition(void* buffer, uint32_t position, int keyNumber, int lock) {
    (void)lock;
    return ReadAt(Selected(), buffer, position, keyNumber) ? 1 : 0;
}

int HostRecordSeekPosition(void* buffer, uint32_t position, int keyNumber, int lock) {
    (void)lock;
    return ReadAt(Selected(), buffer, position, keyNumber) ? 1 : 0;
}

uint32_t HostRecordCount(void) {
    Database& d = *Selected().db;
    return d.shared ? d.shared->Count() : d.count;
}

int HostRecordInsert(const void* buffer) {
    OpenFile& f = Selected();
    return Insert(buffer ? buffer : f.recordBuffer, f.maximumLength);
}

int HostRecordInsertVar(const void* buffer, unsigned length) {
    OpenFile& f = Selected();
    return Insert(buffer ? buffer : f.recordBuffer, length);
}

int HostRecordUpdate(const void* buffer) {
    OpenFile& f = Selected();
    return Update(buffer ? buffer : f.recordBuffer, f.maximumLength);
}

int HostRecordUpdateVar(const void* buffer, unsigned length) {
    OpenFile& f = Selected();
    return Update(buffer ? buffer : f.recordBuffer, length);
}

int HostRecordDelete(void) {
    OpenFile& f = Selected();
    if (!f.positioned) return 0;
    Database& d = *f.db;
    DropCursors(d);
    if (d.shared) return d.shared->Delete(f.position);  // the position and its key value stay, as below
    EndReading(d);
    sqlite3_bind_int64(d.erase, 1, f.position);
    if (!RunWrite(d, d.erase, "DELETE")) return 0;
    if (sqlite3_changes(d.db) == 0) return 0;
    --d.count;
    // The position and its key value stay: the next step leaves the gap.
    return 1;
}

}  // extern "C"

namespace tessera::records {

void CloseAll() {
    while (!g_files.empty()) CloseFile(g_files.back().get());
    g_selected = nullptr;
    detail::ReleaseSharedStore();
}

EventScope::EventScope() : outer_(!g_inEvent) { g_inEvent = true; }

EventScope::~EventScope() {
    if (!outer_) return;
    g_inEvent = false;
    // No cursor rests on a row past the event: a resting statement would
    // keep its snapshot while the caller waits.
    for (auto& d : g_databases) {
        DropCursors(*d);
        EndReading(*d, false);
        if (d->shared) d->shared->EndEvent();
    }
}

}  // namespace tessera::records

// ---- the operator's tools ------------------------------------------------------------

namespace tessera::records {
namespace {

bool HasDatabaseHeader(const std::filesystem::path& path) {
    char header[16] = {};
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0;
}

// A connection that closes itself.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
};

std::string Trouble(int rc, const std::string& message) {
    int primary = rc & 0xff;
    if (primary == SQLITE_CORRUPT) return "DAMAGED (" + message + ")";
    if (primary == SQLITE_NOTADB) return "NOT A DATABASE (" + message + ")";
    return "CANNOT READ (" + message + ")";
}

}  // namespace

std::string CheckDatabase(const std::filesystem::path& path, bool recordFile, uint64_t* records) {
    if (!HasDatabaseHeader(path)) return recordFile ? "NOT A RECORD FILE (no database header)" : "NOT A DATABASE";
    Connection c;
    int rc = tessera::sqlite::Open(path, SQLITE_OPEN_READONLY, &c.db);
    if (rc != SQLITE_OK) return "CANNOT OPEN (" + tessera::sqlite::ErrorText(nullptr, rc) + ")";
    sqlite3_extended_result_codes(c.db, 1);
    sqlite3_busy_timeout(c.db, 5000);
    std::string value;
    if (recordFile) {
        if (!QueryText(c.db, "PRAGMA application_id", value, rc)) return Trouble(rc, tessera::sqlite::ErrorText(c.db, rc));
        if (value != std::to_string(kApplicationId)) return "NOT A RECORD FILE";
    }
    // Every problem the check lists, up to a few: the operator sees how bad
    // it is before choosing to recover.
    sqlite3_stmt* stmt = nullptr;
    rc = tessera::sqlite::Prepare(c.db, "PRAGMA integrity_check(8)", &stmt);
    if (rc != SQLITE_OK) return Trouble(rc, tessera::sqlite::ErrorText(c.db, rc));
    std::string problems;
    while ((rc = tessera::sqlite::Step(stmt)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        std::string line = text ? reinterpret_cast<const char*>(text) : "";
        std::replace(line.begin(), line.end(), '\n', ' ');
        if (line != "ok") problems += (problems.empty() ? "" : "; ") + line;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return Trouble(rc, tessera::sqlite::ErrorText(c.db, rc));
    if (!problems.empty()) return "DAMAGED: " + problems;
    if (recordFile) {
        if (!QueryText(c.db, "SELECT count(*) FROM records", value, rc)) return Trouble(rc, tessera::sqlite::ErrorText(c.db, rc));
        if (records) *records = std::stoull(value);
        FileDefinition definition;
        if (QueryText(c.db, "SELECT value FROM meta WHERE name = 'keys'", value, rc) && ParseKeys(value, definition).ok() &&
            definition.appendOnly)
            return tessera::records::CheckChain(c.db);
    }
    return {};
}

base::Status Recover(const std::filesystem::path& path, std::string_view dosName, Recovery& out) {
    namespace fs = std::filesystem;
    out = {};
    std::error_code ec;
    if (!fs::exists(path, ec)) return base::Status::IOError(path.string() + ": no such file");
    // The rows are read from a copy that describes only what is read, so a
    // schema that no longer parses or a cut file still gives up its records.
    std::unique_ptr<tessera::salvage::ReadableCopy> copy;
    {
        auto made = tessera::salvage::ReadableCopy::Make(
            path, path.string() + ".read",
            {{"meta", "meta", {"name", "value"}},
             {"records", "records", {"pos INTEGER PRIMARY KEY", "data"}},
             {"sqlite_sequence", "sequence", {"name", "seq"}}});
        if (made) copy = std::move(*made);
        else out.unreadable = made.status().message();
    }
    sqlite3* damaged = copy ? copy->db() : nullptr;
    if (copy && !copy->has("records")) out.unreadable = "its records table cannot be found";

    // The description the file was made with; the registered one when the
    // file's own cannot be read any more.
    FileDefinition definition;
    std::string value;
    int rc = SQLITE_OK;
    bool own = copy && copy->has("meta") &&
               QueryText(damaged, "SELECT value FROM meta WHERE name = 'keys'", value, rc) &&
               ParseKeys(value, definition).ok();
    if (!own) {
        const FileDefinition* registered = FindDefinition(dosName);
        if (!registered)
            return base::Status::InvalidArgument(path.string() + ": its key description cannot be read and no definition file "
                                                   "describes " + std::string(dosName));
        definition = *registered;
    }
    unsigned maximumLength = 0;
    int64_t lastPosition = 0;
    if (copy && copy->has("meta") && QueryText(damaged, "SELECT value FROM meta WHERE name = 'length'", value, rc))
        maximumLength = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    if (out.unreadable.empty()) {
        if (QueryText(damaged, "SELECT count(*) FROM records", value, rc)) out.counted = std::stoll(value);
        if (copy->has("sequence") &&
            QueryText(damaged, "SELECT seq FROM sequence WHERE name = 'records'", value, rc))
            lastPosition = std::strtoll(value.c_str(), nullptr, 10);
    }

    fs::path fresh = path;
    fresh += ".fresh";
    fs::remove(fresh, ec);
    // The length is only recorded in the file; a file that lost it gets the
    // longest record copied, written once the copy is done.
    std::string built = BuildEmpty(fresh, definition, maximumLength ? maximumLength : 1);
    if (!built.empty()) return base::Status::IOError(fresh.string() + ": cannot create: " + built);
    auto drop = [&](base::Status s) {
        fs::remove(fresh, ec);
        return s;
    };
    Database target;
    target.definition = definition;
    if (tessera::sqlite::Open(fresh, SQLITE_OPEN_READWRITE, &target.db) != SQLITE_OK) {
        CloseDatabase(target);
        return drop(base::Status::IOError(fresh.string() + ": cannot open"));
    }
    std::string cols = "data";
    size_t columns = 1;
    for (size_t k = 0; k < definition.keys.size(); ++k)
        for (size_t s = 0; s < definition.keys[k].segments.size(); ++s, ++columns) cols += ", " + Column(k, s);
    sqlite3_stmt* insert = nullptr;
    std::string sql = "INSERT INTO records (" + cols + ", pos) VALUES (" + Parameters('?', 1, columns + 1) + ")";
    std::string failure;
    if (tessera::sqlite::Exec(target.db, "BEGIN") != SQLITE_OK ||
        tessera::sqlite::Prepare(target.db, sql, &insert) != SQLITE_OK)
        failure = tessera::sqlite::ErrorText(target.db, sqlite3_errcode(target.db));
    unsigned minimum = MinimumLength(definition);
    unsigned longest = 0;
    if (failure.empty() && out.unreadable.empty()) {
        std::string readFailure;
        out.unreadableAt = tessera::salvage::Walk(
            damaged, "records", "data", lastPosition,
            [&](sqlite3_stmt* scan) {
                int64_t position = sqlite3_column_int64(scan, 0);
                const void* data = sqlite3_column_blob(scan, 1);
                int length = sqlite3_column_bytes(scan, 1);
                if (position < 1 || !data || length <= 0 || static_cast<unsigned>(length) < minimum) {
                    ++out.refused;
                    return true;
                }
                BindRecord(target, insert, data, static_cast<unsigned>(length));
                sqlite3_bind_int64(insert, static_cast<int>(columns + 1), position);
                int written = tessera::sqlite::Step(insert);
                sqlite3_reset(insert);
                sqlite3_clear_bindings(insert);
                if (written == SQLITE_DONE) {
                    ++out.copied;
                    longest = std::max(longest, static_cast<unsigned>(length));
                    lastPosition = std::max(lastPosition, position);
                } else if ((written & 0xff) == SQLITE_CONSTRAINT) {
                    ++out.refused;
                } else {
                    failure = tessera::sqlite::ErrorText(target.db, written);
                    return false;
                }
                return true;
            },
            readFailure);
        if (failure.empty() && !readFailure.empty()) failure = path.string() + ": " + readFailure;
    }
    sqlite3_finalize(insert);
    if (failure.empty()) {
        char* update = sqlite3_mprintf(
            "UPDATE sqlite_sequence SET seq = max(seq, %lld) WHERE name = 'records';"
            "INSERT INTO sqlite_sequence (name, seq) SELECT 'records', %lld "
            "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'records');"
            "UPDATE meta SET value = '%u' WHERE name = 'length' AND %u = 0;",
            static_cast<long long>(lastPosition), static_cast<long long>(lastPosition), longest, maximumLength);
        if (tessera::sqlite::Exec(target.db, update) != SQLITE_OK ||
            tessera::sqlite::Exec(target.db, "COMMIT") != SQLITE_OK)
            failure = sqlite3_errmsg(target.db);
        sqlite3_free(update);
    }
    CloseDatabase(target);
    copy.reset();
    if (!failure.empty()) return drop(base::Status::IOError(fresh.string() + ": " + failure));

    // The damaged file moves aside with its journal; only then does the
    // fresh one take the name.
    auto kept = tessera::salvage::KeepAside(path);
    if (!kept) return drop(kept.status());
    fs::rename(fresh, path, ec);
    if (ec) return base::Status::IOError(fresh.string() + ": cannot take the name " + path.string() + ": " + ec.message());
    SyncDirectory(path.parent_path());
    out.keptAs = *kept;
    return base::Status::Ok();
}

}  // namespace tessera::records

// ---- copying between a SQLite file and the shared store --------------------------------

namespace tessera::records::detail {

base::Status ReadSqliteFile(const std::filesystem::path& path, SqliteFile& out,
                            const std::function<base::Status(int64_t, std::string_view)>& row) {
    out = {};
    if (!HasDatabaseHeader(path)) return base::Status::NotFound(path.string() + ": not a record file");
    Connection c;
    int rc = tessera::sqlite::Open(path, SQLITE_OPEN_READONLY, &c.db);
    if (rc != SQLITE_OK) return base::Status::IOError(path.string() + ": cannot open: " + sqlite3_errstr(rc));
    sqlite3_busy_timeout(c.db, 5000);
    std::string value;
    if (!QueryText(c.db, "PRAGMA application_id", value, rc) || value != std::to_string(kApplicationId))
        return base::Status::NotFound(path.string() + ": not a record file");
    if (!QueryText(c.db, "SELECT value FROM meta WHERE name = 'keys'", value, rc))
        return base::Status::Corruption(path.string() + ": its key description cannot be read");
    base::Status parsed = ParseKeys(value, out.definition);
    if (!parsed.ok()) return base::Status::Corruption(path.string() + ": " + parsed.message());
    if (QueryText(c.db, "SELECT value FROM meta WHERE name = 'length'", value, rc))
        out.length = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    if (QueryText(c.db, "SELECT seq FROM sqlite_sequence WHERE name = 'records'", value, rc))
        out.lastPosition = std::strtoll(value.c_str(), nullptr, 10);
    sqlite3_stmt* scan = nullptr;
    rc = tessera::sqlite::Prepare(c.db, "SELECT pos, data FROM records ORDER BY pos", &scan);
    if (rc != SQLITE_OK) return base::Status::IOError(path.string() + ": " + tessera::sqlite::ErrorText(c.db, rc));
    base::Status status;
    while (status.ok() && (rc = tessera::sqlite::Step(scan)) == SQLITE_ROW) {
        int64_t position = sqlite3_column_int64(scan, 0);
        const char* data = static_cast<const char*>(sqlite3_column_blob(scan, 1));
        out.lastPosition = std::max(out.lastPosition, position);
        ++out.records;
        status = row(position, {data ? data : "", static_cast<size_t>(sqlite3_column_bytes(scan, 1))});
    }
    sqlite3_finalize(scan);
    if (!status.ok()) return status;
    if (rc != SQLITE_DONE) return base::Status::IOError(path.string() + ": " + tessera::sqlite::ErrorText(c.db, rc));
    return base::Status::Ok();
}

base::Status WriteSqliteFile(const std::filesystem::path& path, const SqliteFile& file,
                             const std::function<bool(int64_t&, std::string&)>& next) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return base::Status::Exists(path.string() + ": exists already");
    std::filesystem::path fresh = path;
    fresh += ".fresh";
    std::filesystem::remove(fresh, ec);
    std::string built = BuildEmpty(fresh, file.definition, file.length ? file.length : 1);
    if (!built.empty()) return base::Status::IOError(fresh.string() + ": cannot create: " + built);
    Database target;
    target.definition = file.definition;
    std::string failure;
    if (tessera::sqlite::Open(fresh, SQLITE_OPEN_READWRITE, &target.db) != SQLITE_OK) failure = "cannot open";
    std::string cols = "data";
    size_t columns = 1;
    for (size_t k = 0; k < file.definition.keys.size(); ++k)
        for (size_t s = 0; s < file.definition.keys[k].segments.size(); ++s, ++columns) cols += ", " + Column(k, s);
    sqlite3_stmt* insert = nullptr;
    if (failure.empty() &&
        (tessera::sqlite::Exec(target.db, "BEGIN") != SQLITE_OK ||
         tessera::sqlite::Prepare(target.db,
                                  "INSERT INTO records (" + cols + ", pos) VALUES (" + Parameters('?', 1, columns + 1) + ")",
                                  &insert) != SQLITE_OK))
        failure = sqlite3_errmsg(target.db);
    int64_t position = 0;
    std::string data;
    unsigned minimum = MinimumLength(file.definition);
    while (failure.empty() && next(position, data)) {
        if (data.size() < minimum || data.empty()) {
            failure = "the record at position " + std::to_string(position) + " is shorter than its keys";
            break;
        }
        BindRecord(target, insert, data.data(), static_cast<unsigned>(data.size()));
        sqlite3_bind_int64(insert, static_cast<int>(columns + 1), position);
        int rc = tessera::sqlite::Step(insert);
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        if (rc != SQLITE_DONE) failure = tessera::sqlite::ErrorText(target.db, rc);
    }
    sqlite3_finalize(insert);
    if (failure.empty()) {
        // Positions go on from the store's, so none is handed out twice.
        char* sequence = sqlite3_mprintf(
            "DELETE FROM sqlite_sequence WHERE name = 'records';"
            "INSERT INTO sqlite_sequence (name, seq) VALUES ('records', %lld);",
            static_cast<long long>(file.lastPosition));
        if (tessera::sqlite::Exec(target.db, sequence) != SQLITE_OK ||
            tessera::sqlite::Exec(target.db, "COMMIT") != SQLITE_OK)
            failure = sqlite3_errmsg(target.db);
        sqlite3_free(sequence);
    }
    CloseDatabase(target);
    if (failure.empty()) {
        std::filesystem::rename(fresh, path, ec);
        if (ec) failure = "cannot take the name " + path.string() + ": " + ec.message();
        else SyncDirectory(path.parent_path());
    }
    if (!failure.empty()) {
        std::filesystem::remove(fresh, ec);
        return base::Status::IOError(path.string() + ": " + failure);
    }
    return base::Status::Ok();
}

}  // namespace tessera::records::detail
