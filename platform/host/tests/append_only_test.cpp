// Append-only record files: the database refuses every change in place,
// and `tessera check` finds a record changed, taken out or cut off behind
// the host's back, while recovery keeps the file append-only.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/records.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace tessera::records;
using ::testing::HasSubstr;

namespace {

// Each test starts from a file of five records written through the host's record calls, then tries
// to alter it through the host or with plain SQL, and lets CheckDatabase judge the result. An
// empty string from CheckDatabase means it found nothing wrong. Work on the database file outside
// the host's record calls comes after CloseAll, and a test that wants the host's calls again opens
// the file anew.
constexpr unsigned kLength = 32;

class AppendOnly : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/append-only-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and is read only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        tessera::SetHostDirectory(dir_);
        tessera::SetFatalHandler([](const std::string& text) { throw std::runtime_error(text); });
        ForgetDefinitions();
        // Defined as a module's definition file says it.
        std::ofstream(dir_ / "LOG.MDF") << "Module name: Log\n"
                                           "Record key: TRAIL.DAT 0 UINT32 0 4 UNIQUE\n"
                                           "Record file: TRAIL.DAT APPEND-ONLY\n";
        // The stream that wrote the definition was a temporary, destroyed at the end of its
        // statement, so the text is flushed and closed before it is loaded here.
        ASSERT_TRUE(LoadDefinitions(dir_ / "LOG.MDF").ok());
        file_ = HostRecordOpen("TRAIL.DAT", kLength, 0, 0);
        HostRecordSelect(file_);
        for (uint32_t n = 1; n <= 5; ++n) {
            char r[kLength] = {};
            memcpy(r, &n, 4);
            snprintf(r + 4, sizeof r - 4, "entry %u", n);
            // The length covers the key, the text and its zero: "entry 1" gives 4 + 7 + 1 = 12 of
            // the 32 bytes.
            ASSERT_TRUE(HostRecordInsertVar(r, 4 + static_cast<unsigned>(strlen(r + 4)) + 1));
        }
    }
    void TearDown() override {
        CloseAll();
        ForgetDefinitions();
        tessera::SetFatalHandler(nullptr);
        fs::remove_all(dir_);
    }
    fs::path Path() const { return dir_ / "TRAIL.DAT"; }
    // What a tool without the host's guards would do to the file.
    void Behind(const std::string& sql) {
        CloseAll();
        sqlite3* db = nullptr;
        // A failed ASSERT here returns from Behind only; the calling test goes on.
        ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        // EXPECT rather than ASSERT, so that the message is freed and the connection closed even
        // when the SQL fails.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    fs::path dir_;
    HostRecordFile* file_ = nullptr;
};

TEST_F(AppendOnly, TheHostAddsButNeverChangesOrRemoves) {
    uint32_t key = 3;
    char r[kLength];
    ASSERT_TRUE(HostRecordGet(r, &key, 0, HOST_GET_EQUAL, 0));
    strcpy(r + 4, "rewritten");
    // The new length is the key plus "rewritten" and its zero, 4 + 10 = 14 bytes. Neither this
    // call nor the delete names a record: both act on the one fetched above.
    EXPECT_FALSE(HostRecordUpdateVar(r, 4 + 10));
    EXPECT_FALSE(HostRecordDelete());
    // Reading again overwrites the edit in r, so the comparison sees what the file holds.
    ASSERT_TRUE(HostRecordGet(r, &key, 0, HOST_GET_EQUAL, 0));
    EXPECT_STREQ(r + 4, "entry 3");
    EXPECT_EQ(CheckDatabase(Path(), true), "");
}

TEST_F(AppendOnly, CheckFindsWhatWasDoneBehindTheHostsBack) {
    struct Case {
        const char* what;
        const char* sql;
        const char* found;
    };
    // The new data keeps key 3 in its first four bytes, so only the content differs. Where the
    // triggers are put back under their old names, the damage has to show in the records and links
    // themselves: a gap at 2 is reported at position 3, the next one left, while a lost last
    // record has no successor and is reported as after position 4.
    const Case cases[] = {
        {"a record changed", "DROP TRIGGER append_only_update; UPDATE records SET data = X'0300000041' WHERE pos = 3;",
         "CHANGED"},
        {"a record changed, its guards put back",
         "DROP TRIGGER append_only_update; UPDATE records SET data = X'0300000041' WHERE pos = 3; "
         "CREATE TRIGGER append_only_update BEFORE UPDATE ON records BEGIN SELECT RAISE(ABORT, 'x'); END;",
         "position 3"},
        {"a record taken out with its link",
         "DROP TRIGGER append_only_delete; DROP TRIGGER chain_delete; DELETE FROM records WHERE pos = 2; "
         "DELETE FROM chain WHERE pos = 2; "
         "CREATE TRIGGER append_only_delete BEFORE DELETE ON records BEGIN SELECT RAISE(ABORT, 'x'); END; "
         "CREATE TRIGGER chain_delete BEFORE DELETE ON chain BEGIN SELECT RAISE(ABORT, 'x'); END;",
         "position 3"},
        {"the last record cut off",
         "DROP TRIGGER append_only_delete; DROP TRIGGER chain_delete; DELETE FROM records WHERE pos = 5; "
         "DELETE FROM chain WHERE pos = 5; "
         "CREATE TRIGGER append_only_delete BEFORE DELETE ON records BEGIN SELECT RAISE(ABORT, 'x'); END; "
         "CREATE TRIGGER chain_delete BEFORE DELETE ON chain BEGIN SELECT RAISE(ABORT, 'x'); END;",
         "after position 4"},
    };
    fs::path intact = dir_ / "INTACT.DAT";
    CloseAll();
    fs::copy_file(Path(), intact);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the intact copy, so damage from one cannot account for what the
        // next one finds.
        fs::copy_file(intact, Path(), fs::copy_options::overwrite_existing);
        ASSERT_EQ(CheckDatabase(Path(), true), "");
        Behind(c.sql);
        EXPECT_THAT(CheckDatabase(Path(), true), HasSubstr(c.found));
    }
}

TEST_F(AppendOnly, ANewRecordCannotBeSlippedInWithoutTheHost) {
    CloseAll();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
    // The link's function is the host's own: a plain tool cannot add.
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO records (data, k0_0) VALUES (X'06000000', 6)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // The refused insert must also leave nothing half done, neither a record nor a link.
    EXPECT_EQ(CheckDatabase(Path(), true), "");
}

TEST_F(AppendOnly, RecoveryKeepsTheFileAppendOnlyAndChained) {
    CloseAll();
    Recovery r;
    ASSERT_TRUE(Recover(Path(), "TRAIL.DAT", r).ok());
    EXPECT_EQ(r.copied, 5u);
    EXPECT_EQ(CheckDatabase(Path(), true), "");
    file_ = HostRecordOpen("TRAIL.DAT", kLength, 0, 0);
    HostRecordSelect(file_);
    uint32_t key = 1;
    char rec[kLength];
    ASSERT_TRUE(HostRecordGet(rec, &key, 0, HOST_GET_EQUAL, 0));
    // The delete is aimed at the record just fetched, so its refusal shows that the recovered file
    // has its guards again, not just its five records.
    EXPECT_FALSE(HostRecordDelete());
}

}  // namespace
