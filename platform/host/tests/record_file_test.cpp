// The record layer through the host operations, on real databases in a
// temporary host directory.
#include <host/host.h>
#include <pg/pg_server.hpp>
#include <tessera/core.hpp>
#include <tessera/postgres.hpp>
#include <tessera/records.hpp>
#include <tessera/shared_store.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <set>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tessera::records;

namespace {

// The fixture's records: Number (INT16, key 0, unique) at 0, Name
// (TEXT-NOCASE, key 1, duplicates) at 2..11, then a zero-terminated body.
constexpr unsigned kLength = 40;
// Two bytes of Number and ten of Name: the body starts at offset 12. With a record length of 40
// that leaves 27 characters of body and its zero.
constexpr unsigned kFixed = 12;

// A record as the tests write it down. Bytes turns it into the stored layout; NumberOf and BodyOf
// take the two ends out again, and Name is checked through key 1 instead.
struct Rec {
    int16_t number;
    std::string name;
    std::string body;
};

// Lays the record out in a zeroed buffer of 40 bytes. A name of ten characters fills its field
// with no zero after it; a body is cut at 27 characters (40 - 12 - 1), so that the last byte stays
// zero and BodyOf finds an end.
std::vector<uint8_t> Bytes(const Rec& r) {
    std::vector<uint8_t> b(kLength, 0);
    std::memcpy(b.data(), &r.number, 2);
    std::memcpy(b.data() + 2, r.name.data(), std::min<size_t>(r.name.size(), 10));
    std::memcpy(b.data() + kFixed, r.body.data(), std::min<size_t>(r.body.size(), kLength - kFixed - 1));
    return b;
}

// The length of a variable-length record, its closing zero included: the body "seven" gives 12 + 5
// + 1 = 18. It goes by the whole body, not by what Bytes kept of it, so a body of more than 27
// characters gives a length above 40.
unsigned VarLength(const Rec& r) { return kFixed + static_cast<unsigned>(r.body.size()) + 1; }

// Copies the number out instead of casting the pointer, since a record buffer comes as void* and
// promises no alignment for an int16_t.
int16_t NumberOf(const void* record) {
    int16_t n;
    std::memcpy(&n, record, 2);
    return n;
}

// Reads up to the first zero byte, so the record must hold one at or after offset 12. Bytes leaves
// one in place, and the variable lengths the tests store count it in.
std::string BodyOf(const void* record) { return reinterpret_cast<const char*>(record) + kFixed; }

// The record files' tables in a fresh database of the test's PostgreSQL
// server; empty with the reason when there is none.
std::string SharedStoreForTest(std::string& address, std::string& password) {
    // An empty return means success and anything else is the reason to skip, so each way out that
    // fails must give some text.
    std::string why;
    auto* server = tessera::testing::PgServer::Shared(&why);
    // Shared may give no reason of its own. The fixed text keeps that case from looking like
    // success to the caller.
    if (!server) return why.empty() ? "no PostgreSQL server" : why;
    address = server->NewDatabase();
    password = server->password();
    auto c = tessera::pg::Connection::Connect(address, password);
    if (!c) return c.status().message();
    // Makes the tables of this one part and leaves the other parts' out: the database is new, and
    // these tests need no more than the record files.
    for (auto& part : tessera::shared::Parts())
        if (part.name == "record files") {
            auto made = part.create(*c);
            if (!made.ok()) return made.message();
            return "";
        }
    // Not an empty string, so that a build without the part skips the tests instead of running
    // them on a database with no tables.
    return "no record files part registered";
}
// The system's own VFS, made the default under another name, counting the
// syncs each file is given, and on which thread: what reaches the disk, and
// who waits for it, is seen, not what a setting says.
class SyncCounter {
public:
    // The whole VFS is copied, so whatever is not replaced here stays the system's own, the file
    // structure's size among it: the memory SQLite hands to Open is then large enough for what the
    // real xOpen writes there. The default has to be looked up before the copy is registered, for
    // afterwards the lookup would return the copy.
    SyncCounter() {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "sync-counter";
        vfs_.pAppData = this;
        vfs_.xOpen = Open;
        sqlite3_vfs_register(&vfs_, 1);
        Me() = this;
    }
    ~SyncCounter() {
        CloseAll();  // what it opened closes through it
        // The system's VFS is made the default again before the copy goes. Taking away a default
        // VFS leaves SQLite to choose another one itself.
        sqlite3_vfs_register(base_, 1);
        sqlite3_vfs_unregister(&vfs_);
        // Cleared last, since the closes made by CloseAll above still come through Close, which
        // finds the counter by Me().
        Me() = nullptr;
    }
    // Syncs of files whose name ends with `suffix` (e.g. "TEST.DAT-wal"),
    // made by this thread or by others.
    int Of(const std::string& suffix, bool here = true) {
        // Matches the end of the name, which tells a database from its journal: "SEEN.DAT" counts
        // syncs of ".../SEEN.DAT" but not of ".../SEEN.DAT-wal". With `here` true it sums the
        // syncs made on the thread that built the counter, with false those made on other threads.
        std::lock_guard lock(mutex_);
        int n = 0;
        for (auto& [key, count] : counts_)
            if (key.second == here && key.first.size() >= suffix.size() &&
                key.first.compare(key.first.size() - suffix.size(), suffix.size(), suffix) == 0)
                n += count;
        return n;
    }
    // Until another thread has synced such a file; false after 20 s.
    bool AwaitElsewhere(const std::string& suffix) {
        // The condition is looked at before the first wait, so a sync counted before the call is
        // found at once. Counts are added under the same mutex and the notification follows, so
        // none is missed between the look and the wait.
        std::unique_lock lock(mutex_);
        return synced_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (auto& [key, count] : counts_)
                if (!key.second && key.first.size() >= suffix.size() &&
                    key.first.compare(key.first.size() - suffix.size(), suffix.size(), suffix) == 0)
                    return true;
            return false;
        });
    }

private:
    // SQLite hands a file method the file and nothing else, unlike xOpen, which gets the VFS and
    // its pAppData. Sync and Close therefore reach the counter through this one pointer, and two
    // counters must not live at the same time.
    static SyncCounter*& Me() {
        static SyncCounter* me = nullptr;
        return me;
    }
    // Lets the system's xOpen do the work, with its own VFS as the argument, then swaps the method
    // table of the opened file for a copy whose xSync and xClose come here.
    static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        auto* me = static_cast<SyncCounter*>(vfs->pAppData);
        int rc = me->base_->xOpen(me->base_, name, file, flags, outFlags);
        // A file without a method table has nothing to patch, and SQLite does not call xClose on
        // it. Left out of files_, it cannot leave a stale entry behind.
        if (rc != SQLITE_OK || !file->pMethods) return rc;
        std::lock_guard lock(me->mutex_);
        // One patched copy for each method table the system's VFS uses, not for each file: files
        // that share a table share the copy. The copies sit behind unique_ptr, so their addresses
        // hold while the map grows.
        auto& methods = me->methods_[file->pMethods];
        if (!methods) {
            methods = std::make_unique<sqlite3_io_methods>(*file->pMethods);
            methods->xSync = Sync;
            methods->xClose = Close;
        }
        // The real table is noted before the pointer is swapped in the next line, since Sync and
        // Close have no other way back to it. SQLite passes a null name for a temporary file,
        // which is counted under an empty name.
        me->files_[file] = {name ? name : "", file->pMethods};
        file->pMethods = methods.get();
        return rc;
    }
    // Counts under the lock but syncs outside it, so that a slow disk on one thread does not hold
    // up opens, closes and counts on another. The real table is copied out first for that reason.
    static int Sync(sqlite3_file* file, int flags) {
        SyncCounter* me = Me();
        const sqlite3_io_methods* methods;
        {
            std::lock_guard lock(me->mutex_);
            auto& entry = me->files_.at(file);
            // The second half of the key is true for the thread that built the counter, which in
            // these tests is the one that writes the records.
            ++me->counts_[{entry.name, std::this_thread::get_id() == me->thread_}];
            methods = entry.methods;
        }
        int rc = methods->xSync(file, flags);
        me->synced_.notify_all();
        return rc;
    }
    // Forgets the file before it is really closed. Once it is closed SQLite may use the same
    // memory for another file, and an erase after that could take the new file's entry away.
    static int Close(sqlite3_file* file) {
        SyncCounter* me = Me();
        const sqlite3_io_methods* methods;
        {
            std::lock_guard lock(me->mutex_);
            methods = me->files_.at(file).methods;
            me->files_.erase(file);
        }
        // The file gets its real table back first, so that the system's xClose finds the structure
        // as its own xOpen left it.
        file->pMethods = methods;
        return methods->xClose(file);
    }
    // What Sync and Close need of an open file: the name to count it under and the system's method
    // table to pass the call on to.
    struct Entry {
        std::string name;
        const sqlite3_io_methods* methods;
    };
    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_{};
    // Taken when the counter is built, so it must be built on the thread whose waiting is to be
    // measured.
    std::thread::id thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable synced_;
    // From the system's method table to its patched copy. Open files point into these copies,
    // which is why the destructor closes the files before the map goes.
    std::map<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>> methods_;
    std::map<sqlite3_file*, Entry> files_;
    // Kept by name, not by open file: Close takes nothing away here, so the syncs made while a
    // file is being closed can still be read afterwards.
    std::map<std::pair<std::string, bool>, int> counts_;
};

// Gives each test a host directory of its own, the file definition for TEST.DAT and, when asked, a
// new PostgreSQL database. Tests that derive from it work on the selected file through the helpers
// below; host settings are process-wide, so TearDown has to put them back.
class RecordTest : public ::testing::Test {
protected:
    explicit RecordTest(bool shared = false) : shared_(shared) {}
    void SetUp() override {
        // The store is tried first: without a server the test is skipped before a directory is
        // made or a handler set. GoogleTest still runs TearDown after a skip here.
        if (shared_) {
            std::string why = SharedStoreForTest(address_, password_);
            if (!why.empty()) GTEST_SKIP() << "PostgreSQL: " << why;
            UseSharedStore(address_, password_);
        }
        // An array and not a pointer to the literal, because mkdtemp writes the name it chose over
        // the six X.
        char pattern[] = "/tmp/record-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        tessera::SetHostDirectory(dir_);
        // A fatal stop becomes an exception that leaves the host call. FatalOf catches it where a
        // test expects one; elsewhere it ends the test as a failure.
        tessera::SetFatalHandler([](const std::string& text) { throw std::runtime_error(text); });
        tessera::SetLogSink([this](std::string_view line) { log_ += std::string(line) + "\n"; });
        ForgetDefinitions();
        // The definition that matches Bytes: key 0 takes bytes 0 and 1 and is unique, key 1 takes
        // the ten bytes from 2 to 11 and allows duplicates. A file made by Open later takes its
        // keys from here.
        FileDefinition d;
        d.keys.push_back({{{KeyType::Int16, 0, 2}}, true});
        d.keys.push_back({{{KeyType::TextNoCase, 2, 10}}, false});
        ASSERT_TRUE(DefineFile("TEST.DAT", d).ok());
    }
    // Closes the files while their store and directory are still there, and removes the directory
    // last. The log sink has to go because it holds a pointer to this fixture, which is gone after
    // the test.
    void TearDown() override {
        CloseAll();
        UseSharedStore("", "");
        ForgetDefinitions();
        tessera::SetFatalHandler(nullptr);
        tessera::SetLogSink(nullptr);
        fs::remove_all(dir_);
    }

