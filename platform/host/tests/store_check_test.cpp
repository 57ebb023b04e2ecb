// `tessera check` and `tessera recover` run as the operator runs them, on a
// host directory whose record file and account store are damaged on disk.
#include <host/host.h>
#include <tessera/accounts.hpp>
#include <tessera/core.hpp>
#include <tessera/records.hpp>
#include <tessera/services.hpp>

#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The length passed on every open. The records written are shorter, at most 704 bytes, so the
// tests also cover records of varying length.
constexpr unsigned kLength = 1200;
// Numbers run from 1 to 60. Several expectations spell out 60 themselves and have to change along
// with this.
constexpr int kRecords = 60;

// A status of -1 means that the command did not exit by itself; output holds stdout and stderr
// together.
struct Outcome {
    int status = -1;
    std::string output;
};

// Returns the bytes unchanged; a file that cannot be opened gives an empty string.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so a command
// run next sees every byte.
void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Each test gets its own host directory with 60 records and one account. The tests damage the
// files directly, run the real program on them, and read the result back in this process.
class StoreCheck : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/store-check-XXXXXX";
        // mkdtemp writes the chosen name over the X's, hence a writable array and not a string
        // literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        tessera::SetHostDirectory(dir_);
        // A fatal error in the library becomes an exception, so it surfaces in the test that
        // caused it.
        tessera::SetFatalHandler([](const std::string& text) { throw std::runtime_error(text); });
        // Definitions outlive a single test in this process, so those of an earlier directory are
        // dropped before the new ones are loaded.
        tessera::records::ForgetDefinitions();
        Write(dir_ / "VAVIVA.CFG", "NLingo=1\nLNG=English/ANSI\n");
        Write(dir_ / "NEWS.MDF", "Module file: NEWS.DLL\nRecord key: NEWS.DAT 0 INT16 0 2 UNIQUE\n");
        ASSERT_TRUE(tessera::records::LoadDefinitions(dir_ / "NEWS.MDF").ok());
        HostRecordFile* f = HostRecordOpen("NEWS.DAT", kLength, 0, 0);
        for (int16_t n = 1; n <= kRecords; ++n) {
            std::string r = Record(n);
            // The insert takes no file argument; it works on the file selected last.
            HostRecordSelect(f);
            ASSERT_TRUE(HostRecordInsertVar(r.data(), static_cast<unsigned>(r.size())));
        }
        HostRecordClose(f);
        auto store = tessera::AccountStore::Open(dir_ / tessera::kAccountStoreName);
        ASSERT_TRUE(store) << store.status().message();
        ASSERT_TRUE((*store)->AddUser({.id = "Sysop", .className = "SYSOP"}, "a long enough password"));
    }
    // The record files are closed before their directory is deleted. The error code keeps a failed
    // removal from throwing during teardown.
    void TearDown() override {
        tessera::records::CloseAll();
        tessera::SetFatalHandler(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Record n: its number, then text that tells it from every other.
    static std::string Record(int16_t n) {
        std::string r(2, '\0');
        std::memcpy(r.data(), &n, 2);
        // The letter repeats every 26 records, so the digits at the end tell them apart: records 1
        // and 27 both hold 700 times 'b', then "1" and "27". Record 27 is 2 + 700 + 2 = 704 bytes
        // long.
        r += std::string(700, static_cast<char>('a' + n % 26)) + std::to_string(n);
        return r;
    }

    Outcome Tessera(const std::string& arguments) {
        std::string command = std::string(TESSERA_BIN) + " -d " + dir_.string() + " " + arguments + " 2>&1";
        Outcome r;
        FILE* p = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
        // pclose returns a wait status, not the exit code. A command ended by a signal has no exit
        // code and is reported as -1, which no expected status matches.
        int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    // The records the file holds now, read through the record layer.
    std::map<int16_t, std::string> Stored() {
        // Keyed by the number in the first two bytes, so two records with the same number would
        // count as one.
        std::map<int16_t, std::string> out;
        HostRecordFile* f = HostRecordOpen("NEWS.DAT", kLength, 0, 0);
        std::string buffer(kLength, '\0');
        HostRecordSelect(f);
        for (bool found = HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST); found;
             found = HostRecordQueryStep(HOST_QUERY_NEXT)) {
            HostRecordGetAtPosition(buffer.data(), HostRecordPosition(), 0, 0);
            int16_t n;
            std::memcpy(&n, buffer.data(), 2);
            // The buffer is always 1200 bytes long; only the part up to the length of the last
            // read belongs to this record, and without the cut no comparison with Record would
            // hold.
            out[n] = buffer.substr(0, f->lastLength);
        }
        HostRecordClose(f);
        return out;
    }

    fs::path dir_;
};

TEST_F(StoreCheck, HealthyBoardPassesEveryStore) {
    Outcome r = Tessera("check");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("NEWS.DAT      ok, 60 records"));
    EXPECT_THAT(r.output, HasSubstr("TSSUSERS.DAT  ok (accounts)"));
    // A store that does not exist yet is no damage: the status above is still 0.
    EXPECT_THAT(r.output, HasSubstr("TSSMAIL.DAT   not created yet (mail)"));
}

