// The board as a systemd service: the notifications it sends on a socket
// of our own standing in for the service manager's, and the unit file as
// systemd reads it.
#include "term/board_process.hpp"
#include "term/telnet_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using tessera::test::BoardProcess;
using tessera::test::TelnetClient;

namespace {

class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~NotifySocket() { close(fd_); }
    bool bound() const { return bound_; }
    // The next message, or "" after `seconds`.
    std::string Next(double seconds = 5) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(seconds * 1000)) != 1) return "";
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
    // Skips watchdog pings until a message holding `text`.
    std::string Until(const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            std::string m = Next();
            if (m.empty() || m.find(text) != std::string::npos) return m;
        }
        return "";
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(Service, NotifiesReadyOnceBothPortsListenKeepsTheWatchdogAndSaysWhenItStops) {
    BoardProcess board("");
    NotifySocket manager(board.dir() / "notify.sock");
    ASSERT_TRUE(manager.bound());
    setenv("NOTIFY_SOCKET", (board.dir() / "notify.sock").c_str(), 1);
    setenv("WATCHDOG_USEC", "100000", 1);
    bool started = board.Start("board-secret-1");
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(started) << board.log();

    std::string ready = manager.Until("READY=1");
    ASSERT_THAT(ready, HasSubstr("READY=1"));
    EXPECT_THAT(ready, HasSubstr("STATUS=telnet port " + std::to_string(board.port()) + ", client/server port "));
    // Sent after the board listens on both ports, never before.
    std::string log = board.log();
    EXPECT_THAT(log, HasSubstr("client/server callers on"));
    EXPECT_THAT(log, HasSubstr("telnet callers on"));
    TelnetClient c;
    ASSERT_TRUE(c.Connect(board.port()));
    EXPECT_THAT(c.Until("User-ID: "), HasSubstr("User-ID: "));
    // The loop turns: the pings go on while a caller is on line.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.Next(2), "WATCHDOG=1");

    kill(board.pid(), SIGTERM);
    EXPECT_THAT(manager.Until("STOPPING=1"), HasSubstr("STOPPING=1"));
    EXPECT_EQ(board.Wait(10), 0);
}

TEST(Service, TheUnitFilePassesSystemdsVerification) {
    const char* analyze = "/usr/bin/systemd-analyze";
    if (access(analyze, X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    char pattern[] = "/tmp/tessera-unit-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    // An instance of the template, with the program it runs where the build has it.
    std::string unit = tessera::test::ReadFile(TIDINGS_UNIT);
    ASSERT_THAT(unit, HasSubstr("ExecStart=/usr/bin/tessera -d /var/lib/tidings/%i run"));
    unit.replace(unit.find("/usr/bin/tessera"), 16, TESSERA_BIN);
    std::ofstream(dir / "tidings@verify.service") << unit;
    std::string command = std::string(analyze) + " verify " + (dir / "tidings@verify.service").string() + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string said;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) said.append(buffer, n);
    int status = pclose(p);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");  // an unknown key is only a warning
    for (const char* wanted : {"Type=notify", "User=tidings", "NoNewPrivileges=yes", "ProtectSystem=strict",
                               "ReadWritePaths=/var/lib/tidings/%i", "PrivateTmp=yes", "ProtectHome=yes",
                               "Restart=on-failure", "WatchdogSec="})
        EXPECT_THAT(unit, HasSubstr(wanted));
    std::filesystem::remove_all(dir);
}

}  // namespace