    // Opens and selects in one go, since the host operations take no file and work on the selected
    // one. A second Open thus moves the selection to the new handle, and a test that wants the
    // first one back must select it.
    HostRecordFile* Open(const char* name = "TEST.DAT", unsigned length = kLength) {
        HostRecordFile* f = HostRecordOpen(name, length, 0, 0);
        HostRecordSelect(f);
        return f;
    }
    // Inserts the records as variable-length ones, in order.
    void Fill(const std::vector<Rec>& records) {
        // Goes to whichever file is selected. In a new file the records get the positions 1, 2, 3
        // and so on in the order listed, which the scripts count on. A failed assertion here
        // leaves Fill but not the test that called it.
        for (const Rec& r : records) {
            auto b = Bytes(r);
            ASSERT_EQ(HostRecordInsertVar(b.data(), VarLength(r)), 1) << r.number;
        }
    }
    // The number of the current record, read as GetCurrent does.
    int Current(int key) {
        // Reads the record at the current position again and gives -1 when none is there, so
        // fixtures read with it should keep to numbers from 0 up. The key passed is also the one
        // that later steps follow, as the position script shows, so pass the key of the scan in
        // progress.
        std::vector<uint8_t> buf(kLength);
        if (!HostRecordGetAtPosition(buf.data(), HostRecordPosition(), key, 0)) return -1;
        return NumberOf(buf.data());
    }
    // Finds the record through key 0 and leaves it current, which some callers use on purpose, for
    // example to delete it next. 0 means not found; positions start at 1.
    uint32_t PositionOf(int16_t number) {
        if (!HostRecordQuery(&number, 0, HOST_QUERY_EQUAL)) return 0;
        return HostRecordPosition();
    }
    void WriteFile(const std::string& name, const std::string& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the next line opens it.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& name) {
        // A file that does not exist reads as an empty string, which lets the bad-file test
        // compare before and after for a name that has no file.
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The text of the fatal stop the call ends in, or "" when it returns.
    template <typename F>
    std::string FatalOf(F call) {
        // Works through the handler set in SetUp, which throws runtime_error with the fatal text.
        // An exception of another type passes through and fails the test.
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    // Takes the file away, wherever it is kept, as if it had never been made.
    void Discard(const std::string& name) {
        // In SQLite the file is the whole store, and removing one that is not there is no error.
        // Callers close the file first, so that no handle goes on using it.
        if (!shared_) {
            fs::remove(dir_ / name);
            return;
        }
        auto c = tessera::pg::Connection::Connect(address_, password_);
        ASSERT_TRUE(c.ok()) << c.status().message();
        // The row gives the id that names the records' table. No row comes back when the file was
        // never made, as before the first script, and then there is no table to drop.
        auto id = c->Run("DELETE FROM record_files WHERE name = $1 RETURNING id", {name});
        ASSERT_TRUE(id.ok()) << id.status().message();
        if (id->size()) {
            ASSERT_TRUE(c->Exec("DROP TABLE record_file_" + std::to_string(id->number(0, 0))).ok());
        }
    }

    // Set by the constructor, because SetUp already has to know which store to use.
    bool shared_;
    std::string address_, password_;
    fs::path dir_;
    std::string log_;
};

// The tests of the record operations' semantics run on both stores.
class RecordBackend : public RecordTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Turns the parameter into the flag of the base class; a value other than "PostgreSQL" runs on
    // SQLite.
    RecordBackend() : RecordTest(std::string(GetParam()) == "PostgreSQL") {}
};

// The parameter becomes the end of the test's name, as in
// Stores/RecordBackend.OperationScripts/SQLite, so one store can be chosen with a filter. Such
// names may hold letters and digits but no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Stores, RecordBackend, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---- a table of operation scripts over small fixtures -------------------

enum Op { GetEq, GetGe, GetGt, QEq, QGe, QFirst, QLast, Next, Prev, Del, At };

// One operation and what it should lead to. Next and Prev pass no key to the host, for a step
// follows the key of the scan; their `key` is used to read the record back and should be the one
// the scan is on.
struct Step {
    Op op;
    int key;
    int16_t number;    // key 0 operand; for At the position
    const char* name;  // key 1 operand
    // Not looked at for Del, which is judged by whether a record was current.
    int expect;        // Number of the current record afterwards; -1: the operation fails
};

// Each script runs on a file of its own, and its steps depend on one another: a step starts from
// the position the one before it left.
struct Script {
    const char* title;
    std::vector<Rec> records;
    std::vector<Step> steps;
};

// Listed in neither key's order. By key 0 the numbers run 2, 4, 5, 7, 9; by key 1 they run 9
// (Alice), 2 (bob), 4 (BOB), 5 (carol), 7 (gil), where bob comes before BOB because it is at
// position 2 and BOB at 4.
const std::vector<Rec> kGaps = {{7, "gil", "seven"}, {2, "bob", "two"}, {9, "Alice", "nine"},
                                {4, "BOB", "four"}, {5, "carol", "five"}};

// A failed step must leave the position alone, and the steps after it show whether it did. In the
// script on gaps, an equal read of 4 succeeds, one of 3 fails, and Next then gives 5, the record
// after 4. After a deletion the step starts from the place the record had: with 5 gone, Next gives
// 7.
const Script kScripts[] = {
    {"empty file",
     {},
     {{QFirst, 0, 0, "", -1}, {QLast, 1, 0, "", -1}, {GetEq, 0, 1, "", -1}, {GetGe, 0, 0, "", -1},
      {Next, 0, 0, "", -1}, {Prev, 0, 0, "", -1}, {Del, 0, 0, "", -1}}},
    {"one record, stepping past either end keeps the position",
     {{5, "eve", "x"}},
     {{QFirst, 0, 0, "", 5}, {Next, 0, 0, "", -1}, {Prev, 0, 0, "", -1}, {QLast, 0, 0, "", 5},
      {Prev, 0, 0, "", -1}, {Next, 0, 0, "", -1}, {GetEq, 0, 5, "", 5}, {GetGt, 0, 5, "", -1}}},
    {"several with gaps on the unique key",
     kGaps,
     {{GetEq, 0, 4, "", 4}, {GetEq, 0, 3, "", -1}, {Next, 0, 0, "", 5}, {GetGe, 0, 6, "", 7},
      {GetGt, 0, 7, "", 9}, {GetGt, 0, 9, "", -1}, {QGe, 0, 10, "", -1}, {QEq, 0, 2, "", 2},
      {Prev, 0, 0, "", -1}, {Next, 0, 0, "", 4}, {QLast, 0, 0, "", 9}, {Prev, 0, 0, "", 7},
      {GetGe, 0, -100, "", 2}, {QFirst, 0, 0, "", 2}}},
    {"duplicates ordered by position, text compared without case",
     kGaps,
     {{GetEq, 1, 0, "BOB", 2}, {Next, 1, 0, "", 4}, {Next, 1, 0, "", 5}, {Prev, 1, 0, "", 4},
      {Prev, 1, 0, "", 2}, {Prev, 1, 0, "", 9}, {Prev, 1, 0, "", -1}, {QLast, 1, 0, "", 7},
      {QGe, 1, 0, "c", 5}, {QEq, 1, 0, "ca", -1}, {GetGt, 1, 0, "Bob", 5}, {GetEq, 1, 0, "alice", 9}}},
    {"delete of the current record: steps leave the gap",
     kGaps,
     {{GetEq, 0, 5, "", 5}, {Del, 0, 0, "", -1}, {Next, 0, 0, "", 7}, {GetEq, 0, 4, "", 4},
      {Del, 0, 0, "", -1}, {Prev, 0, 0, "", 2}, {GetEq, 1, 0, "bob", 2}, {Del, 1, 0, "", -1},
      {Next, 1, 0, "", 7}, {QFirst, 0, 0, "", 7}, {QLast, 0, 0, "", 9}}},
    {"greater reads one after another, and an equal read repeated",
     kGaps,
     {{GetGe, 0, 2, "", 2}, {GetGt, 0, 2, "", 4}, {GetGt, 0, 4, "", 5}, {GetGt, 0, 6, "", 7}, {GetGt, 0, 7, "", 9},
      {GetGt, 0, 9, "", -1}, {GetGe, 1, 0, "b", 2}, {GetGt, 1, 0, "Bob", 5}, {GetGt, 1, 0, "carol", 7},
      {GetEq, 1, 0, "BOB", 2}, {GetEq, 1, 0, "bob", 2}, {Next, 1, 0, "", 4}, {GetEq, 1, 0, "bob", 2},
      {GetEq, 0, 7, "", 7}, {GetEq, 0, 7, "", 7}, {GetEq, 0, 8, "", -1}, {GetGt, 0, 7, "", 9}}},
    {"a read at a position, then steps and greater reads from there",
     kGaps,  // positions 1..5 in the order listed
     {{At, 1, 2, "", 2}, {Next, 1, 0, "", 4}, {Next, 1, 0, "", 5}, {At, 1, 4, "", 4}, {Prev, 1, 0, "", 2},
      {At, 0, 3, "", 9}, {Next, 0, 0, "", -1}, {Prev, 0, 0, "", 7}, {At, 0, 99, "", -1}, {Next, 0, 0, "", 9},
      {At, 0, 2, "", 2}, {GetGt, 0, 2, "", 4}, {At, 1, 5, "", 5}, {GetGt, 1, 0, "carol", 7}, {At, 0, 4, "", 4},
      {Del, 0, 0, "", -1}, {Next, 0, 0, "", 5}, {At, 0, 4, "", -1}, {Prev, 0, 0, "", 2}}},
    {"a key the file does not have",
     kGaps,
     {{QFirst, 2, 0, "", -1}, {GetEq, -1, 2, "", -1}}},
};

TEST_P(RecordBackend, OperationScripts) {
    for (const Script& s : kScripts) {
        SCOPED_TRACE(s.title);
        // Handles of the script before are closed first, so that Discard does not take a file away
        // from under an open one.
        CloseAll();
        Discard("TEST.DAT");
        HostRecordFile* f = Open();
        Fill(s.records);
        // A position no step has made yet: the scripts start from nothing.
        HostRecordClose(f);
        f = Open();
        ASSERT_EQ(HostRecordCount(), s.records.size());
        int expectedCount = static_cast<int>(s.records.size());
        // The number of the record that should be current, -1 before a step has succeeded. A
        // deletion does not reset it, so in a script a Del that succeeds must be followed by a
        // step that succeeds too.
        int current = -1;
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& st = s.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // Ten bytes, the length of key 1, with zeros behind a shorter name as in the records
            // themselves. For key 0 the host needs the first two.
            std::vector<uint8_t> key(10, 0);
            if (st.key == 1 || st.key == -1) std::memcpy(key.data(), st.name, std::strlen(st.name));
            else std::memcpy(key.data(), &st.number, 2);
            // Filled with a value that a failed get must leave alone; its first byte is looked at
            // below. Query and step operations do not fill a buffer, which is what `reads` keeps
            // apart.
            std::vector<uint8_t> buf(kLength, 0xEE);
            int rc = 0;
            bool reads = false;
            switch (st.op) {
            case GetEq: rc = HostRecordGet(buf.data(), key.data(), st.key, HOST_GET_EQUAL, 0); reads = true; break;
            case GetGe: rc = HostRecordGet(buf.data(), key.data(), st.key, HOST_GET_GREATER_OR_EQUAL, 0); reads = true; break;
            case GetGt: rc = HostRecordGet(buf.data(), key.data(), st.key, HOST_GET_GREATER, 0); reads = true; break;
            case QEq: rc = HostRecordQuery(key.data(), st.key, HOST_QUERY_EQUAL); break;
            case QGe: rc = HostRecordQuery(key.data(), st.key, HOST_QUERY_GREATER_OR_EQUAL); break;
            case QFirst: rc = HostRecordQuery(nullptr, st.key, HOST_QUERY_FIRST); break;
            case QLast: rc = HostRecordQuery(nullptr, st.key, HOST_QUERY_LAST); break;
            case At: rc = HostRecordGetAtPosition(buf.data(), static_cast<uint32_t>(st.number), st.key, 0); reads = true; break;
            case Next: rc = HostRecordQueryStep(HOST_QUERY_NEXT); break;
            case Prev: rc = HostRecordQueryStep(HOST_QUERY_PREVIOUS); break;
            case Del:
                rc = HostRecordDelete();
                // Lowered by what the host reports, so the count is compared with the deletions it
                // says it made.
                if (rc) --expectedCount;
                break;
            }
            if (st.op == Del) {
                // A deleted record cannot be read at its position.
                if (current >= 0) {
                    EXPECT_EQ(rc, 1);
                    EXPECT_EQ(Current(st.key), -1);
                } else {
                    EXPECT_EQ(rc, 0);
                }
                EXPECT_EQ(static_cast<int>(HostRecordCount()), expectedCount);
                continue;
            }
            // For a key the file does not have, the record is read back by key 0, as the read
            // itself would otherwise fail for the key and prove nothing about the position.
            if (st.expect < 0) {
                EXPECT_EQ(rc, 0);
                if (reads) {
                    EXPECT_EQ(buf[0], 0xEE) << "a failed get wrote the buffer";
                }
                // The current record is what it was before the failure.
                EXPECT_EQ(current >= 0 ? Current(st.key < 0 || st.key > 1 ? 0 : st.key) : -1, current);
                continue;
            }
            ASSERT_EQ(rc, 1);
            if (reads) {
                EXPECT_EQ(NumberOf(buf.data()), st.expect);
            }
            // Read back at the position as well as from the buffer: the first shows where the
            // operation left the file, the second what it returned.
            current = Current(st.key);
            EXPECT_EQ(current, st.expect);
        }
    }
}

