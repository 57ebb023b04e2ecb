// End to end: the real board (`tessera` with TALVO.DLL) meeting trouble in
// its own files, reached as an operator and a client caller reach it: a
// delete through the client port on a full disk, a start with a damaged
// article file, account store or mail store, a start with a damaged
// compiled message file or an emptied text block, and the recovery the
// refused start sends the operator to.
#include <term/board_process.hpp>

#include "client_tool.hpp"

#include <board_test/small_disk.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>

using testing::HasSubstr;
using testing::Not;

namespace {

// Damages or starves a real board's files and checks what it then does. StoreFaults supplies the
// board, a scratch directory outside it and helpers that talk to it through tslink. Most tests
// follow one path: Prepare, Start, store some articles, Stop, damage a file, see the next start
// refused, mend the file, start again and read the articles back. Two parameterised suites run
// that path over tables of damages, one for the module's record files and one for the accounts and
// the mail. Files are altered only while the board is stopped.
constexpr const char* kPassword = "e2e password 9";

using e2e::ToolRun;

// Shared ground for the tests here. Each test calls Prepare and then Start itself; SetUp makes
// only the scratch directory, because one test must first mount a small disk over the board's
// directory.
class StoreFaults : public testing::Test {
protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal: mkdtemp replaces the X's in place, and the
        // result is the directory's name.
        char pattern[] = "/tmp/store-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        // The board is stopped first, also when a test ended early on a failed assertion. The
        // removal takes an error code so that a leftover file cannot throw out of TearDown.
        board.Stop();
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
    }

