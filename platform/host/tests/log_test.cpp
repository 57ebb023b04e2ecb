// The board's log: a LogFile= that a rotation renames is reopened on
// request, and under systemd the lines carry the journal's priorities.
#include "term/board_process.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::BoardProcess;

namespace {

// Waits for `text` in the file (a board writes on its own loop).
bool Appears(const std::filesystem::path& file, const std::string& text) {
    for (int i = 0; i < 250; ++i) {
        if (tessera::test::ReadFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Log, ALogFileRenamedByARotationIsReopenedByCommandAndBySighup) {
    BoardProcess board("LogFile=board.log\n");
    board.WatchLog("board.log");
    ASSERT_TRUE(board.Start("board-secret-1")) << board.log() << board.Read("board.log");
    EXPECT_THAT(board.log(), Not(HasSubstr("ready for callers")));  // the file has them, not stderr
    struct stat s{};
    ASSERT_EQ(stat((board.dir() / "board.log").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0640u);

    std::filesystem::rename(board.dir() / "board.log", board.dir() / "board.log.1");
    auto r = board.Command({"reopen-log"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("PID " + std::to_string(board.pid())));
    ASSERT_TRUE(Appears(board.dir() / "board.log", "log file " + (board.dir() / "board.log").string() + " reopened"));
    EXPECT_EQ(board.Command({"cleanup"}).status, 0);
    ASSERT_TRUE(Appears(board.dir() / "board.log", "clean-up"));
    std::string rotated = board.Read("board.log.1");
    EXPECT_THAT(rotated, HasSubstr("ready for callers"));
    EXPECT_THAT(rotated, Not(HasSubstr("clean-up")));
    EXPECT_TRUE(std::regex_search(board.Read("board.log"), std::regex("(^|\n)20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9:]{8} clean-up")));

    std::filesystem::rename(board.dir() / "board.log", board.dir() / "board.log.2");
    kill(board.pid(), SIGHUP);
    ASSERT_TRUE(Appears(board.dir() / "board.log", "reopened"));
    EXPECT_TRUE(board.running());
    EXPECT_EQ(board.Signal(SIGTERM), 0);
    EXPECT_THAT(board.Read("board.log"), HasSubstr("stopped"));
    EXPECT_EQ(board.Command({"reopen-log"}).status, 1);
}

TEST(Log, UnderSystemdLinesCarryTheirPriorityAndNoTimeStampAndNoPasswordIsShown) {
    BoardProcess board("LogFile=unused.log\nTelentPort=1\n");
    // The journal's stream is the board's standard error: the test's capture.
    std::ofstream(board.dir() / "tessera.log");
    struct stat s{};
    ASSERT_EQ(stat((board.dir() / "tessera.log").c_str(), &s), 0);
    setenv("JOURNAL_STREAM", (std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino)).c_str(), 1);
    bool started = board.Start("");
    unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(started) << board.log();
    std::string log = board.log();
    EXPECT_THAT(log, HasSubstr("\n<6>ready for callers\n"));
    EXPECT_THAT(log, HasSubstr("<4>warning: VAVIVA.CFG line 8: unknown setting TelentPort="));
    EXPECT_THAT(log, HasSubstr("<6>LogFile=unused.log is not used: the log goes to the journal"));
    EXPECT_THAT(log, HasSubstr("Sysop account created with a password shown to no one"));
    EXPECT_THAT(log, Not(HasSubstr("shown this once")));
    EXPECT_FALSE(std::regex_search(log, std::regex("(^|\n)20[0-9]{2}-")));
    EXPECT_FALSE(std::filesystem::exists(board.dir() / "unused.log"));

    // A second board on the same port: its refusal is an error.
    BoardProcess other("TelnetPort=" + std::to_string(board.port()) + "\n");
    std::ofstream(other.dir() / "tessera.log");
    ASSERT_EQ(stat((other.dir() / "tessera.log").c_str(), &s), 0);
    setenv("JOURNAL_STREAM", (std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino)).c_str(), 1);
    EXPECT_FALSE(other.Start("board-secret-1"));
    unsetenv("JOURNAL_STREAM");
    EXPECT_THAT(other.log(), HasSubstr("<3>cannot start: telnet port " + std::to_string(board.port()) + " is in use"));
}

}  // namespace