// Every key type orders by its value, not by its bytes.
TEST_P(RecordBackend, KeyTypesOrderByValue) {
    struct Case {
        KeyType type;
        unsigned length;
        std::vector<std::string> ascending;  // field bytes, in the expected order
    };
    // The value's bytes as they lie in memory. On a little-endian machine 1 is 01 00 and 256 is 00
    // 01, so an order by plain bytes would put 256 before 1; the lists hold such pairs on purpose.
    auto i16 = [](int16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); };
    auto i32 = [](int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
    const Case cases[] = {
        {KeyType::Int16, 2, {i16(-32768), i16(-1), i16(0), i16(1), i16(256), i16(32767)}},
        {KeyType::UInt16, 2, {u16(0), u16(1), u16(255), u16(256), u16(32768), u16(65535)}},
        {KeyType::Int32, 4, {i32(INT32_MIN), i32(-70000), i32(-1), i32(65536), i32(INT32_MAX)}},
        {KeyType::UInt32, 4, {u32(0), u32(255), u32(65536), u32(0x80000000u), u32(0xFFFFFFFFu)}},
        {KeyType::Text, 6, {std::string("", 0), "B", "Ba", "a", "ab", "\x80x"}},
        {KeyType::TextNoCase, 6, {"", "a", "AB", "b", "Bz", "c"}},
        {KeyType::Bytes, 3, {std::string("\0\0\0", 3), std::string("\0\0\1", 3), std::string("\1\xff\0", 3),
                             std::string("\x7f\0\0", 3), std::string("\x80\0\0", 3)}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "ORDER" + std::to_string(n++) + ".DAT";
        SCOPED_TRACE(name);
        FileDefinition d;
        // The key starts at offset 1, which leaves byte 0 free for the value's rank in the list.
        // The key is unique, so a type that took two listed values for the same would refuse the
        // second insert.
        d.keys.push_back({{{c.type, 1, c.length}}, true});
        ASSERT_TRUE(DefineFile(name, d).ok());
        HostRecordFile* f = Open(name.c_str(), 16);
        // Inserted in reverse, so that position order is not key order.
        for (size_t i = c.ascending.size(); i-- > 0;) {
            std::vector<uint8_t> rec(16, 0);
            rec[0] = static_cast<uint8_t>(i);
            std::memcpy(rec.data() + 1, c.ascending[i].data(), c.ascending[i].size());
            ASSERT_EQ(HostRecordInsert(rec.data()), 1) << i;
        }
        std::vector<int> seen, expected;
        // Each step moves the position without reading, so the record is then read into the file's
        // own buffer, which is what a null buffer means.
        for (int ok = HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST); ok; ok = HostRecordQueryStep(HOST_QUERY_NEXT)) {
            ASSERT_EQ(HostRecordGetAtPosition(nullptr, HostRecordPosition(), 0, 0), 1);
            seen.push_back(static_cast<uint8_t*>(f->recordBuffer)[0]);
            // Grows with `seen`, so this comparison checks the order and not the number of
            // records. A record the walk left out is found missing by nothing here; the equal
            // reads below show that each value is stored.
            expected.push_back(static_cast<int>(expected.size()));
        }
        EXPECT_EQ(seen, expected);
        // Each value is found again by an equal read of its own bytes.
        for (size_t i = 0; i < c.ascending.size(); ++i) {
            std::vector<uint8_t> key(c.length, 0), buf(16);
            std::memcpy(key.data(), c.ascending[i].data(), c.ascending[i].size());
            ASSERT_EQ(HostRecordGet(buf.data(), key.data(), 0, HOST_GET_EQUAL, 0), 1) << i;
            EXPECT_EQ(buf[0], i);
        }
    }
}

TEST_P(RecordBackend, DuplicateOfUniqueKeyIsRefusedAndWritesNothing) {
    Open();
    Fill(kGaps);
    // Leaves 7 as the current record, so that a refused insert which moved the position would be
    // noticed.
    uint32_t at = PositionOf(7);
    auto dup = Bytes({4, "zed", "impostor"});
    EXPECT_EQ(HostRecordInsertVar(dup.data(), VarLength({4, "zed", "impostor"})), 0);
    EXPECT_EQ(HostRecordCount(), kGaps.size());
    EXPECT_EQ(HostRecordPosition(), at) << "a refused insert moved the position";
    // An update onto another record's unique key is refused the same way.
    ASSERT_EQ(HostRecordGetAtPosition(nullptr, at, 0, 0), 1);
    // The current record is 7, and this would renumber it to 2, which another record holds. The
    // reads below show that 7 kept its number and its body.
    auto clash = Bytes({2, "gil", "clash"});
    EXPECT_EQ(HostRecordUpdate(clash.data()), 0);
    std::vector<uint8_t> buf(kLength);
    int16_t four = 4, seven = 7;
    ASSERT_EQ(HostRecordGet(buf.data(), &four, 0, HOST_GET_EQUAL, 0), 1);
    EXPECT_EQ(BodyOf(buf.data()), "four");
    ASSERT_EQ(HostRecordGet(buf.data(), &seven, 0, HOST_GET_EQUAL, 0), 1);
    EXPECT_EQ(BodyOf(buf.data()), "seven");
    // Duplicates of a key that allows them are kept.
    auto twin = Bytes({12, "gil", "twin"});
    EXPECT_EQ(HostRecordInsertVar(twin.data(), VarLength({12, "gil", "twin"})), 1);
    EXPECT_EQ(HostRecordCount(), kGaps.size() + 1);
}

TEST_P(RecordBackend, PositionsSurviveUpdatesAndOtherDeletes) {
    HostRecordFile* f = Open();
    Fill(kGaps);
    // PositionOf moves the current record each time, so all three positions are collected before
    // the test begins to depend on where it stands.
    uint32_t p7 = PositionOf(7), p4 = PositionOf(4), p9 = PositionOf(9);
    ASSERT_NE(p7, 0u);
    // Longer and shorter bodies, and a changed key: the position stays.
    ASSERT_EQ(HostRecordGetAtPosition(nullptr, p7, 0, 0), 1);
    Rec longer{7, "gil", "seven, and much longer"};
    auto b = Bytes(longer);
    ASSERT_EQ(HostRecordUpdateVar(b.data(), VarLength(longer)), 1);
    // Moves the record in key 0 from 7 to 8. Its neighbours there are now 5 and 9, and the step
    // forward must come to 9.
    Rec renumbered{8, "gil", "eight"};
    b = Bytes(renumbered);
    ASSERT_EQ(HostRecordUpdateVar(b.data(), VarLength(renumbered)), 1);
    EXPECT_EQ(HostRecordPosition(), p7);
    // The next step follows the record's new key.
    ASSERT_EQ(HostRecordQueryStep(HOST_QUERY_NEXT), 1);
    EXPECT_EQ(Current(0), 9);
    ASSERT_EQ(HostRecordQueryStep(HOST_QUERY_PREVIOUS), 1);
    EXPECT_EQ(Current(0), 8);
    // Another record's deletion leaves the rest where they were.
    ASSERT_EQ(HostRecordGetAtPosition(nullptr, p4, 0, 0), 1);
    ASSERT_EQ(HostRecordDelete(), 1);
    EXPECT_EQ(HostRecordGetAtPosition(nullptr, p4, 0, 0), 0) << "read at a deleted record's position";
    EXPECT_EQ(HostRecordSeekPosition(nullptr, p4, 0, 0), 0);
    ASSERT_EQ(HostRecordGetAtPosition(nullptr, p7, 0, 0), 1);
    EXPECT_EQ(NumberOf(f->recordBuffer), 8);
    EXPECT_EQ(BodyOf(f->recordBuffer), "eight");
    EXPECT_EQ(f->lastLength, VarLength(renumbered));
    // Positions are never handed out again, not even the last one's.
    ASSERT_EQ(HostRecordGetAtPosition(nullptr, p9, 0, 0), 1);
    ASSERT_EQ(HostRecordDelete(), 1);
    // The number 9 is free again after the deletion, and the new record with it must get a
    // position that neither deleted record had.
    Fill({{9, "again", "new nine"}});
    uint32_t fresh = HostRecordPosition();
    EXPECT_NE(fresh, p9);
    EXPECT_NE(fresh, p4);
    EXPECT_EQ(PositionOf(9), fresh);

    // The wait pattern: keep the position, let something else move it,
    // seek back on the scan's key and go on with the scan.
    ASSERT_EQ(HostRecordQuery(nullptr, 1, HOST_QUERY_FIRST), 1);  // again (9)
    ASSERT_EQ(HostRecordQueryStep(HOST_QUERY_NEXT), 1);           // bob (2)
    uint32_t kept = HostRecordPosition();
    int keptNumber = Current(1);
    ASSERT_EQ(HostRecordQuery(nullptr, 0, HOST_QUERY_LAST), 1);
    ASSERT_EQ(HostRecordSeekPosition(nullptr, kept, 1, 0), 1);
    EXPECT_EQ(NumberOf(f->recordBuffer), keptNumber);
    // Goes on by key 1, the key given to the seek: from bob to carol (5) and gil (8), and there it
    // ends. By key 0 the walk from 2 would go on past 5 and 8 to 9, so the list {5, 8} tells the
    // two apart.
    ASSERT_EQ(HostRecordQueryStep(HOST_QUERY_NEXT), 1);
    std::vector<int> rest{Current(1)};
    while (HostRecordQueryStep(HOST_QUERY_NEXT)) rest.push_back(Current(1));
    // Key 1 order of what is left: again(9), bob(2), carol(5), gil(8).
    EXPECT_EQ(keptNumber, 2);
    EXPECT_EQ(rest, (std::vector<int>{5, 8}));
}