    void Prepare() {
        board.Install(TALVO_MDF, TALVO_DLL);
        std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
        auto r = board.Command({"user", "add", "Writer", "--keys", "NEWSEDIT", "--password-stdin"},
                               std::string(kPassword) + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // Starts the board and reads its client port afresh, as a restart may change it. False means
    // either that the board did not start or that it printed no port, so tests of a refusal also
    // look at its exit status or its output.
    bool Start() {
        if (!board.Start("sysop password 1")) return false;
        auto found = e2e::ClientPort(board.run());
        if (!found) return false;
        port_ = *found;
        return true;
    }

    // tslink's output goes outside the board's directory, which may be full.
    ToolRun Tslink(const std::vector<std::string>& args) {
        std::string outFile = (scratch_ / "tslink.out").string();
        // Standard output and standard error share one file, so a failed call's message is also
        // found in the result's out.
        return e2e::RunTslink(port_, "Writer", kPassword, args, outFile, outFile);
    }
    std::string Local(const std::string& name, const std::string& contents) {
        std::string path = (scratch_ / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    static std::string Header(const char* topic, const char* attachName) { return e2e::ArticleHeader(topic, attachName); }
    // A new article through the client port; its number.
    std::string Create(const char* topic, const std::string& attachment) {
        // Two steps: the header record creates the article, and the number in the reply then names
        // it for the upload of its attachment.
        ToolRun r = Tslink({"send-record", "sau:newarticle", Local("head.bin", Header(topic, "NOTES.TXT"))});
        std::smatch m;
        // The pattern drops the zero padding: "Article added 00000012" yields "12", the form the
        // attachment's file name needs.
        if (!std::regex_search(r.out, m, std::regex("Article added 0*([0-9]+)"))) {
            // A fatal assertion cannot be used in a function that returns a value. The failure is
            // recorded here, and the empty string lets the caller stop with an assertion of its
            // own.
            ADD_FAILURE() << r.out;
            return "";
        }
        std::string n = m[1];
        r = Tslink({"upload", "sauf:articleul " + n, Local("notes.bin", attachment)});
        EXPECT_THAT(r.out, HasSubstr("Upload successful")) << r.out;
        return n;
    }

    // A new article without an attachment; false when it was not added.
    bool Post(const std::string& topic) {
        ToolRun r = Tslink({"send-record", "sau:newarticle", Local("head.bin", Header(topic.c_str(), ""))});
        return r.out.find("Article added") != std::string::npos;
    }
    // Returns tslink's output for an article's header. User and password can be given because some
    // recoveries lose Writer's account, and the article must then be fetched as Sysop.
    std::string Topic(int number, const std::string& user = "Writer", const char* password = kPassword) {
        std::string outFile = (scratch_ / "tslink.out").string();
        return e2e::RunTslink(port_, user, password, {"request", "sau:articlehead " + std::to_string(number)}, outFile,
                              outFile)
            .out;
    }
    std::filesystem::path At(const char* name) const { return board.dir() / name; }

    tessera::test::BoardProcess board{"LoginDelay=0\n"};
    std::filesystem::path scratch_;
    int port_ = 0;
};

// The delete must be all or nothing: refused on a full disk with article, attachment and log
// untouched, then carried out once there is room.
TEST_F(StoreFaults, ClientDeleteOnAFullDiskIsRefusedAndKeepsTheAttachment) {
    // Mounted before Prepare, so that everything the board writes lands on the small disk. Where
    // mounting is not possible the test is skipped.
    board_test::SmallDisk disk(board.dir(), "8m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    Prepare();
    ASSERT_TRUE(Start()) << board.log();
    std::string n = Create("Kept whole", "attached bytes");
    ASSERT_FALSE(n.empty());
    auto attachment = board.dir() / "TALVO" / (n + ".ATT");
    ASSERT_EQ(tessera::test::ReadFile(attachment), "attached bytes");

    ASSERT_TRUE(disk.Fill());
    ToolRun r = Tslink({"request", "sau:delarticle " + n});
    EXPECT_THAT(r.out, HasSubstr("default answer"));
    EXPECT_THAT(r.out, Not(HasSubstr("Article deleted!")));
    EXPECT_EQ(tessera::test::ReadFile(attachment), "attached bytes");
    EXPECT_THAT(Tslink({"request", "sau:articlehead " + n}).out, HasSubstr("Kept whole"));
    // The removal log must not tell of a removal that did not take place.
    EXPECT_FALSE(std::filesystem::exists(board.dir() / "TALVO" / "REMOVED.LOG"));

    disk.Free();
    // The same request now succeeds, so the earlier refusal left nothing behind that blocks the
    // article.
    EXPECT_EQ(Tslink({"request", "sau:delarticle " + n}).out, "Article deleted!\n");
    EXPECT_FALSE(std::filesystem::exists(attachment));
    EXPECT_THAT(board.Read("TALVO/REMOVED.LOG"), HasSubstr("removed by Writer: article " + n + " "));
    board.Stop();
}

TEST_F(StoreFaults, BoardWithADamagedArticleFileDoesNotStartAndNamesIt) {
    Prepare();
    ASSERT_TRUE(Start()) << board.log();
    for (const char* topic : {"One", "Two", "Three", "Four"}) ASSERT_FALSE(Create(topic, "x").empty());
    board.Stop();
    auto file = board.dir() / "TALVOART.DAT";
    std::string bytes = tessera::test::ReadFile(file);
    ASSERT_FALSE(bytes.empty());
    // Changes the lowest bit of the last byte only. The length stays the same, so the damage can
    // be found only by looking at the contents.
    bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    EXPECT_FALSE(Start());
    EXPECT_NE(board.exitStatus(), 0);
    EXPECT_THAT(board.run(), HasSubstr("RECORD FILE TALVOART.DAT"));
    EXPECT_THAT(board.run(), HasSubstr("DAMAGED"));
    auto check = board.Command({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr("TALVOART.DAT  DAMAGED"));

    auto recover = board.Command({"recover", "TALVOART.DAT"});
    EXPECT_EQ(recover.status, 0) << recover.out;
    // All four articles survive: the flipped bit costs no record.
    EXPECT_THAT(recover.out, HasSubstr("4 records copied"));
    ASSERT_TRUE(Start()) << board.run();
    EXPECT_THAT(Tslink({"request", "sau:articlehead 4"}).out, HasSubstr("Four"));
}

TEST_F(StoreFaults, BoardWithADamagedCompiledTextStartsOnTextsCompiledAgain) {
    Prepare();
    ASSERT_TRUE(Start()) << board.log();
    board.Stop();
    auto compiled = board.dir() / "TALVO.MCV";
    std::string good = tessera::test::ReadFile(compiled), bytes = good;
    // The length is given because the text holds zero bytes; without it the string would end
    // before its first character.
    size_t at = bytes.find(std::string("\0ASK\0", 5));
    ASSERT_NE(at, std::string::npos);
    // Offset 0 is the zero byte and offset 1 the A, so offset 2 is the S: "ASK" becomes "ARK",
    // still a well-formed word of the same length.
    bytes[at + 2] = 'R';
    std::ofstream(compiled, std::ios::binary | std::ios::trunc) << bytes;
    // Writing the file gave it a new time. Setting it to that of TALVO.MSG leaves the altered
    // contents, not a difference in age, as the thing to notice.
    std::filesystem::last_write_time(compiled, std::filesystem::last_write_time(board.dir() / "TALVO.MSG"));

    ASSERT_TRUE(Start()) << board.run();
    EXPECT_THAT(board.run(), HasSubstr("TALVO.MCV fails its check"));
    // Compiling again gives the same bytes as before the damage. The comparison sits inside
    // EXPECT_TRUE so that a mismatch does not print two binary files.
    EXPECT_TRUE(tessera::test::ReadFile(compiled) == good);
    EXPECT_EQ(Tslink({"request", "sau:iseditor"}).out, "Yes\n");
}

// Damage as a failing disk or a careless hand leaves it in a file.
void Overwrite(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}
// Takes the length to keep, not the length to cut off. A value above the file's size would make it
// longer instead.
void Cut(const std::filesystem::path& file, size_t keep) { std::filesystem::resize_file(file, keep); }
// Flips the bits of mask in one byte. The offset counts from the start of the marker's first
// occurrence, not from its end. When the marker is missing the failure is recorded and the file
// stays as it was.
void FlipAfter(const std::filesystem::path& file, const std::string& marker, size_t offset, char mask) {
    std::string bytes = tessera::test::ReadFile(file);
    size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    bytes[at + offset] = static_cast<char>(bytes[at + offset] ^ mask);
    Overwrite(file, bytes);
}

constexpr int kArticles = 60;

// One kind of damage to a record file. The name becomes part of the test's name, so it must be
// unique in its table and hold only letters, digits and underscores.
struct RecordDamage {
    const char* name;
    const char* file;
    std::function<void(const std::filesystem::path&)> damage;
    bool allArticlesStay;
};

class DamagedRecordFile : public StoreFaults, public testing::WithParamInterface<RecordDamage> {};

// The start refuses the damaged file and names recover; recover keeps
// what can be read and the board starts on the result.
TEST_P(DamagedRecordFile, RecoverKeepsWhatCanBeReadAndTheBoardStarts) {
    const RecordDamage& c = GetParam();
    Prepare();
    ASSERT_TRUE(Start()) << board.log();
    for (int i = 1; i <= kArticles; ++i) ASSERT_TRUE(Post("Topic number " + std::to_string(i))) << i;
    board.Stop();
    auto file = At(c.file);
    // The module makes its files while it runs, so this confirms that there is something to damage
    // before the damage is done.
    ASSERT_TRUE(std::filesystem::exists(file));
    c.damage(file);

    EXPECT_FALSE(Start());
    EXPECT_THAT(board.run(), HasSubstr(std::string("tessera recover ") + c.file));
    auto recover = board.Command({"recover", c.file});
    EXPECT_EQ(recover.status, 0) << recover.out;
    // Recover must say under which name it kept the damaged original, so the operator can still go
    // back to it.
    EXPECT_THAT(recover.out, HasSubstr("kept as")) << recover.out;
    // "not an error" is SQLite's text for its success code. Seeing it here would mean that recover
    // reported a reason where SQLite had given none.
    EXPECT_THAT(recover.out, Not(HasSubstr("not an error")));
    ASSERT_TRUE(Start()) << board.run();
    EXPECT_EQ(board.Command({"check"}).status, 0);
    // The oldest article must survive in every case; the newest is asked for only where the damage
    // should not cost any article.
    EXPECT_THAT(Topic(1), HasSubstr("Topic number 1")) << recover.out;
    if (c.allArticlesStay) {
        EXPECT_THAT(Topic(kArticles), HasSubstr("Topic number " + std::to_string(kArticles)));
    }
}

// The cases differ in what is lost. Cutting 4096 bytes off the article file may take the newest
// articles, so only that case does not ask for the last one. FlippedSchema hits offset 7, the T of
// TABLE: 0x54 ^ 0x01 is 0x55, giving "CREATE UABLE records", which spoils the table's definition
// but none of its rows. The two cases on TALVOUSR.DAT leave the article file alone.
INSTANTIATE_TEST_SUITE_P(
    StoreFaults, DamagedRecordFile,
    testing::Values(
        // The last page gone: the newest articles with it.
        RecordDamage{"CutArticles", "TALVOART.DAT",
                     [](const std::filesystem::path& f) { Cut(f, std::filesystem::file_size(f) - 4096); }, false},
        RecordDamage{"CutUserRecords", "TALVOUSR.DAT",
                     [](const std::filesystem::path& f) { Cut(f, std::filesystem::file_size(f) / 2); }, true},
        RecordDamage{"FlippedSchema", "TALVOART.DAT",
                     [](const std::filesystem::path& f) { FlipAfter(f, "CREATE TABLE records", 7, 0x01); }, true},
        RecordDamage{"EmptiedUserRecords", "TALVOUSR.DAT", [](const std::filesystem::path& f) { Overwrite(f, ""); },
                     true}),
    [](const testing::TestParamInfo<RecordDamage>& info) { return std::string(info.param.name); });

struct StoreDamage {
    const char* name;
    const char* file;
    std::function<void(const std::filesystem::path&)> damage;
    const char* refusal;   // what the refused start says of the file
    bool accountsStay;     // Writer can still log on after the recovery
};

class DamagedStore : public StoreFaults, public testing::WithParamInterface<StoreDamage> {};

// A board with articles never starts on a damaged, empty or missing
// account store or a damaged mail store: no new Sysop, no accounts read
// half; `tessera recover` gives a store the board starts on.
TEST_P(DamagedStore, StartIsRefusedUntilRecoverMendsTheStore) {
    const StoreDamage& c = GetParam();
    Prepare();
    // A second account, so that the damage to one caller's row can be told apart from Writer's,
    // who must still be able to log on.
    ASSERT_EQ(board.Command({"user", "add", "Zebedee", "--password-stdin"}, "zebedee password\n").status, 0);
    ASSERT_TRUE(Start()) << board.log();
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(Post("Topic number " + std::to_string(i))) << i;
    board.Stop();
    auto file = At(c.file);
    c.damage(file);
    // Noted before the refused start, because one case removes the file. Afterwards it must still
    // be missing, or still hold the same bytes.
    bool there = std::filesystem::exists(file);
    std::string damaged = there ? tessera::test::ReadFile(file) : "";

    EXPECT_FALSE(Start());
    EXPECT_NE(board.exitStatus(), 0);
    EXPECT_THAT(board.run(), HasSubstr(c.refusal));
    EXPECT_THAT(board.run(), HasSubstr(std::string("tessera recover ") + c.file));
    // A start that took the damaged store for a new board would create a Sysop account, and with
    // it a fresh store in place of the old one.
    EXPECT_THAT(board.run(), Not(HasSubstr("Sysop account created")));
    // The check says what the start says.
    auto check = board.Command({"check"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_THAT(check.out, HasSubstr(std::string("tessera recover ") + c.file));
    // Neither the start nor an account command made a new store of it.
    if (!c.accountsStay) {
        EXPECT_NE(board.Command({"user", "list"}).status, 0);
    }
    EXPECT_EQ(std::filesystem::exists(file), there);
    EXPECT_TRUE(!there || tessera::test::ReadFile(file) == damaged);

    auto recover = board.Command({"recover", c.file});
    EXPECT_EQ(recover.status, 0) << recover.out;
    ASSERT_TRUE(Start()) << board.run() << recover.out;
    EXPECT_EQ(board.Command({"check"}).status, 0);
    // Sysop can log on in all cases, since the start is given his password, so this proves the
    // articles are there even when the other accounts are gone.
    EXPECT_THAT(Topic(3, "Sysop", "sysop password 1"), HasSubstr("Topic number 3"));
    if (c.accountsStay) {
        EXPECT_THAT(Topic(3), HasSubstr("Topic number 3")) << recover.out;
    } else {
        // With the old accounts lost, the start after recover is the one that may create Sysop,
        // which the refused start was not allowed to do.
        EXPECT_THAT(board.run(), HasSubstr("Sysop account created"));
    }
}

// FlippedUserId changes offset 6 of the marker, the last letter of Zebedee: 0x65 ^ 0x02 is 0x67,
// so the row reads "Zebedeg". Writer's row is not touched. Emptied and missing accounts are the
// two cases where no old account can be saved. The mail case writes 5000 bytes that are no
// database at all and expects the accounts to stay.
INSTANTIATE_TEST_SUITE_P(
    StoreFaults, DamagedStore,
    testing::Values(
        // One bit of another caller's ID: his row no longer matches the index.
        StoreDamage{"FlippedUserId", "TSSUSERS.DAT",
                    [](const std::filesystem::path& f) { FlipAfter(f, "Zebedee$", 6, 0x02); }, "TSSUSERS.DAT (the accounts): DAMAGED",
                    true},
        StoreDamage{"ZeroedIndexPage", "TSSUSERS.DAT",
                    [](const std::filesystem::path& f) {
                        std::string bytes = tessera::test::ReadFile(f);
                        ASSERT_GE(bytes.size(), 4u * 4096);
                        // Clears bytes 8192 to 12287, the third block of 4096. The size check
                        // above makes sure that at least one more block follows it, and the file
                        // keeps its length.
                        std::fill(bytes.begin() + 2 * 4096, bytes.begin() + 3 * 4096, '\0');
                        Overwrite(f, bytes);
                    },
                    "TSSUSERS.DAT (the accounts): DAMAGED", true},
        StoreDamage{"EmptiedAccounts", "TSSUSERS.DAT", [](const std::filesystem::path& f) { Overwrite(f, ""); },
                    "TSSUSERS.DAT, the account store, is empty", false},
        StoreDamage{"MissingAccounts", "TSSUSERS.DAT", [](const std::filesystem::path& f) { std::filesystem::remove(f); },
                    "TSSUSERS.DAT, the account store, is missing", false},
        StoreDamage{"DamagedMail", "TSSMAIL.DAT", [](const std::filesystem::path& f) { Overwrite(f, std::string(5000, 'm')); },
                    "TSSMAIL.DAT (the mail): NOT A DATABASE", true}),
    [](const testing::TestParamInfo<StoreDamage>& info) { return std::string(info.param.name); });

// An emptied text block does not compile: the texts compiled from it before
// stay, and the start names the text block and its line.
TEST_F(StoreFaults, EmptiedTextBlockStopsTheStartAndKeepsTheCompiledTexts) {
    Prepare();
    ASSERT_TRUE(Start()) << board.log();
    board.Stop();
    auto compiled = At("TALVO.MCV");
    std::string good = tessera::test::ReadFile(compiled);
    Overwrite(At("TALVO.MSG"), "");
    // Ten seconds ahead of the compiled file, so the emptied source counts as newer even where
    // file times are coarse.
    std::filesystem::last_write_time(At("TALVO.MSG"), std::filesystem::last_write_time(compiled) + std::chrono::seconds(10));

    EXPECT_FALSE(Start());
    EXPECT_THAT(board.run(), HasSubstr("TALVO.MSG(1)"));
    EXPECT_THAT(board.run(), Not(HasSubstr("OUT OF RANGE")));
    // The failed compilation must not touch the last good result.
    EXPECT_TRUE(tessera::test::ReadFile(compiled) == good);

    // The emptied file is still there, and copy_file fails on an existing target unless it is told
    // to overwrite.
    std::filesystem::copy_file(TALVO_MSG, At("TALVO.MSG"), std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(Start()) << board.run();
    EXPECT_EQ(Tslink({"request", "sau:iseditor"}).out, "Yes\n");
}

}  // namespace