// The last byte flipped: every record is still readable, only a key column
// disagrees with its index.  Recovery takes the keys from the record bytes
// again, so nothing is lost.
TEST_F(StoreCheck, FlippedLastByteIsNamedAndRecoveredWhole) {
    std::string bytes = Read(dir_ / "NEWS.DAT");
    // The exclusive or changes one bit whatever the byte was, so the file is sure to differ.
    bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
    Write(dir_ / "NEWS.DAT", bytes);

    Outcome check = Tessera("check");
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.output, HasSubstr("NEWS.DAT      DAMAGED: "));
    EXPECT_THAT(check.output, HasSubstr("tessera recover NEWS.DAT"));

    // The name is given in lower case on purpose; the file is found and reported as NEWS.DAT.
    Outcome recover = Tessera("recover news.dat");
    EXPECT_EQ(recover.status, 0) << recover.output;
    EXPECT_THAT(recover.output, HasSubstr("NEWS.DAT: 60 records copied"));
    EXPECT_THAT(recover.output, HasSubstr("kept as NEWS.BAD"));
    EXPECT_EQ(Read(dir_ / "NEWS.BAD"), bytes);
    EXPECT_EQ(Tessera("check").status, 0);
    auto stored = Stored();
    // The count comes first because the loop below checks only the records that are there and
    // would pass on an empty map.
    ASSERT_EQ(stored.size(), 60u);
    for (auto& [n, record] : stored) EXPECT_EQ(record, Record(n)) << n;
}

// A page in the middle overwritten: what lay on it is gone, every other
// record comes over unchanged, and a second recovery keeps the first
// damaged file.
TEST_F(StoreCheck, RecoveryCopiesEveryRecordAroundALostPage) {
    std::string bytes = Read(dir_ / "NEWS.DAT");
    ASSERT_GT(bytes.size(), 12u * 4096);
    // Overwrites bytes 41060 to 45055: the eleventh page of 4096 bytes except for its first 100.
    for (size_t i = 10 * 4096 + 100; i < 11 * 4096; ++i) bytes[i] = 0x55;
    Write(dir_ / "NEWS.DAT", bytes);
    // The name for the damaged copy is already taken, so recovery has to move on to NEWS.BA1 and
    // leave this one alone.
    Write(dir_ / "NEWS.BAD", "an older damaged copy");

    Outcome recover = Tessera("recover NEWS.DAT");
    EXPECT_EQ(recover.status, 0) << recover.output;
    EXPECT_THAT(recover.output, HasSubstr("reading failed at 1 place(s)"));
    EXPECT_THAT(recover.output, HasSubstr("kept as NEWS.BA1"));
    EXPECT_EQ(Read(dir_ / "NEWS.BAD"), "an older damaged copy");
    auto stored = Stored();
    EXPECT_LT(stored.size(), 60u);
    // A page has room for about five records of some 703 bytes, so losing one must cost fewer than
    // ten.
    EXPECT_GT(stored.size(), 50u);
    for (auto& [n, record] : stored) EXPECT_EQ(record, Record(n)) << n;
    EXPECT_EQ(Tessera("check").status, 0);

    // Positions are never handed out twice, also after a recovery.
    HostRecordFile* f = HostRecordOpen("NEWS.DAT", kLength, 0, 0);
    // 99 lies outside 1 to 60, so the unique key cannot refuse it.
    std::string r = Record(99);
    HostRecordSelect(f);
    ASSERT_TRUE(HostRecordInsertVar(r.data(), static_cast<unsigned>(r.size())));
    // Fewer than 60 records are left, so a position counted from them would be 60 at most; one
    // above 60 shows that the old numbering goes on.
    EXPECT_GT(HostRecordPosition(), static_cast<uint32_t>(kRecords));
    HostRecordClose(f);
}