// Two callers of one file inside an event: reads share one transaction,
// a write in between commits before it returns (another connection sees it
// at once) and the next read sees it; a write from outside the process is
// not seen by the event's later reads (they share one snapshot) but from the
// next event on, since no read stays open past its scope.
TEST_F(RecordTest, AnEventReadsInOneTransactionAndAWriteCommitsAtOnce) {
    HostRecordFile* first = Open();
    Fill({{1, "ann", "one"}, {3, "cid", "three"}});
    // A second handle on the same file in this process, standing for another caller inside the
    // same event.
    HostRecordFile* second = Open();
    sqlite3* outside = nullptr;
    // A connection of its own, past the record layer, so it sees what is committed and nothing
    // else. The busy timeout lets it wait up to 5 seconds for a lock instead of failing at once.
    ASSERT_EQ(sqlite3_open((dir_ / "TEST.DAT").c_str(), &outside), SQLITE_OK);
    sqlite3_busy_timeout(outside, 5000);
    // The statement is finalized on each call. Left open it would hold its read snapshot, and a
    // later count could miss what was committed since.
    auto countOutside = [&] {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(outside, "SELECT count(*) FROM records", -1, &s, nullptr);
        sqlite3_step(s);
        int n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        return n;
    };
    std::vector<uint8_t> buf(kLength);
    int16_t key = 0;
    {
        EventScope event;
        HostRecordSelect(first);
        ASSERT_EQ(HostRecordGet(buf.data(), &key, 0, HOST_GET_GREATER, 0), 1);
        EXPECT_EQ(NumberOf(buf.data()), 1);
        HostRecordSelect(second);
        Fill({{2, "bo", "two"}});
        EXPECT_EQ(countOutside(), 3) << "the write waited for the event's end";
        HostRecordSelect(first);
        // Greater than 1 must give 2, which the second handle has just written. A read from the
        // snapshot opened before that write would give 3.
        key = 1;
        ASSERT_EQ(HostRecordGet(buf.data(), &key, 0, HOST_GET_GREATER, 0), 1);
        EXPECT_EQ(NumberOf(buf.data()), 2) << "the read after the write did not see it";
        // A nested scope (a module entered again) ends nothing.
        { EventScope inner; }
        // The data is 0400 and 76 zeros in hex: 2 + 38 = 40 bytes, the record length, with the
        // number 4 in little-endian order. The key columns hold the keys apart from the data, so
        // an insert made by hand has to fill them to match.
        std::string four = "INSERT INTO records (data, k0_0, k1_0) VALUES (x'0400" + std::string(76, '0') + "', 4, '')";
        ASSERT_EQ(sqlite3_exec(outside, four.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // The largest number this event's snapshot holds is 3, so the read finds nothing although
        // 4 is committed.
        key = 3;
        EXPECT_EQ(HostRecordGet(buf.data(), &key, 0, HOST_GET_GREATER, 0), 0)
            << "the event's reads are not one snapshot";
    }
    {
        EventScope event;
        HostRecordSelect(first);
        key = 3;
        ASSERT_EQ(HostRecordGet(buf.data(), &key, 0, HOST_GET_GREATER, 0), 1);
        EXPECT_EQ(NumberOf(buf.data()), 4) << "the next event still read the old snapshot";
    }
    sqlite3_close(outside);
}

TEST_P(RecordBackend, VariableLengthRecordsKeepTheirLength) {
    HostRecordFile* f = Open();
    struct Case {
        Rec rec;
        unsigned length;  // 0: a fixed-length insert
        bool accepted;
    };
    // The lengths that matter: 13 is an empty body with its zero, 23 is ten characters and a zero,
    // 41 is one more than the file's records may have, and 11 ends one byte before the name key
    // does. Of the six records, 1, 2, 3 and 6 are taken.
    const Case cases[] = {
        {{1, "a", ""}, kFixed + 1, true},
        {{2, "b", "0123456789"}, kFixed + 11, true},
        {{3, "c", "fixed"}, 0, true},
        {{4, "d", "too long"}, kLength + 1, false},
        {{5, "e", ""}, kFixed - 1, false},  // cuts the name key: not storable
        {{6, "f", ""}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rec.number);
        auto b = Bytes(c.rec);
        int rc = c.length ? HostRecordInsertVar(b.data(), c.length) : HostRecordInsert(b.data());
        EXPECT_EQ(rc, c.accepted ? 1 : 0);
    }
    EXPECT_EQ(HostRecordCount(), 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rec.number);
        std::vector<uint8_t> buf(kLength, 0xEE);
        int found = HostRecordGet(buf.data(), &c.rec.number, 0, HOST_GET_EQUAL, 0);
        ASSERT_EQ(found, c.accepted ? 1 : 0);
        if (!found) continue;
        // A fixed-length insert stores all 40 bytes, however short its body.
        unsigned want = c.length ? c.length : kLength;
        EXPECT_EQ(f->lastLength, want);
        auto stored = Bytes(c.rec);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + want),
                  std::vector<uint8_t>(stored.begin(), stored.begin() + want));
        // The byte right behind the stored length must still hold the fill value: for record 1
        // that is offset 13.
        if (want < kLength) {
            EXPECT_EQ(buf[want], 0xEE) << "read past the stored length";
        }
    }
    // Shrinking through the file's own buffer (a null buffer).
    int16_t two = 2;
    ASSERT_EQ(HostRecordGet(nullptr, &two, 0, HOST_GET_EQUAL, 0), 1);
    // A zero at offset 15 ends the body after three characters, and the length of 16 keeps that
    // zero as the last byte: "0123456789" becomes "012".
    static_cast<char*>(f->recordBuffer)[kFixed + 3] = 0;
    ASSERT_EQ(HostRecordUpdateVar(nullptr, kFixed + 4), 1);
    ASSERT_EQ(HostRecordGet(nullptr, &two, 0, HOST_GET_EQUAL, 0), 1);
    EXPECT_EQ(f->lastLength, kFixed + 4);
    EXPECT_EQ(BodyOf(f->recordBuffer), "012");
}

TEST_P(RecordBackend, ReopenedFileKeepsRecordsAndItsOwnKeys) {
    Open();
    Fill(kGaps);
    CloseAll();
    // With the definitions gone, the keys can come from nowhere but the file itself.
    ForgetDefinitions();
    HostRecordFile* f = Open();
    EXPECT_EQ(HostRecordCount(), kGaps.size());
    char bob[10] = "bOb";
    ASSERT_EQ(HostRecordGet(nullptr, bob, 1, HOST_GET_EQUAL, 0), 1);
    EXPECT_EQ(NumberOf(f->recordBuffer), 2);
    auto dup = Bytes({9, "x", ""});
    EXPECT_EQ(HostRecordInsertVar(dup.data(), kFixed + 1), 0) << "the stored key 0 is no longer unique";
    // Two handles on one file: one count, a position each.
    HostRecordFile* g = Open();
    ASSERT_EQ(HostRecordQuery(nullptr, 0, HOST_QUERY_LAST), 1);
    HostRecordSelect(f);
    EXPECT_EQ(Current(1), 2);
    ASSERT_EQ(HostRecordDelete(), 1);
    HostRecordSelect(g);
    EXPECT_EQ(HostRecordCount(), kGaps.size() - 1);
    EXPECT_EQ(Current(0), 9);
    // The handle walks 9, 7, 5, 4 and then fails, since 2 was deleted through the other one. The
    // failed step leaves it on 4.
    ASSERT_EQ(HostRecordQueryStep(HOST_QUERY_PREVIOUS), 1);
    EXPECT_EQ(Current(0), 7);
    ASSERT_EQ(HostRecordQueryStep(HOST_QUERY_PREVIOUS), 1);
    EXPECT_EQ(Current(0), 5);
    ASSERT_EQ(HostRecordQueryStep(HOST_QUERY_PREVIOUS), 1);
    EXPECT_EQ(Current(0), 4);
    EXPECT_EQ(HostRecordQueryStep(HOST_QUERY_PREVIOUS), 0) << "stepped onto the record the other handle deleted";
    EXPECT_EQ(Current(0), 4);

    // A definition that changed since the file was made does not change it.
    CloseAll();
    FileDefinition other;
    // A key over other bytes than those the file was made with. The file goes on with its own two
    // keys: a second 9 is still refused, and "bOb" is found by key 1, now in record 4, as 2 is
    // gone.
    other.keys.push_back({{{KeyType::Bytes, 20, 4}}, false});
    ASSERT_TRUE(DefineFile("TEST.DAT", other).ok());
    Open();
    EXPECT_NE(log_.find("RECORD FILE TEST.DAT: KEEPS THE KEYS IT WAS CREATED WITH"), std::string::npos) << log_;
    EXPECT_EQ(HostRecordInsertVar(dup.data(), kFixed + 1), 0);
    ASSERT_EQ(HostRecordGet(nullptr, bob, 1, HOST_GET_EQUAL, 0), 1);
}

