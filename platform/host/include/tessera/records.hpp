// The host's record files: key descriptions and their life outside the C
// operations of host/host.h (HostRecordOpen ... HostRecordDelete).
//
// A record file is one SQLite database.  A file that does not exist yet is
// created at its first HostRecordOpen from the key description registered
// for its name; a file that exists carries its own description and opens
// without one.  See platform/host/RECORDS.md for the storage layout.
//
// Key lines of a module definition file (.MDF):
//
//   Record key: <file> <key> <type> <offset> <length> [UNIQUE | DUPLICATES]
//
//   file     the record file's DOS name as the module opens it (TALVOART.DAT;
//            any case).  A name without a backslash matches that file in
//            any folder.
//   key      key number, 0 upwards; the keys of a file are numbered without
//            gaps.  Several lines with the same file and key number are the
//            segments of one key, in the order of the lines; the key buffer
//            a caller passes is the segments' bytes one after another.
//   type     INT16, UINT16 (length 2), INT32, UINT32 (length 4): little-
//            endian integers compared by value; TEXT, TEXT-NOCASE: a text
//            ended by a zero byte inside the field (or filling it), compared
//            byte by byte, TEXT-NOCASE without regard to the case of A-Z;
//            BYTES: the field's bytes compared as unsigned bytes.
//   offset   byte offset of the field in the record, decimal.
//   length   width of the field in bytes, decimal, 1 to 255.
//   UNIQUE   an insert or update that would duplicate the key fails;
//            DUPLICATES (the default) allows equal keys, which are then
//            ordered by record position.  All segments of a key agree.
//
//   Record key: TALVOART.DAT 0 INT16 0 2 UNIQUE
//   Record key: TALVOUSR.DAT 0 TEXT-NOCASE 0 30 UNIQUE
//
// Other lines of the definition file are not the record layer's and are
// skipped.  Words are separated by blanks or tabs; labels and words are
// compared without regard to case.
//
// Lifetimes: a HostRecordFile* stays valid until HostRecordClose or
// CloseAll.  All of this runs on the host's thread only.
#pragma once

#include <base/status.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::pg {
class Connection;
}