// The accounts and the mail are recovered row by row as well, by rowid, so
// that a mail keeps its number; a store cut short keeps what lies before
// the cut.
TEST_F(StoreCheck, AccountAndMailStoresAreRecoveredRowByRow) {
    {
        // The inner scope lets go of the store before its file is changed byte by byte below.
        auto store = tessera::AccountStore::Open(dir_ / tessera::kAccountStoreName);
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->AddUser({.id = "Writer", .className = "SYSOP"}, "another long password"));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "TSSMAIL.DAT").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, tessera::MailSchema(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Writes 300 mails with ids 3, 6, up to 900; the gaps would expose a recovery that numbers
    // rows afresh. For i = 7 the row has id 21, subject "mail 7", a body of 900 times 'a' and then
    // "7", and unread 1.
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                           "INSERT INTO mail(id, sender, receiver, subject, body, unread) "
                           "SELECT i * 3, 'Sysop', 'Writer', 'mail ' || i, printf('%.900c', 'a') || i, i % 2 FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Cut only after the database is closed, so that the file is complete when its second half is
    // dropped.
    fs::resize_file(dir_ / "TSSMAIL.DAT", fs::file_size(dir_ / "TSSMAIL.DAT") / 2);
    std::string users = Read(dir_ / "TSSUSERS.DAT");
    // Changes only those copies of the name directly followed by '$': 'r' is 0x72, and 0x72 ^ 0x02
    // is 0x70, 'p', so they read "Writep". Other copies keep the old name, and the store
    // contradicts itself.
    for (size_t at = users.find("Writer"); at != std::string::npos; at = users.find("Writer", at + 1))
        if (users[at + 6] == '$') users[at + 5] = static_cast<char>(users[at + 5] ^ 0x02);
    Write(dir_ / "TSSUSERS.DAT", users);

    Outcome check = Tessera("check");
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.output, HasSubstr("TSSUSERS.DAT  DAMAGED"));
    EXPECT_THAT(check.output, HasSubstr("TSSMAIL.DAT   DAMAGED"));

    Outcome accounts = Tessera("recover TSSUSERS.DAT");
    EXPECT_EQ(accounts.status, 0) << accounts.output;
    EXPECT_THAT(accounts.output, HasSubstr("2 rows copied into a fresh file (users 2, classes 0, ssh_keys 0)"));
    EXPECT_THAT(accounts.output, HasSubstr("kept as TSSUSERS.BAD"));
    EXPECT_EQ(Read(dir_ / "TSSUSERS.BAD"), users);
    // The fresh file must be readable and writable by its owner alone, as it holds the accounts.
    EXPECT_EQ(fs::status(dir_ / "TSSUSERS.DAT").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    {
        auto store = tessera::AccountStore::Open(dir_ / tessera::kAccountStoreName);
        ASSERT_TRUE(store);
        EXPECT_TRUE((*store)->CheckPassword("Sysop", "a long enough password"));
        // The row's own bytes decide: the account comes back under the changed name, with its
        // password still valid.
        EXPECT_TRUE((*store)->CheckPassword("Writep", "another long password"));
    }

    Outcome mail = Tessera("recover TSSMAIL.DAT");
    EXPECT_EQ(mail.status, 0) << mail.output;
    EXPECT_THAT(mail.output, HasSubstr("reading failed at 1 place(s)"));
    EXPECT_EQ(Tessera("check").status, 0);
    ASSERT_EQ(sqlite3_open((dir_ / "TSSMAIL.DAT").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, subject, body, unread FROM mail ORDER BY id", -1, &st, nullptr), SQLITE_OK);
    int rows = 0;
    // SQLite returns a null pointer for NULL, from which no std::string may be built; the
    // placeholder makes such a column fail the comparison instead.
    auto text = [&](int column) {
        auto t = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
        return std::string(t ? t : "(null)");
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
        int64_t id = sqlite3_column_int64(st, 0);
        // Undoes the i * 3 of the insert, so id 21 must carry the text of mail 7. A renumbered row
        // would not match its own subject and body.
        std::string n = std::to_string(id / 3);
        EXPECT_EQ(text(1), "mail " + n) << id;
        EXPECT_EQ(text(2), std::string(900, 'a') + n) << id;
        EXPECT_EQ(sqlite3_column_int(st, 3), (id / 3) % 2);
        ++rows;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // The upper bound shows that the cut cost rows, the lower one that recovery did not stop near
    // the start.
    EXPECT_GT(rows, 50);
    EXPECT_LT(rows, 300);
    // The count reported must equal the rows really found, both in total and for the mail table.
    EXPECT_THAT(mail.output, HasSubstr(std::to_string(rows) + " rows copied into a fresh file (mail " + std::to_string(rows) + ")"));
}

}  // namespace