TEST_F(RecordTest, BadFilesStopWithTheFileName) {
    // A healthy database to damage.
    ASSERT_TRUE(DefineFile("GOOD.DAT", *FindDefinition("TEST.DAT")).ok());
    Open("GOOD.DAT");
    Fill(kGaps);
    // Makes the file larger than three blocks of 4096 bytes, so that there is a third one to
    // damage and half of the file is a real loss. The numbers from 100 on do not meet those of
    // kGaps.
    for (int i = 0; i < 200; ++i) Fill({{static_cast<int16_t>(100 + i), "filler", std::string(20, 'x')}});
    CloseAll();
    std::string good = ReadFile("GOOD.DAT");
    ASSERT_GT(good.size(), 4096u * 3);
    std::string damaged = good;
    // Overwrites bytes 8200 to 8391, inside the third block, and leaves the file's header and size
    // alone: it still looks like a record file until its contents are checked.
    for (size_t i = 4096 * 2 + 8; i < 4096 * 2 + 200; ++i) damaged[i] = '\x5a';
    // The header still tells of the whole file, while the second half is missing.
    std::string cut = good.substr(0, good.size() / 2);

    // A database in good order that has none of the record layer's tables, so it must be told from
    // a damaged one.
    sqlite3* foreign = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "OTHER.DAT").c_str(), &foreign), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(foreign, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(foreign);

    struct Case {
        const char* file;
        std::string contents;  // empty: leave the file as it is
        std::string fatal;     // expected in the fatal text
    };
    const Case cases[] = {
        {"TEXT.DAT", "Module name: not a database\n", "NOT A RECORD FILE"},
        {"EMPTY.DAT", std::string(), "NOT A RECORD FILE"},
        {"OTHER.DAT", "", "NOT A RECORD FILE"},
        {"DAMAGED.DAT", damaged, "DAMAGED"},
        {"CUT.DAT", cut, "DAMAGED"},
        {"NONE.DAT", "", "DOES NOT EXIST AND NO KEY DESCRIPTION NAMES IT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // An empty file needs a branch of its own, because in the table empty contents mean that
        // nothing is to be written.
        if (std::string(c.file) == "EMPTY.DAT") WriteFile(c.file, "");
        else if (!c.contents.empty()) WriteFile(c.file, c.contents);
        // Taken before the open and compared after it: a file that is refused must come out byte
        // for byte as it was, with no journal made beside it.
        std::string before = ReadFile(c.file);
        std::string fatal = FatalOf([&] { HostRecordOpen(c.file, kLength, 0, 0); });
        EXPECT_NE(fatal.find(c.fatal), std::string::npos) << fatal;
        EXPECT_NE(fatal.find(c.file), std::string::npos) << fatal;
        EXPECT_EQ(ReadFile(c.file), before) << "the file was changed";
        EXPECT_FALSE(fs::exists(dir_ / (std::string(c.file) + "-wal"))) << "a journal was left beside it";
    }
    // The healthy copy still opens after all that.
    HostRecordFile* f = Open("GOOD.DAT");
    EXPECT_EQ(HostRecordCount(), kGaps.size() + 200);
    HostRecordClose(f);
}

TEST_F(RecordTest, KeyThatDoesNotFitTheRecordIsRefusedAtOpen) {
    // Key 1 ends at byte 11 counted from 0, so it needs a record of at least 12 bytes; 11 is the
    // largest length that must be refused.
    std::string fatal = FatalOf([&] { HostRecordOpen("TEST.DAT", 11, 0, 0); });
    EXPECT_NE(fatal.find("TEST.DAT"), std::string::npos) << fatal;
    EXPECT_NE(fatal.find("key 1 (bytes 2 to 11) does not fit the record length 11"), std::string::npos) << fatal;
    // The length is checked before the file is made, so a refused open leaves nothing in the
    // directory.
    EXPECT_FALSE(fs::exists(dir_ / "TEST.DAT"));
    // The same for a file that exists with its own keys.
    HostRecordClose(Open());
    // The name in small letters stands for the same file, or the text would speak of a missing key
    // description instead of the length.
    fatal = FatalOf([&] { HostRecordOpen("test.dat", 8, 0, 0); });
    EXPECT_NE(fatal.find("does not fit the record length 8"), std::string::npos) << fatal;
}

TEST_F(RecordTest, KeyLinesOfADefinitionFile) {
    fs::path mdf = dir_ / "MOD.MDF";
    // Mixes what the reader has to accept: CRLF line ends, a keyword in either case, runs of
    // spaces, tabs, and lines that are about other things.
    std::ofstream(mdf) << "Module name: Sample\r\n"
                          "Description: a sample module\r\n"
                          "record KEY:  PAIRS.DAT 0 TEXT 0 4 unique\r\n"
                          "Record key: PAIRS.DAT 0 UINT16 4 2 UNIQUE\r\n"
                          "Record key: PAIRS.DAT\t1\tINT32\t6\t4\r\n"
                          "Record key: data\\SUB.DAT 0 BYTES 0 3\r\n";
    ASSERT_TRUE(LoadDefinitions(mdf).ok());
    ASSERT_NE(FindDefinition("pairs.dat"), nullptr);
    // Two lines for key 0 make one key of two segments, in the order given. Key 1 names neither
    // UNIQUE nor DUPLICATES and comes out as DUPLICATES.
    EXPECT_EQ(FormatKeys(*FindDefinition("pairs.dat")),
              "0 TEXT 0 4 UNIQUE\n0 UINT16 4 2 UNIQUE\n1 INT32 6 4 DUPLICATES\n");
    EXPECT_NE(FindDefinition("x\\PAIRS.DAT"), nullptr) << "a bare name matches in any folder";
    EXPECT_NE(FindDefinition("DATA\\sub.dat"), nullptr);
    // It does not work the other way round: a definition that names a folder is not found by the
    // bare file name.
    EXPECT_EQ(FindDefinition("SUB.DAT"), nullptr);

    // A two-segment key: the key buffer is the segments one after another.
    HostRecordFile* f = Open("PAIRS.DAT", 10);
    // Ten bytes: four of text, the UINT16 at 4 and the INT32 at 6, as the lines above describe.
    // The return value is the host's, so a refused duplicate shows as 0.
    auto put = [](const char* text, uint16_t n, int32_t v) {
        std::vector<uint8_t> r(10, 0);
        std::memcpy(r.data(), text, std::strlen(text));
        std::memcpy(r.data() + 4, &n, 2);
        std::memcpy(r.data() + 6, &v, 4);
        return HostRecordInsert(r.data());
    };
    EXPECT_EQ(put("ab", 2, 10), 1);
    EXPECT_EQ(put("ab", 1, 20), 1);
    EXPECT_EQ(put("b", 0, 30), 1);
    EXPECT_EQ(put("ab", 2, 40), 0) << "duplicate of both segments";
    // Four bytes of text padded with zeros, then 2 as a little-endian UINT16, six bytes in all. It
    // picks the record with the value 10.
    uint8_t key[6] = {'a', 'b', 0, 0, 2, 0};
    ASSERT_EQ(HostRecordGet(nullptr, key, 0, HOST_GET_EQUAL, 0), 1);
    int32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(f->recordBuffer) + 6, 4);
    EXPECT_EQ(v, 10);
    // The second segment decides between records with the same text: before ("ab", 2) comes ("ab",
    // 1), whose value is 20. The read after it is needed because a step does not fill the buffer.
    ASSERT_EQ(HostRecordQueryStep(HOST_QUERY_PREVIOUS), 1);
    ASSERT_EQ(HostRecordGetAtPosition(nullptr, HostRecordPosition(), 0, 0), 1);
    std::memcpy(&v, static_cast<uint8_t*>(f->recordBuffer) + 6, 4);
    EXPECT_EQ(v, 20);

    struct Bad {
        const char* line;
        const char* error;
    };
    const Bad bad[] = {
        {"Record key: A.DAT 0 INT16 0 4", "INT16 needs length 2"},
        {"Record key: A.DAT 0 FLOAT 0 4", "unknown key type \"FLOAT\""},
        {"Record key: A.DAT 1 INT16 0 2", "key 0 is missing"},
        {"Record key: A.DAT 0 TEXT 0 0", "length 0 is not 1 to 255"},
        {"Record key: A.DAT 0 TEXT x 3", "bad offset \"x\""},
        {"Record key: A.DAT 0 TEXT 0 3 SOMETIMES", "expected UNIQUE or DUPLICATES"},
        {"Record key: A.DAT 0 TEXT 0", "expected <key> <type> <offset> <length>"},
        {"Record key:", "record key without a file name"},
        {"Record file: B.DAT SOMETIMES", "expected Record file: <file> APPEND-ONLY or DEFERRED-SYNC"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.line);
        // The bad line comes before a good one for B.DAT, so the lookup below shows whether a file
        // with an error is refused as a whole. The stream cuts off what the last round wrote.
        std::ofstream(mdf) << "Module name: Sample\n" << b.line << "\nRecord key: B.DAT 0 INT16 0 2\n";
        base::Status s = LoadDefinitions(mdf);
        EXPECT_FALSE(s.ok());
        EXPECT_NE(s.message().find(b.error), std::string::npos) << s.message();
        EXPECT_NE(s.message().find("MOD.MDF"), std::string::npos) << s.message();
        EXPECT_EQ(FindDefinition("B.DAT"), nullptr) << "a bad file registered part of itself";
    }
    // Both lines are good by themselves. They belong to one key, though, and a key cannot be
    // unique in one segment and not in another.
    std::ofstream(mdf) << "Record key: A.DAT 0 TEXT 0 3 UNIQUE\nRecord key: A.DAT 0 TEXT 3 3 DUPLICATES\n";
    EXPECT_NE(LoadDefinitions(mdf).message().find("disagree on UNIQUE"), std::string::npos);
    EXPECT_EQ(LoadDefinitions(dir_ / "MISSING.MDF").code(), base::StatusCode::kIOError);
}

