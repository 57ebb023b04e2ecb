// End to end: the real board (`tessera` with TALVO.DLL) meeting trouble in
// its own files, reached as an operator and a client caller reach it: a
// delete through the client port on a full disk, a start with a damaged
// article file, a start with a damaged compiled message file.
#include <term/board_process.hpp>

#include "client_tool.hpp"

#include <board_test/small_disk.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* kPassword = "e2e password 9";

using e2e::ToolRun;

// Nothing is installed in SetUp: each test calls Prepare and then Start itself, so that a test can
// first put a small disk under the board's directory.
class StoreFaults : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/store-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        board.Stop();
        std::error_code ec;
        // The error_code form does not throw, so a failed removal cannot end TearDown with an
        // exception.
        std::filesystem::remove_all(scratch_, ec);
    }

    void Prepare() {
        board.Install(TALVO_MDF, TALVO_DLL);
        std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
        auto r = board.Command({"user", "add", "Writer", "--keys", "NEWSEDIT", "--password-stdin"},
                               std::string(kPassword) + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // False covers both a board that did not start and one whose output names no client port. The
    // port is read again at each start, so Tslink follows a restarted board.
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
        return e2e::RunTslink(port_, "Writer", kPassword, args, outFile, outFile);
    }
    std::string Local(const std::string& name, const std::string& contents) {
        std::string path = (scratch_ / name).string();
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // tslink reads it.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    static std::string Header(const char* topic, const char* attachName) { return e2e::ArticleHeader(topic, attachName); }
    // A new article through the client port; its number.
    std::string Create(const char* topic, const std::string& attachment) {
        ToolRun r = Tslink({"send-record", "sau:newarticle", Local("head.bin", Header(topic, "NOTES.TXT"))});
        std::smatch m;
        // Leading zeros stay outside the group: "Article added 00000012" yields "12", the form the
        // attachment's file name uses (12.ATT).
        if (!std::regex_search(r.out, m, std::regex("Article added 0*([0-9]+)"))) {
            ADD_FAILURE() << r.out;
            return "";
        }
        // The match points into r.out, so the number must be copied before r is assigned again.
        std::string n = m[1];
        r = Tslink({"upload", "sauf:articleul " + n, Local("notes.bin", attachment)});
        EXPECT_THAT(r.out, HasSubstr("Upload successful")) << r.out;
        return n;
    }

    tessera::test::BoardProcess board{"LoginDelay=0\n"};
    std::filesystem::path scratch_;
    int port_ = 0;
};

TEST_F(StoreFaults, ClientDeleteOnAFullDiskIsRefusedAndKeepsTheAttachment) {
    board_test::SmallDisk disk(board.dir(), "8m");
    // Mounted before Prepare, so that the board's own files land on the disk that is filled later.
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    Prepare();
    ASSERT_TRUE(Start()) << board.log();
    std::string n = Create("Kept whole", "attached bytes");
    ASSERT_FALSE(n.empty());
    auto attachment = board.dir() / "TALVO" / (n + ".ATT");
    ASSERT_EQ(tessera::test::ReadFile(attachment), "attached bytes");

    // Filled only once the article is stored, so that the delete is the first request to meet the
    // full disk.
    ASSERT_TRUE(disk.Fill());
    ToolRun r = Tslink({"request", "sau:delarticle " + n});
    EXPECT_THAT(r.out, HasSubstr("default answer"));
    EXPECT_THAT(r.out, Not(HasSubstr("Article deleted!")));
    EXPECT_EQ(tessera::test::ReadFile(attachment), "attached bytes");
    EXPECT_THAT(Tslink({"request", "sau:articlehead " + n}).out, HasSubstr("Kept whole"));
    EXPECT_FALSE(std::filesystem::exists(board.dir() / "TALVO" / "REMOVED.LOG"));

    disk.Free();
    // The same request now succeeds, so the refusal left the article whole and still deletable.
    EXPECT_EQ(Tslink({"request", "sau:delarticle " + n}).out, "Article deleted!\n");
    EXPECT_FALSE(std::filesystem::exists(attachment));
    EXPECT_THAT(board.Read("TALVO/REMOVED.LOG"), HasSubstr("removed by Writer: article " + n + " "));
    // The disk goes out of scope before TearDown runs, so the board is stopped here, while its
    // directory is still there.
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
    // Flipping the lowest bit always changes the byte and keeps the file's length: 0x40 becomes
    // 0x41.
    bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    EXPECT_FALSE(Start());
    // Start can also fail for want of a port; the exit status and the named file show that the
    // damage stopped it.
    EXPECT_NE(board.exitStatus(), 0);
    EXPECT_THAT(board.run(), HasSubstr("RECORD FILE TALVOART.DAT"));
    EXPECT_THAT(board.run(), HasSubstr("DAMAGED"));
    auto check = board.Command({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr("TALVOART.DAT  DAMAGED"));

    auto recover = board.Command({"recover", "TALVOART.DAT"});
    EXPECT_EQ(recover.status, 0) << recover.out;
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
    // The length is given because a plain literal would end at its first NUL, leaving an empty
    // string that is found at 0.
    size_t at = bytes.find(std::string("\0ASK\0", 5));
    ASSERT_NE(at, std::string::npos);
    // The match begins at the NUL, so at + 2 is the S: ASK becomes ARK, with no offset moved.
    bytes[at + 2] = 'R';
    std::ofstream(compiled, std::ios::binary | std::ios::trunc) << bytes;
    // The rewrite gave the file a new time. With the time of TALVO.MSG, it is the content that has
    // to give the damage away.
    std::filesystem::last_write_time(compiled, std::filesystem::last_write_time(board.dir() / "TALVO.MSG"));

    ASSERT_TRUE(Start()) << board.run();
    EXPECT_THAT(board.run(), HasSubstr("TALVO.MCV fails its check"));
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(tessera::test::ReadFile(compiled) == good);
    EXPECT_EQ(Tslink({"request", "sau:iseditor"}).out, "Yes\n");
}

}  // namespace
