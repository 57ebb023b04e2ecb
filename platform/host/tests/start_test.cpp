// Starting a board: what a start that cannot go on says, that it leaves the
// directory as it found it, and what a start that works says first.
#include "term/board_process.hpp"
#include "term/telnet_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::BoardProcess;
using tessera::test::TelnetClient;

namespace {

// Collects the names of the entries directly in dir, not those in subdirectories. As a set, two
// snapshots compare equal whatever order the iterator gives; only names are compared, so a changed
// content goes unnoticed.
std::set<std::string> Names(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    names.erase("tessera.log");  // the test's own capture of the output
    return names;
}

// A port of 127.0.0.1 that this process listens on.
struct HeldPort {
    HeldPort() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in a is still zero, which lets the kernel pick a free one; getsockname below
        // reads back which it was.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 1);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    // The port stays taken until the holder goes out of scope, so it has to outlive the start
    // under test.
    ~HeldPort() { close(fd); }
    int fd = -1, port = 0;
};

TEST(Start, AFailedStartSaysWhyAndLeavesTheDirectoryAsItWas) {
    HeldPort held;
    std::string port = std::to_string(held.port);
    // This test process holds the port, so its own PID is the one the message must name.
    std::string me = "PID " + std::to_string(getpid());
    struct Case {
        std::string name, config;
        // Null where a case needs no change to the directory; it is tested before the call because
        // calling an empty std::function throws.
        std::function<void(BoardProcess&)> prepare;
        std::vector<std::string> says;
    } cases[] = {
        {"telnet port in use", "TelnetPort=" + port + "\n", nullptr,
         {"cannot start: telnet port " + port + " is in use by " + me, "TelnetPort=" + port + " in ", "VAVIVA.CFG",
          "--telnet-port N"}},
        {"client port in use", "ClientPort=" + port + "\n", nullptr,
         {"client/server port " + port + " is in use by " + me, "ClientPort=" + port + " in ", "--client-port N"}},
        // The texts are read after the account store is opened and the
        // modules' files described: what those made goes again.
        {"no texts", "", [](BoardProcess& b) { std::filesystem::remove(b.dir() / "TSSPRIME.MSG"); },
         {"cannot start", "removed what it had made: TSSUSERS.DAT"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardProcess board(c.config);
        board.Install(TERMTEST_MDF, TERMTEST_SO);
        if (c.prepare) c.prepare(board);
        // Taken after Install and prepare, so the text file removed by the last case is missing
        // from both snapshots.
        std::set<std::string> before = Names(board.dir());
        EXPECT_FALSE(board.Start(""));
        EXPECT_EQ(board.exitStatus(), 1);
        for (auto& text : c.says) EXPECT_THAT(board.log(), HasSubstr(text));
        // A start that fails must not announce a password or an account, since the account store
        // it made is removed again.
        EXPECT_THAT(board.log(), Not(HasSubstr("shown this once")));
        EXPECT_THAT(board.log(), Not(HasSubstr("Sysop account")));
        EXPECT_THAT(board.log(), Not(HasSubstr("module(s) running")));
        EXPECT_EQ(Names(board.dir()), before);
    }
}

TEST(Start, PortOptionsOverrideTheSettingsForOneStart) {
    HeldPort held;
    // Both settings name the taken port, so the start succeeds only if each option wins over its
    // setting.
    BoardProcess board("TelnetPort=" + std::to_string(held.port) + "\nClientPort=" + std::to_string(held.port) + "\n");
    // Port 0 leaves the choice to the system. The two options also cover both spellings, the value
    // as its own argument and after an equals sign.
    ASSERT_TRUE(board.Start("board-secret-1", {"--telnet-port", "0", "--client-port=0"})) << board.log();
    EXPECT_NE(board.port(), held.port);
    TelnetClient c;
    ASSERT_TRUE(c.Connect(board.port()));
    EXPECT_THAT(c.Until("User-ID: "), HasSubstr("User-ID: "));
    // The override lasts for one start: the file still names the held port.
    EXPECT_THAT(board.Read("VAVIVA.CFG"), HasSubstr("TelnetPort=" + std::to_string(held.port)));

    // 70000 lies above 65535, the highest port. A wrong command line ends with 2, a start that
    // fails with 1.
    auto bad = board.Command({"run", "--telnet-port", "70000"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.out, HasSubstr("--telnet-port 70000: not a port number"));
    // The number 5 is a valid port, so what is refused is the option on a command other than run.
    auto misplaced = board.Command({"who", "--client-port", "5"});
    EXPECT_EQ(misplaced.status, 2);
}

TEST(Start, ASecondBoardInTheDirectoryIsRefusedBeforeItLoadsAnything) {
    BoardProcess board("");
    board.Install(TERMTEST_MDF, TERMTEST_SO);
    ASSERT_TRUE(board.Start("board-secret-1")) << board.log();
    std::string pid = std::to_string(board.pid());
    std::set<std::string> before = Names(board.dir());
    EXPECT_EQ(board.Read("TSSRUN.LCK"), pid + "\n");

    auto second = board.Command({"run"});
    EXPECT_EQ(second.status, 1);
    EXPECT_THAT(second.out, HasSubstr("a board is already running in " + board.dir().string() + " (PID " + pid + ")"));
    EXPECT_THAT(second.out, HasSubstr("tessera -d " + board.dir().string() + " shutdown"));
    // Neither text may appear, which shows that the refusal comes before modules are loaded.
    EXPECT_THAT(second.out, Not(HasSubstr("module")));
    EXPECT_THAT(second.out, Not(HasSubstr("host directory")));
    // The running board's lock file went: its control socket still says
    // who runs there.
    std::filesystem::remove(board.dir() / "TSSRUN.LCK");
    auto third = board.Command({"run"});
    EXPECT_EQ(third.status, 1);
    EXPECT_THAT(third.out, HasSubstr("(PID " + pid + ")"));
    // The refused start must not write a lock file of its own, so the expected names are the
    // earlier ones without it.
    before.erase("TSSRUN.LCK");
    EXPECT_EQ(Names(board.dir()), before);
    EXPECT_TRUE(board.running());

    EXPECT_EQ(board.Signal(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(board.dir() / "TSSRUN.LCK"));
    // Nothing the first run left behind may keep the next one from starting.
    ASSERT_TRUE(board.Start("board-secret-1")) << board.run();
}

TEST(Start, TheFirstLinesSayWhereCallersReachTheBoardAndThePasswordComesAfter) {
    BoardProcess board("TelnetAddress=0.0.0.0\n");
    ASSERT_TRUE(board.Start("")) << board.log();
    std::string log = board.log();
    std::string telnet = "telnet on 0.0.0.0 port " + std::to_string(board.port()) +
                         ": every address; callers from other machines can reach it";
    size_t listens = log.find(telnet);
    size_t password = log.find("shown this once");
    ASSERT_NE(listens, std::string::npos) << log;
    EXPECT_THAT(log, HasSubstr("client/server on 127.0.0.1 port "));
    EXPECT_THAT(log, HasSubstr(": this machine only; callers from other machines cannot reach it"));
    ASSERT_NE(password, std::string::npos) << log;
    EXPECT_LT(listens, password);
    // Searching on from one past the first hit shows that the password is announced only once.
    EXPECT_EQ(log.find("shown this once", password + 1), std::string::npos);
}

}  // namespace