// Every commit is forced to the disk before the operation returns, except
// in a file its definition lets wait for the journal's checkpoint; closed,
// that file is on the disk too.
TEST_F(RecordTest, OnlyADeferredSyncFileCommitsWithoutASync) {
    std::ofstream(dir_ / "MOD.MDF") << "Record key: SEEN.DAT 0 INT16 0 2 UNIQUE\n"
                                       "Record file: SEEN.DAT DEFERRED-SYNC\n"
                                       "Record key: KEPT.DAT 0 INT16 0 2 UNIQUE\n";
    ASSERT_TRUE(LoadDefinitions(dir_ / "MOD.MDF").ok());
    ASSERT_TRUE(FindDefinition("SEEN.DAT")->deferredSync);
    // The flag belongs to the definition and not to the keys, so it must not show in their text
    // form.
    EXPECT_EQ(FormatKeys(*FindDefinition("SEEN.DAT")), "0 INT16 0 2 UNIQUE\n") << "not a property of the file";
    // Built before the first open, since files opened earlier would keep the system's own methods
    // and go uncounted. It is destroyed at the end of the test body, before TearDown, and closes
    // the files itself.
    SyncCounter syncs;
    for (const char* name : {"SEEN.DAT", "KEPT.DAT"}) {
        SCOPED_TRACE(name);
        HostRecordFile* f = Open(name, 8);
        ASSERT_NE(f, nullptr);
        // Nine inserts, each a commit, and one more inside the event below make the ten syncs that
        // are expected of KEPT.DAT.
        for (int16_t n = 1; n <= 9; ++n) {
            uint8_t r[8] = {};
            std::memcpy(r, &n, 2);
            ASSERT_EQ(HostRecordInsert(r), 1);
        }
        {
            EventScope event;  // a write inside an event commits as at once
            int16_t n = 10;
            uint8_t r[8] = {};
            std::memcpy(r, &n, 2);
            ASSERT_EQ(HostRecordInsert(r), 1);
        }
    }
    EXPECT_LE(syncs.Of("SEEN.DAT-wal"), 1) << "its journal's header at most, no commit";
    EXPECT_GE(syncs.Of("KEPT.DAT-wal"), 10) << "a sync at each commit";
    CloseAll();
    // Counts journal and database together, as the close may sync either while it copies the
    // journal over.
    EXPECT_GT(syncs.Of("SEEN.DAT-wal") + syncs.Of("SEEN.DAT"), 0) << "closing checkpoints what waited";
    // Reopened without the flag, it syncs as any other.
    ForgetDefinitions();
    std::ofstream(dir_ / "MOD.MDF") << "Record key: SEEN.DAT 0 INT16 0 2 UNIQUE\n";
    ASSERT_TRUE(LoadDefinitions(dir_ / "MOD.MDF").ok());
    // The counts go on across the reopen, so the two inserts are measured from here: at least two
    // more syncs, one for each commit.
    int before = syncs.Of("SEEN.DAT-wal");
    Open("SEEN.DAT", 8);
    for (int16_t n = 11; n <= 12; ++n) {
        uint8_t r[8] = {};
        std::memcpy(r, &n, 2);
        ASSERT_EQ(HostRecordInsert(r), 1);
    }
    EXPECT_GE(syncs.Of("SEEN.DAT-wal"), before + 2);
    EXPECT_EQ(HostRecordCount(), 12u);
    CloseAll();
}

// The journal of such a file is copied into it, and both forced to the
// disk, by another thread: the one that writes does not wait for the disk.
// Under writes that never pause the journal stays bounded all the same.
TEST_F(RecordTest, ADeferredSyncFilesCheckpointsAreMadeBesideTheWriter) {
    std::ofstream(dir_ / "MOD.MDF") << "Record key: SEEN.DAT 0 INT16 0 2 UNIQUE\n"
                                       "Record file: SEEN.DAT DEFERRED-SYNC\n";
    ASSERT_TRUE(LoadDefinitions(dir_ / "MOD.MDF").ok());
    SyncCounter syncs;
    Open("SEEN.DAT", 8);
    // Creating the file syncs it on this thread. Later counts for this thread are compared with
    // this one, so a checkpoint made here would show.
    const int atOpen = syncs.Of("SEEN.DAT");  // making the file, and its journal
    int16_t written = 0;
    // Goes on from the last number, as key 0 is unique. The test writes 800 + 12000 = 12800
    // records, which an int16_t can still count.
    auto write = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ++written;
            uint8_t r[8] = {};
            std::memcpy(r, &written, 2);
            ASSERT_EQ(HostRecordInsert(r), 1);
        }
    };
    write(800);  // past a checkpoint's worth of journal: a few pages a commit
    // Waits for a sync of the database file itself, made on a thread other than this one; a sync
    // of the journal ends in "-wal" and does not count.
    ASSERT_TRUE(syncs.AwaitElsewhere("SEEN.DAT")) << "no checkpoint came";
    EXPECT_EQ(syncs.Of("SEEN.DAT"), atOpen) << "the writer waited for a checkpoint";
    // A commit that starts the journal over after a whole checkpoint syncs
    // its header, and a slow machine sees several checkpoints come and go;
    // a writer that waited for its commits would sync the journal 800 times.
    EXPECT_LE(syncs.Of("SEEN.DAT-wal"), 8) << "the writer waited for its commits";

    write(12000);
    // The bound is 40 MiB. The journal is measured while the file is still open, because the last
    // close removes it.
    EXPECT_LT(fs::file_size(dir_ / "SEEN.DAT-wal"), 40u << 20) << "the journal grew without bound";
    CloseAll();
    Open("SEEN.DAT", 8);
    // Reads the count from the file after a reopen, so records still waiting in the journal at the
    // close would be missed here.
    EXPECT_EQ(HostRecordCount(), static_cast<uint32_t>(written));
    CloseAll();
    EXPECT_FALSE(fs::exists(dir_ / "SEEN.DAT-wal")) << "the last close takes the journal away";
}

TEST_F(RecordTest, OperationWithoutASelectedFileIsAFatalStop) {
    // Selecting null leaves no file selected. Closing the selected file, as below, must do the
    // same, or the next operation would work on a closed handle.
    HostRecordSelect(nullptr);
    EXPECT_NE(FatalOf([] { HostRecordCount(); }).find("NO RECORD FILE SELECTED"), std::string::npos);
    HostRecordFile* f = Open();
    HostRecordClose(f);
    EXPECT_NE(FatalOf([] { HostRecordQueryStep(HOST_QUERY_NEXT); }).find("NO RECORD FILE SELECTED"),
              std::string::npos);
}

}  // namespace

namespace {

// Another host's writes reach the shared store straight; this host sees
// them from its next event on, and its own writes at once.
TEST(SharedRecordFiles, AnotherHostsWriteIsSeenByTheNextEvent) {
    // No fixture here, so the test makes its own directory, handlers and definition, and puts them
    // back at its end.
    std::string address, password;
    std::string why = SharedStoreForTest(address, password);
    if (!why.empty()) GTEST_SKIP() << "PostgreSQL: " << why;
    char pattern[] = "/tmp/record-shared-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tessera::SetHostDirectory(pattern);
    tessera::SetFatalHandler([](const std::string& text) { throw std::runtime_error(text); });
    UseSharedStore(address, password);
    FileDefinition d;
    d.keys.push_back({{{KeyType::Int16, 0, 2}}, true});
    ASSERT_TRUE(DefineFile("SHARED.DAT", d).ok());
    HostRecordFile* f = HostRecordOpen("SHARED.DAT", 8, 0, 0);
    HostRecordSelect(f);
    auto record = [](int16_t n) {
        std::vector<uint8_t> r(8, 0);
        std::memcpy(r.data(), &n, 2);
        return r;
    };
    for (int16_t n : {1, 3}) ASSERT_EQ(HostRecordInsert(record(n).data()), 1);
    // A plain connection plays the other host. It shares nothing with the record layer in this
    // process but the database.
    auto other = tessera::pg::Connection::Connect(address, password);
    ASSERT_TRUE(other.ok()) << other.status().message();
    // Writes a record the way the store expects it: the file's row in record_files gives the next
    // position and counts the record, then the row goes into the table named by the file's id,
    // with its key column filled beside the data.
    auto otherInserts = [&](int16_t n) {
        auto r = other->Run("WITH p AS (UPDATE record_files SET last_pos = last_pos + 1, count = count + 1 "
                            "WHERE name = 'SHARED.DAT' RETURNING id, last_pos) "
                            "SELECT id, last_pos FROM p");
        ASSERT_TRUE(r.ok() && r->size() == 1) << r.status().message();
        auto bytes = record(n);
        auto in = other->Run("INSERT INTO record_file_" + std::to_string(r->number(0, 0)) +
                                 " (pos, data, k0_0) VALUES ($1, $2, $3)",
                             {r->number(0, 1), std::string_view(reinterpret_cast<char*>(bytes.data()), 8),
                              static_cast<int64_t>(n)});
        ASSERT_TRUE(in.ok()) << in.status().message();
    };
    // Shared with the two events below; each walk clears it first. The walk reads through the
    // file's own buffer, as it passes null.
    std::vector<int16_t> walked;
    auto walk = [&] {
        walked.clear();
        for (int ok = HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST); ok; ok = HostRecordQueryStep(HOST_QUERY_NEXT)) {
            ASSERT_EQ(HostRecordGetAtPosition(nullptr, HostRecordPosition(), 0, 0), 1);
            int16_t n;
            std::memcpy(&n, f->recordBuffer, 2);
            walked.push_back(n);
        }
    };
    {
        tessera::records::EventScope event;
        ASSERT_EQ(HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST), 1);  // reads ahead
        otherInserts(2);
        // This host's own write drops what it read ahead: the walk sees both.
        ASSERT_EQ(HostRecordInsert(record(4).data()), 1);
        walk();
        EXPECT_EQ(walked, (std::vector<int16_t>{1, 2, 3, 4}));
        EXPECT_EQ(HostRecordCount(), 4u);
        // Comes after the last read of this event, so it is the next event's walk that has to show
        // it.
        otherInserts(0);
    }
    {
        tessera::records::EventScope event;
        walk();
        EXPECT_EQ(walked, (std::vector<int16_t>{0, 1, 2, 3, 4})) << "the next event read what an earlier one read ahead";
        EXPECT_EQ(HostRecordCount(), 5u);
        // Positions go on from the other host's: none is handed out twice.
        int16_t zero = 0;
        // The record 0 came from the other connection as the fifth, after 1, 3, 2 and 4, so it is
        // at position 5 and this host's next insert must get 6.
        ASSERT_EQ(HostRecordGet(nullptr, &zero, 0, HOST_GET_EQUAL, 0), 1);
        uint32_t theirs = HostRecordPosition();
        ASSERT_EQ(HostRecordInsert(record(5).data()), 1);
        EXPECT_EQ(HostRecordPosition(), theirs + 1);
    }
    CloseAll();
    UseSharedStore("", "");
    ForgetDefinitions();
    tessera::SetFatalHandler(nullptr);
    fs::remove_all(pattern);
}