namespace tessera::records {

enum class KeyType { Int16, UInt16, Int32, UInt32, Text, TextNoCase, Bytes };

struct KeySegment {
    KeyType type = KeyType::Bytes;
    unsigned offset = 0;
    unsigned length = 0;
};

struct Key {
    std::vector<KeySegment> segments;
    bool unique = false;
};

// keys[n] is key number n.
struct FileDefinition {
    std::vector<Key> keys;
    // Records are only ever added: the database itself refuses every update
    // and delete, and each record is chained to the one before it by a
    // digest that `tessera check` follows ("Record file: NAME APPEND-ONLY").
    bool appendOnly = false;
    // Its commits are not each forced to the disk ("Record file: NAME
    // DEFERRED-SYNC"): they reach it with the journal's next checkpoint.  A
    // power failure may take the last ones back, never damage the file; for
    // records nobody is told were kept (who has seen what).  Read from the
    // definition at each open, not stored in the file.
    bool deferredSync = false;
};

// Failures come back as a base::Status whose message names the file (and
// line) at fault: InvalidArgument for a description that cannot be used,
// IOError for a file that cannot be read or written.

// Registers (or replaces) the description used to create `fileName` when it
// does not exist.  Refused when the keys are malformed (no keys, a bad
// width for the type, segments that disagree on UNIQUE).  Whether the keys
// fit the record length is checked at open, where the length is known.
base::Status DefineFile(std::string_view fileName, FileDefinition definition);

// Reads every "Record key:" line of a module definition file and registers
// the files it names.  Nothing is registered when any key line is bad.
base::Status LoadDefinitions(const std::filesystem::path& mdf);

// The registered description for a file name as a module opens it, or null.
const FileDefinition* FindDefinition(std::string_view fileName);

// Drops every registered description (open files keep theirs).
void ForgetDefinitions();

// Closes every open record file; their handles become invalid.
void CloseAll();

// Where the host enters a module for one event: while the outermost scope
// lives, the reads of each record file share one read transaction, so a walk
// pays the database's locking once, not once per record.  A write ends the
// transaction and commits by itself (durably) before it returns, and the
// next read starts a new one, so every caller's reads see every write made
// before them.  The scope ends before the host waits for anything; an inner
// scope (a module's call that enters a module again) changes nothing.
class EventScope {
public:
    EventScope();
    ~EventScope();
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    bool outer_;
};

// A board whose record files live in its shared PostgreSQL store
// (RecordStore=): from now on every record file opened is a table of the
// database at `address` (a postgresql:// address without its password),
// with the same semantics as a file on SQLite.  An empty address goes back
// to SQLite files.  Pre: no record file is open; called before the modules
// start.  The connection is made at the first open, and made again by any
// operation that finds it gone.
void UseSharedStore(const std::string& address, const std::string& password);
bool UsingSharedStore();
// False while the shared store cannot be reached: the last operation that
// tried failed, and the next one tries again.  Always true on SQLite.
bool SharedStoreReachable();
// For the operator's `who`: one line saying whether the shared store
// answers now (asked with a statement of its own, which also reconnects
// a lost connection); empty on SQLite.
std::string SharedStoreStatus();

// `tessera check` on a board in the shared store: each record file in the
// catalogue, whether its table has the columns its description makes, and
// its record count.  An empty list with `failure` set when the catalogue
// cannot be read.
struct SharedFileCheck {
    std::string name;
    std::string problem;  // empty when it passes
    uint64_t records = 0;
};
std::vector<SharedFileCheck> CheckSharedFiles(pg::Connection& connection, std::string* failure);

// The text form of a description, one "<key> <type> <offset> <length>
// UNIQUE|DUPLICATES" line per segment (the key line without its label and
// file name), then "append-only" for such a file; a database stores its
// description in this form.
std::string FormatKeys(const FileDefinition& definition);
base::Status ParseKeys(std::string_view text, FileDefinition& definition);

// Checks that every key field lies inside a record of `maximumLength`
// bytes; the message names the key that does not.
base::Status CheckFits(const FileDefinition& definition, unsigned maximumLength);

// The end of the last key field: no record shorter than this is stored.
unsigned MinimumLength(const FileDefinition& definition);

// The operator's tools (tessera check, tessera recover).  Both work on the
// file at `path` without opening it for the modules, and never fatally.

// The full check of a database file (a record file when `recordFile`, else
// any of the host's stores): empty when it passes, else what is wrong.
// `records` gets the record count of a record file that passes.
std::string CheckDatabase(const std::filesystem::path& path, bool recordFile, uint64_t* records = nullptr);

struct Recovery {
    uint64_t copied = 0;          // records in the fresh file
    int64_t counted = -1;         // records the damaged file said it held; -1 unknown
    uint64_t unreadableAt = 0;    // places where reading stopped and skipped on
    uint64_t refused = 0;         // records too short for their keys, or repeating a unique key
    std::filesystem::path keptAs; // the damaged file, beside the fresh one
    std::string unreadable;       // why nothing could be read: the fresh file is empty
};

// Copies every record that can still be read from the record file at
// `path` into a fresh file, which then takes its name; the damaged file is
// kept beside it (NAME.BAD, or .BA1 to .BA9 when that is taken).  Records
// keep their positions; keys are taken again from the record bytes.  The
// key description comes from the file, or else from the definition
// registered for `dosName`.  A file with nothing readable (empty, no
// database header, a schema table that cannot be read) is made afresh,
// empty, from the registered definition.  Pre: no process has the file
// open.
base::Status Recover(const std::filesystem::path& path, std::string_view dosName, Recovery& out);

}  // namespace tessera::records