// A SQLite board copied into the store and back gives the same records at
// the same positions, and positions go on from where they were; neither
// copy overwrites what is there.
TEST_F(RecordTest, ImportThenExportGivesTheSameRecordsBack) {
    std::string address, password;
    std::string why = SharedStoreForTest(address, password);
    if (!why.empty()) GTEST_SKIP() << "PostgreSQL: " << why;
    const tessera::shared::StorePart* part = nullptr;
    for (auto& p : tessera::shared::Parts())
        if (p.name == "record files") part = &p;
    ASSERT_NE(part, nullptr);
    Open();
    Fill(kGaps);
    // Leaves record 4 current, so the deletion that follows takes that one. Its position, 4, is
    // kept to show later that it is not used again.
    uint32_t deleted = PositionOf(4);
    ASSERT_EQ(HostRecordDelete(), 1);  // a gap in the positions, and a last one to go on from
    CloseAll();
    // An append-only file comes back with its chain made afresh.
    FileDefinition trail;
    trail.keys.push_back({{{KeyType::UInt32, 0, 4}}, true});
    // Makes the file take new records and nothing else, and keep a link for each of them. The
    // numbers 3, 1, 2 are inserted out of order, so that key order and position order differ.
    trail.appendOnly = true;
    ASSERT_TRUE(DefineFile("TRAIL.DAT", trail).ok());
    HostRecordSelect(HostRecordOpen("TRAIL.DAT", 8, 0, 0));
    for (uint32_t n : {3u, 1u, 2u}) {
        uint8_t r[8] = {};
        std::memcpy(r, &n, 4);
        ASSERT_EQ(HostRecordInsert(r), 1);
    }
    CloseAll();
    fs::create_directories(dir_ / "SUB");
    // Copied after CloseAll, when the records are in the file itself and no longer in a journal
    // beside it.
    fs::copy_file(dir_ / "TEST.DAT", dir_ / "SUB" / "COPY.DAT");
    // Is not a database at all. The report below counts three files, so the import must pass over
    // this one without failing.
    WriteFile("NOTOURS.DAT", "plain bytes");

    auto c = tessera::pg::Connection::Connect(address, password);
    ASSERT_TRUE(c.ok());
    std::string report;
    ASSERT_TRUE(part->import(dir_, *c, report).ok()) << report;
    // TEST.DAT and its copy have four records each after the deletion, TRAIL.DAT has three: 4 + 4
    // + 3 = 11. A file in a folder is named with a forward slash.
    EXPECT_EQ(report, "record files: 3 copied, 11 records (SUB/COPY.DAT 4, TEST.DAT 4, TRAIL.DAT 3)");
    // The append-only file's links in the store are those its SQLite file holds.
    std::vector<std::string> sqliteLinks, storeLinks;
    sqlite3* trailDb = nullptr;
    // Opened read-only and past the record layer, to get the links as they are stored. Both lists
    // are put in the order of the positions, so they can be compared item by item.
    ASSERT_EQ(sqlite3_open_v2((dir_ / "TRAIL.DAT").c_str(), &trailDb, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* links = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(trailDb, "SELECT link FROM chain ORDER BY pos", -1, &links, nullptr), SQLITE_OK);
    while (sqlite3_step(links) == SQLITE_ROW)
        sqliteLinks.emplace_back(static_cast<const char*>(sqlite3_column_blob(links, 0)), sqlite3_column_bytes(links, 0));
    sqlite3_finalize(links);
    sqlite3_close(trailDb);
    auto stored = c->Run("SELECT link FROM record_file_" +
                         std::to_string(c->Run("SELECT id FROM record_files WHERE name = 'TRAIL.DAT'")->number(0, 0)) +
                         " ORDER BY pos");
    ASSERT_TRUE(stored.ok()) << stored.status().message();
    for (int i = 0; i < stored->size(); ++i) storeLinks.push_back(stored->bytes(i, 0));
    EXPECT_EQ(sqliteLinks.size(), 3u);
    EXPECT_EQ(storeLinks, sqliteLinks);
    // The store already holds these files, and a second import must refuse instead of replacing
    // them.
    EXPECT_EQ(part->import(dir_, *c, report).code(), base::StatusCode::kExists);

    fs::path back = dir_ / "back";
    fs::create_directories(back);
    // One file in the way is enough to refuse the whole export. COPY.DAT would come before it in
    // the report's order, so its absence shows that the check is made before the first file is
    // written.
    std::ofstream(back / "TEST.DAT") << "the operator's";
    EXPECT_EQ(part->exportTo(*c, back, report).code(), base::StatusCode::kExists);
    EXPECT_FALSE(fs::exists(back / "SUB" / "COPY.DAT")) << "an export that was refused wrote a file";
    fs::remove(back / "TEST.DAT");
    ASSERT_TRUE(part->exportTo(*c, back, report).ok());
    EXPECT_EQ(report, "record files: 3 written, 11 records (SUB/COPY.DAT 4, TEST.DAT 4, TRAIL.DAT 3)");

    // Both sides read alike through the layer, record by record with positions.
    auto read = [&](bool shared) {
        UseSharedStore(shared ? address : "", password);
        tessera::SetHostDirectory(shared ? dir_ : back);
        std::vector<std::pair<uint32_t, std::string>> out;
        // A backslash in the name finds the file the reports list as SUB/COPY.DAT. No definition
        // names it; its keys come with it.
        Open("SUB\\COPY.DAT");
        for (int ok = HostRecordQuery(nullptr, 1, HOST_QUERY_FIRST); ok; ok = HostRecordQueryStep(HOST_QUERY_NEXT)) {
            std::vector<uint8_t> buf(kLength);
            EXPECT_EQ(HostRecordGetAtPosition(buf.data(), HostRecordPosition(), 1, 0), 1);
            out.emplace_back(HostRecordPosition(), BodyOf(buf.data()));
        }
        Fill({{40, "new", "new"}});
        out.emplace_back(HostRecordPosition(), "new");
        CloseAll();
        return out;
    };
    auto fromStore = read(true);
    auto fromExport = read(false);
    UseSharedStore("", "");
    // Back to the fixture's own directory, from which the exported files are reached as well:
    // `back` lies inside it, and TearDown removes both.
    tessera::SetHostDirectory(dir_);
    EXPECT_EQ(fromStore, fromExport);
    ASSERT_EQ(fromStore.size(), 5u);
    // Positions 1 to 5 were handed out and 4 was deleted, so the new record must come after it, at
    // 6.
    EXPECT_GT(fromStore.back().first, deleted) << "a position handed out again";
    EXPECT_EQ(CheckDatabase(back / "TEST.DAT", true), "");
    uint64_t records = 0;
    EXPECT_EQ(CheckDatabase(back / "TRAIL.DAT", true, &records), "");
    EXPECT_EQ(records, 3u);
}

// In the store an append-only file's table itself refuses every change,
// whoever asks; and the check names a table that no longer matches its
// description.
TEST(SharedRecordFiles, AppendOnlyTablesRefuseChangesAndTheCheckFindsAChangedTable) {
    std::string address, password;
    std::string why = SharedStoreForTest(address, password);
    if (!why.empty()) GTEST_SKIP() << "PostgreSQL: " << why;
    char pattern[] = "/tmp/record-trail-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tessera::SetHostDirectory(pattern);
    tessera::SetFatalHandler([](const std::string& text) { throw std::runtime_error(text); });
    std::string log;
    tessera::SetLogSink([&](std::string_view line) { log += std::string(line) + "\n"; });
    UseSharedStore(address, password);
    FileDefinition trail;
    trail.keys.push_back({{{KeyType::UInt32, 0, 4}}, true});
    trail.appendOnly = true;
    ASSERT_TRUE(DefineFile("TRAIL.DAT", trail).ok());
    FileDefinition plain;
    plain.keys.push_back({{{KeyType::Text, 4, 8}}, false});
    ASSERT_TRUE(DefineFile("PLAIN.DAT", plain).ok());
    // Gives both files the same three records, so that the checks further down differ by the kind
    // of file and not by its contents.
    for (const char* name : {"TRAIL.DAT", "PLAIN.DAT"}) {
        HostRecordSelect(HostRecordOpen(name, 16, 0, 0));
        for (uint32_t n = 1; n <= 3; ++n) {
            char r[16] = {};
            std::memcpy(r, &n, 4);
            // The text starts behind the four bytes of the number and has twelve bytes to itself;
            // "entry 1" and its zero take eight.
            std::snprintf(r + 4, 12, "entry %u", n);
            ASSERT_EQ(HostRecordInsert(r), 1);
        }
    }
    HostRecordSelect(nullptr);
    HostRecordFile* f = HostRecordOpen("TRAIL.DAT", 16, 0, 0);
    HostRecordSelect(f);
    uint32_t two = 2;
    ASSERT_EQ(HostRecordGet(nullptr, &two, 0, HOST_GET_EQUAL, 0), 1);
    // Changes the file's own buffer, which the update with a null buffer then tries to store. The
    // refusal is a 0 and a line in the log, not a fatal stop.
    std::strcpy(static_cast<char*>(f->recordBuffer) + 4, "changed");
    EXPECT_EQ(HostRecordUpdate(nullptr), 0);
    EXPECT_EQ(HostRecordDelete(), 0);
    EXPECT_EQ(HostRecordCount(), 3u);
    EXPECT_NE(log.find("only takes new records"), std::string::npos) << log;
    CloseAll();

    auto c = tessera::pg::Connection::Connect(address, password);
    ASSERT_TRUE(c.ok());
    auto id = c->Run("SELECT id FROM record_files WHERE name = 'TRAIL.DAT'");
    ASSERT_TRUE(id.ok() && id->size() == 1);
    std::string table = "record_file_" + std::to_string(id->number(0, 0));
    // The same attempts in plain SQL, past the record layer, which must be stopped by the table
    // itself. TRUNCATE is tried apart from DELETE, as PostgreSQL does not run row triggers for it.
    for (std::string sql : {"UPDATE " + table + " SET data = 'x'", "DELETE FROM " + table, "TRUNCATE " + table})
        EXPECT_FALSE(c->Exec(sql).ok()) << sql;

    // Two kinds of result: `failure` tells that the check could not be made, `problem` what it
    // found wrong with one file.
    std::string failure;
    auto checked = CheckSharedFiles(*c, &failure);
    ASSERT_EQ(failure, "");
    ASSERT_EQ(checked.size(), 2u);
    for (auto& f : checked) {
        EXPECT_EQ(f.problem, "") << f.name;
        EXPECT_EQ(f.records, 3u) << f.name;
    }
    auto plainId = c->Run("SELECT id FROM record_files WHERE name = 'PLAIN.DAT'");
    ASSERT_TRUE(plainId.ok() && plainId->size() == 1);
    // Turns the key column from bytes into text. The rows are still there, but the column no
    // longer has the type that the key description calls for.
    ASSERT_TRUE(c->Exec("ALTER TABLE record_file_" + std::to_string(plainId->number(0, 0)) +
                        " ALTER COLUMN k0_0 TYPE text USING encode(k0_0, 'escape')")
                    .ok());
    checked = CheckSharedFiles(*c, &failure);
    ASSERT_EQ(checked.size(), 2u);
    // The files come back in order of name, PLAIN.DAT before TRAIL.DAT. The lambda below counts on
    // it when it takes the second entry.
    EXPECT_EQ(checked[0].name, "PLAIN.DAT");
    EXPECT_THAT(checked[0].problem, ::testing::HasSubstr("DOES NOT MATCH ITS KEY DESCRIPTION"));
    EXPECT_EQ(checked[1].problem, "");

    // Behind the triggers' back, as the database's superuser can: the chain
    // tells, and once the change is undone the check passes again.
    auto original = c->Run("SELECT pos, data, k0_0, link FROM " + table + " ORDER BY pos");
    ASSERT_TRUE(original.ok() && original->size() == 3);
    auto trailCheck = [&] {
        std::string why;
        auto all = CheckSharedFiles(*c, &why);
        EXPECT_EQ(why, "");
        return all.size() == 2 ? all[1].problem : "no TRAIL.DAT in the check";
    };
    // Puts an X at the sixth byte, counted from 1: "entry 2" becomes "eXtry 2". The number in the
    // first four bytes stays, so the key column still fits the data and the link alone can tell.
    std::string changed2 = "overlay(data placing 'X' from 6)";
    // A change made to the table and the part of the check's answer that must name it. As a link
    // is the SHA-256 of the link before it and the record's data, mending one link moves the
    // mismatch to the next record.
    struct Tamper {
        std::string change;
        const char* problem;
    } tampers[] = {
        {"UPDATE " + table + " SET data = " + changed2 + " WHERE pos = 2",
         "CHANGED: the record at position 2 (or one before it) is not as it was added"},
        // Its link made to fit as well: the next record's no longer does.
        {"UPDATE " + table + " SET data = " + changed2 + ", link = sha256((SELECT link FROM " + table +
             " WHERE pos = 1) || " + changed2 + ") WHERE pos = 2",
         "CHANGED: the record at position 3 (or one before it) is not as it was added"},
        {"DELETE FROM " + table + " WHERE pos = 1", "CHANGED: the record at position 2 (or one before it)"},
        {"DELETE FROM " + table + " WHERE pos = 3", "CHANGED: records after position 2 were removed"},
        {"ALTER TABLE " + table + " DISABLE TRIGGER " + table + "_append_only",
         "CHANGED: the guards of an append-only file were removed or turned off"},
    };
    for (const Tamper& t : tampers) {
        // In this role PostgreSQL does not fire ordinary triggers, so the changes go through. The
        // rows are put back in the same role, for otherwise the delete would be refused and the
        // inserts could not bring their old links.
        ASSERT_TRUE(c->Exec("SET session_replication_role = replica").ok());
        ASSERT_TRUE(c->Exec(t.change).ok()) << t.change;
        EXPECT_THAT(trailCheck(), ::testing::HasSubstr(t.problem)) << t.change;
        // Put back as it was, links and all.
        ASSERT_TRUE(c->Exec("DELETE FROM " + table + "; ALTER TABLE " + table + " ENABLE TRIGGER ALL").ok());
        for (int r = 0; r < 3; ++r)
            ASSERT_TRUE(c->Run("INSERT INTO " + table + " (pos, data, k0_0, link) VALUES ($1, $2, $3, $4)",
                               {original->number(r, 0), original->view(r, 1), original->number(r, 2), original->view(r, 3)})
                            .ok());
        ASSERT_TRUE(c->Exec("SET session_replication_role = origin").ok());
        EXPECT_EQ(trailCheck(), "") << "after undoing " << t.change;
    }
    // A link an insert brings of its own is not the one kept.
    ASSERT_TRUE(c->Run("INSERT INTO " + table + " (pos, data, k0_0, link) VALUES (4, $1, 4, $2)",
                       {std::string(16, 'f'), std::string(32, '\0')}).ok());
    // An insert by hand leaves the file's row in record_files as it was. The count and the last
    // position are brought to 4 here, as the host's own insert would have done.
    ASSERT_TRUE(c->Exec("UPDATE record_files SET count = 4, last_pos = 4 WHERE name = 'TRAIL.DAT'").ok());
    EXPECT_EQ(trailCheck(), "");

    // A table made before the chain gets it from the schema's upgrade; the
    // host's inserts then go on chaining.
    ASSERT_TRUE(c->Exec("DROP TRIGGER " + table + "_chain ON " + table + "; ALTER TABLE " + table + " DROP COLUMN link").ok());
    EXPECT_THAT(trailCheck(), ::testing::HasSubstr("DOES NOT MATCH ITS KEY DESCRIPTION"));
    for (auto& part : tessera::shared::Parts()) {
        if (part.name == "record files") {
            // The part's create is run a second time on tables that exist, in one transaction, and
            // must add the column, fill it for the four records there and leave the check with
            // nothing to report.
            base::Status upgraded = c->Transaction([&](tessera::pg::Connection& tx) { return part.create(tx); });
            ASSERT_TRUE(upgraded.ok()) << upgraded.message();
        }
    }
    EXPECT_EQ(trailCheck(), "");
    HostRecordSelect(HostRecordOpen("TRAIL.DAT", 16, 0, 0));
    char five[16] = {5};
    ASSERT_EQ(HostRecordInsert(five), 1);
    CloseAll();
    EXPECT_EQ(trailCheck(), "");
    auto relinked = c->Run("SELECT count(*) FROM " + table + " WHERE link IS NOT NULL");
    ASSERT_TRUE(relinked.ok());
    // Three records from the start, the one inserted by hand and the host's last one: none may be
    // left without a link.
    EXPECT_EQ(relinked->number(0, 0), 5);

    UseSharedStore("", "");
    ForgetDefinitions();
    tessera::SetFatalHandler(nullptr);
    tessera::SetLogSink(nullptr);
    fs::remove_all(pattern);
}

// The store stopped at once (as a crash would) and started again while a
// writer goes on: nothing it was told is written is lost, nothing it was
// told failed is there, and it carries on by itself once the store is back.
TEST(SharedRecordFiles, StoreRestartedUnderWritesLosesNothingAcknowledged) {
    std::string why;
    // A server of its own and not the shared one, since it is going to be stopped under its
    // clients.
    auto server = tessera::testing::PgServer::Start(&why);
    if (!server) GTEST_SKIP() << "PostgreSQL: " << why;
    std::string address = server->NewDatabase();
    {
        // Lives in a block of its own so that it is closed before the fork. A database connection
        // must not be used from two processes.
        auto c = tessera::pg::Connection::Connect(address, server->password());
        ASSERT_TRUE(c.ok()) << c.status().message();
        for (auto& part : tessera::shared::Parts())
            if (part.name == "record files") {
                ASSERT_TRUE(part.create(*c).ok());
            }
    }
    char pattern[] = "/tmp/record-restart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tessera::SetHostDirectory(pattern);
    tessera::SetFatalHandler([](const std::string& text) { throw std::runtime_error(text); });
    tessera::SetLogSink([](std::string_view) {});
    UseSharedStore(address, server->password());
    FileDefinition d;
    d.keys.push_back({{{KeyType::Int32, 0, 4}}, true});
    ASSERT_TRUE(DefineFile("LOAD.DAT", d).ok());
    constexpr int32_t kWrites = 400;
    // The number in the first four bytes and one letter in the rest, chosen by the number: 27
    // gives 'b' again, but with another number in front. The parent can rebuild a record from its
    // number and compare it whole.
    auto record = [](int32_t n) {
        std::vector<uint8_t> r(64, static_cast<uint8_t>('a' + n % 26));
        std::memcpy(r.data(), &n, 4);
        return r;
    };
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // The child writes records while the parent stops and starts the server. The record file is
    // opened in the child, and in the parent only after the child has ended, so the two share no
    // open handle.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipefd[0]);
        try {
            HostRecordFile* f = HostRecordOpen("LOAD.DAT", 64, 0, 0);
            HostRecordSelect(f);
            // The number moves on after a success and stays after a failure, so each one is tried
            // until the store says it is written.
            for (int32_t n = 1; n <= kWrites;) {
                if (HostRecordInsert(record(n).data())) {
                    // Told to the parent after the insert has returned: a number in the pipe is a
                    // record the store has acknowledged. A failed try is sent as the negative
                    // number.
                    if (write(pipefd[1], &n, sizeof n) != sizeof n) _exit(4);
                    ++n;
                    continue;
                }
                // A failed insert must not be there: the caller writes it again.
                if (HostRecordGet(nullptr, &n, 0, HOST_GET_EQUAL, 0)) _exit(7);
                // A failed insert must go with a store that is known to be out of reach; with the
                // store reachable there was no reason to refuse a new number.
                if (tessera::records::SharedStoreReachable()) _exit(8);
                int32_t failed = -n;
                if (write(pipefd[1], &failed, sizeof failed) != sizeof failed) _exit(4);
                usleep(20000);  // the store is down: try again shortly
            }
        } catch (...) {
            _exit(5);
        }
        // _exit and not exit or a return, so that the child does not go through the test runner's
        // own end.
        _exit(0);
    }
    // The parent has to close its copy of the writing end. With it open, the read below would not
    // see the end of the pipe after the child has gone.
    close(pipefd[1]);
    std::set<int32_t> acknowledged;
    int failures = 0;
    bool restarted = false;
    int32_t n;
    while (read(pipefd[0], &n, sizeof n) == sizeof n) {
        if (n > 0) acknowledged.insert(n);
        else ++failures;
        // Failed tries do not add to the set, so its size can stay at 50 for many messages; the
        // flag keeps the server from being stopped again.
        if (!restarted && acknowledged.size() == 50) {
            ASSERT_TRUE(server->Stop(true));
            ASSERT_TRUE(server->Restart());
            restarted = true;
        }
    }
    close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "7: a failed insert was there; 8: a failure while the store was reachable";
    EXPECT_EQ(acknowledged.size(), static_cast<size_t>(kWrites));
    // Printed and not checked: how many tries fall into the gap depends on how fast the server
    // comes back.
    std::cout << failures << " insert(s) failed while the store was down\n";

    HostRecordFile* f = HostRecordOpen("LOAD.DAT", 64, 0, 0);
    HostRecordSelect(f);
    // The count catches what the loop below cannot: a record stored twice or one whose insert was
    // reported as failed.
    EXPECT_EQ(HostRecordCount(), static_cast<uint32_t>(kWrites));
    for (int32_t a : acknowledged) {
        std::vector<uint8_t> buf(64);
        ASSERT_EQ(HostRecordGet(buf.data(), &a, 0, HOST_GET_EQUAL, 0), 1) << "lost insert " << a;
        EXPECT_EQ(buf, record(a));
    }

    // While the store is down every operation fails (and the host knows),
    // without a fatal stop; the first one after it is back reconnects.
    ASSERT_TRUE(server->Stop(true));
    // A number that has not been used, so that the insert can fail for no other reason than the
    // store. A fatal stop would throw here and end the test.
    int32_t next = kWrites + 1;
    EXPECT_EQ(HostRecordInsert(record(next).data()), 0);
    EXPECT_FALSE(tessera::records::SharedStoreReachable());
    EXPECT_EQ(HostRecordGet(nullptr, &next, 0, HOST_GET_EQUAL, 0), 0);
    EXPECT_EQ(HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST), 0);
    ASSERT_TRUE(server->Restart());
    // The same handle is used as before the stop, with no reopen and no new UseSharedStore. The
    // count of 401 after it shows that the try made while the store was down left nothing behind.
    EXPECT_EQ(HostRecordInsert(record(next).data()), 1);
    EXPECT_TRUE(tessera::records::SharedStoreReachable());
    EXPECT_EQ(HostRecordCount(), static_cast<uint32_t>(kWrites + 1));
    CloseAll();
    UseSharedStore("", "");
    ForgetDefinitions();
    tessera::SetFatalHandler(nullptr);
    tessera::SetLogSink(nullptr);
    fs::remove_all(pattern);
}

}  // namespace
