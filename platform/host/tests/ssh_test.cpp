// Callers over SSH, with OpenSSH's own client and paramiko against the
// real board: log-on by password, by key and through the terminal login,
// commands refused, the host key's fingerprint, a page from a telnet
// caller, a window that changes size, guesses that lock the address on the
// telnet port too, and floods of half-open, garbage and cut handshakes.
#include "term/board_process.hpp"
#include "term/ssh_client.hpp"
#include "term/telnet_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <random>
#include <regex>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::BoardProcess;
using tessera::test::Installed;
using tessera::test::RunProgram;
using tessera::test::SshClient;
using tessera::test::TelnetClient;

namespace {

constexpr const char* kMenuPrompt = "Your choice";
constexpr const char* kAlicePassword = "Alice-pass";

// A socket to the port from one of loopback's addresses, connected.
int Dial(int port, const std::string& from) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Ssh : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"ssh", "sshpass", "ssh-keygen", "ssh-keyscan"})
            if (!Installed(program)) GTEST_SKIP() << program << " is not installed (scripts/deps.sh installs it)";
    }

    void StartBoard(const std::string& config = "") {
        board_ = std::make_unique<BoardProcess>("SshPort=any\nSshAddress=127.0.0.1\n" + config);
        board_->Install(TERMTEST_MDF, TERMTEST_SO);
        auto r = board_->Command({"user", "add", "Alice", "--password-stdin"}, std::string(kAlicePassword) + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
        r = board_->Command({"user", "add", "Bob", "--password-stdin"}, "Bob-pass\n");
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_TRUE(board_->Start("ssh-sysop-1")) << board_->log();
        std::smatch m;
        std::string log = board_->run();
        ASSERT_TRUE(std::regex_search(log, m, std::regex("ssh callers on [^ ]+ port ([0-9]+), host key ED25519 (SHA256:[^ \n]+)")))
            << log;
        sshPort_ = std::stoi(m[1]);
        fingerprint_ = m[2];
    }

    void TearDown() override {
        if (HasFailure() && board_) std::cerr << "board log:\n" << board_->log();
    }

    // A telnet caller on line at the menu.
    void TelnetLogOn(TelnetClient& c, const std::string& id, const std::string& password) {
        ASSERT_TRUE(c.Connect(board_->port()));
        ASSERT_THAT(c.Until("User-ID: "), Not(""));
        c.Line(id);
        ASSERT_THAT(c.Until("Password: "), Not(""));
        c.Line(password);
        ASSERT_THAT(c.Until(kMenuPrompt), HasSubstr("Welcome, " + id));
    }

    std::unique_ptr<BoardProcess> board_;
    int sshPort_ = 0;
    std::string fingerprint_;
};

TEST_F(Ssh, PasswordKeyAndTheTerminalLoginReachTheMenuAndCommandsAreRefused) {
    StartBoard();
    // The host key: private, and the fingerprint the start printed is the
    // one a client sees.
    struct stat st {};
    ASSERT_EQ(stat((board_->dir() / "SSHHOST.KEY").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string scanned;
    ASSERT_EQ(RunProgram({"sh", "-c",
                          "ssh-keyscan -t ed25519 -p " + std::to_string(sshPort_) + " 127.0.0.1 2>/dev/null | ssh-keygen -lf -"},
                         &scanned),
              0);
    EXPECT_THAT(scanned, HasSubstr(fingerprint_));
    auto printed = board_->Command({"ssh-fingerprint"});
    EXPECT_EQ(printed.status, 0);
    EXPECT_THAT(printed.out, HasSubstr("ED25519 " + fingerprint_));

    // Bob's key, from a file of authorized_keys lines.
    std::string key = (board_->dir() / "bob_key").string();
    ASSERT_EQ(RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "bob@home", "-f", key}), 0);
    auto added = board_->Command({"user", "ssh-key", "add", "Bob", key + ".pub"});
    ASSERT_EQ(added.status, 0) << added.out;
    EXPECT_THAT(board_->Command({"user", "ssh-key", "list", "Bob"}).out, HasSubstr("ssh-ed25519 SHA256:"));
    std::string otherKey = (board_->dir() / "other_key").string();
    ASSERT_EQ(RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", otherKey}), 0);

    {
        SshClient alice;
        ASSERT_TRUE(alice.Start(sshPort_, "Alice", kAlicePassword));
        EXPECT_THAT(alice.Until(kMenuPrompt, 10), HasSubstr("Welcome, Alice."));
        alice.Line("G");
        EXPECT_THAT(alice.Until("Thank you for calling."), Not(""));
        EXPECT_EQ(alice.Wait(), 0);
    }
    {
        SshClient bob;
        ASSERT_TRUE(bob.Start(sshPort_, "Bob", "", key));
        EXPECT_THAT(bob.Until(kMenuPrompt, 10), HasSubstr("Welcome, Bob."));
    }
    {
        SshClient stranger;  // a key Bob's account does not hold
        ASSERT_TRUE(stranger.Start(sshPort_, "Bob", "", otherKey));
        EXPECT_NE(stranger.Wait(10), 0);
        EXPECT_THAT(stranger.Collect(0.1), Not(HasSubstr("Welcome")));
    }
    {
        // "new" gets the terminal login inside, as over telnet.
        SshClient inside;
        ASSERT_TRUE(inside.Start(sshPort_, "new", "", "", {"-o", "PreferredAuthentications=none"}));
        ASSERT_THAT(inside.Until("User-ID: ", 10), Not(""));
        inside.Line("Alice");
        ASSERT_THAT(inside.Until("Password: "), Not(""));
        inside.Line(kAlicePassword);
        EXPECT_THAT(inside.Until(kMenuPrompt), HasSubstr("Welcome, Alice."));
    }
    // A command, or a subsystem, gets a text and a failure, never a shell.
    for (std::vector<std::string> ask : {std::vector<std::string>{"Alice@127.0.0.1", "ls", "/"},
                                         std::vector<std::string>{"-s", "Alice@127.0.0.1", "sftp"}}) {
        std::vector<std::string> argv = {"sshpass", "-p", kAlicePassword, "ssh", "-o", "PubkeyAuthentication=no"};
        for (auto& o : tessera::test::SshOptions(sshPort_)) argv.push_back(o);
        argv.insert(argv.end(), ask.begin(), ask.end());
        std::string said;
        EXPECT_EQ(RunProgram(argv, &said, 15), 1) << said;
        EXPECT_THAT(said, HasSubstr("This board runs no commands"));
        EXPECT_THAT(said, Not(HasSubstr("bin")));
    }
}

TEST_F(Ssh, AtelnetCallersPageReachesAnSshCallerAndHisWindowSizeRepagesHim) {
    if (RunProgram({"/usr/bin/python3", "-c", "import paramiko"}) != 0)
        GTEST_SKIP() << "python3-paramiko is not installed (scripts/deps.sh installs it)";
    StartBoard("LoginDelay=0\n");
    {
        SshClient alice;
        ASSERT_TRUE(alice.Start(sshPort_, "Alice", kAlicePassword));
        ASSERT_THAT(alice.Until(kMenuPrompt, 10), Not(""));
        TelnetClient bob;
        TelnetLogOn(bob, "Bob", "Bob-pass");
        bob.Line("P Alice lunch at noon?");
        EXPECT_THAT(bob.Until(kMenuPrompt), HasSubstr("Page sent to Alice."));
        EXPECT_THAT(alice.Until("lunch at noon?"), HasSubstr("*** Page from Bob"));
        alice.Line("G");
        EXPECT_EQ(alice.Wait(), 0);
    }
    std::string found;
    ASSERT_EQ(RunProgram({"/usr/bin/python3", SSH_RESIZE_PY, std::to_string(sshPort_), "Alice", kAlicePassword}, &found,
                         30),
              0)
        << found;
    // A screenful is his height less the more prompt's line.
    EXPECT_THAT(found, HasSubstr("before=9\n"));
    EXPECT_THAT(found, HasSubstr("screen=132x20\n"));
    EXPECT_THAT(found, HasSubstr("after=19\n"));
}

// The older algorithms (and the RSA host key) are there only with
// SshLegacy=yes; a client that offers nothing else is refused without it.
TEST_F(Ssh, LegacyAlgorithmsOnlyWhenAskedFor) {
    struct Case {
        std::vector<std::string> options;
    } cases[] = {
        {{"-o", "Ciphers=aes128-cbc"}},
        {{"-o", "HostKeyAlgorithms=rsa-sha2-256"}},
        {{"-o", "KexAlgorithms=diffie-hellman-group14-sha256"}},
        {{"-o", "MACs=hmac-sha2-256", "-o", "Ciphers=aes128-ctr"}},
    };
    for (bool legacy : {false, true}) {
        StartBoard(legacy ? "SshLegacy=yes\n" : "");
        EXPECT_EQ(std::filesystem::exists(board_->dir() / "SSHHOSTR.KEY"), legacy);
        for (const Case& c : cases) {
            SCOPED_TRACE((legacy ? "SshLegacy=yes, " : "default, ") + c.options[1]);
            std::vector<std::string> argv = {"sshpass", "-p", kAlicePassword, "ssh", "-o", "PubkeyAuthentication=no"};
            for (auto& o : tessera::test::SshOptions(sshPort_)) argv.push_back(o);
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            argv.insert(argv.end(), {"Alice@127.0.0.1", "ls"});
            std::string said;
            int status = RunProgram(argv, &said, 15);
            // Through to the session, which refuses the command: status 1.
            EXPECT_EQ(status == 1 && said.find("This board runs no commands") != std::string::npos, legacy) << said;
        }
        board_.reset();
    }
}

TEST_F(Ssh, WrongPasswordsOverSshLockTheAddressOnTelnetToo) {
    StartBoard("LoginDelay=0\nLoginAttempts=5\nAddressFailures=2\n");
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> argv = {"sshpass", "-p", "wrong-" + std::to_string(i), "ssh", "-tt", "-b", "127.0.0.3",
                                         "-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=1"};
        for (auto& o : tessera::test::SshOptions(sshPort_)) argv.push_back(o);
        argv.push_back("Alice@127.0.0.1");
        std::string said;
        EXPECT_NE(RunProgram(argv, &said, 15), 0) << said;
    }
    int fd = Dial(board_->port(), "127.0.0.3");
    ASSERT_GE(fd, 0);
    char buffer[512];
    std::string refused;
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) refused.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_THAT(refused, HasSubstr("Too many failed logons from your address"));
    EXPECT_THAT(refused, Not(HasSubstr("User-ID")));
    // Another address is not kept out.
    SshClient alice;
    ASSERT_TRUE(alice.Start(sshPort_, "Alice", kAlicePassword));
    EXPECT_THAT(alice.Until(kMenuPrompt, 10), HasSubstr("Welcome, Alice."));
    EXPECT_THAT(board_->log(), HasSubstr("failed login for \"Alice\" from 127.0.0.3 (ssh)"));
}

TEST_F(Ssh, HalfOpenHandshakesAndGuessersNeverKeepACallerOut) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
    StartBoard("LoginDelay=1\nAddressFailures=1000\nMaxCallers=600\n");
    // 500 connections that send a version line and then nothing, from
    // 125 addresses (four each, the most one address may hold).
    std::vector<int> crowd;
    for (int i = 0; i < 500; ++i) {
        std::string from = "127.0." + std::to_string(10 + i / 4 / 250) + "." + std::to_string(1 + (i / 4) % 250);
        int fd = Dial(sshPort_, from);
        if (fd < 0) continue;
        ::send(fd, "SSH-2.0-Half_open\r\n", 19, MSG_NOSIGNAL);
        crowd.push_back(fd);
    }
    EXPECT_GT(crowd.size(), 450u);
    // Guessers beside them, each from an address of its own.
    std::vector<std::unique_ptr<SshClient>> guessers;
    for (int i = 0; i < 6; ++i) {
        guessers.push_back(std::make_unique<SshClient>());
        ASSERT_TRUE(guessers.back()->Start(sshPort_, "Alice", "guess-" + std::to_string(i), "",
                                           {"-b", "127.0.5." + std::to_string(i + 1)}));
    }
    SshClient alice;
    ASSERT_TRUE(alice.Start(sshPort_, "Alice", kAlicePassword));
    EXPECT_THAT(alice.Until(kMenuPrompt, 15), HasSubstr("Welcome, Alice."));
    for (int fd : crowd) ::close(fd);
}

// A handshake that never finishes is a silent line: the login timeout,
// counted from the connection, ends it.  A caller who does not read his
// output is let go once the door's bound is full, as over telnet.
TEST_F(Ssh, SilentHandshakesTimeOutAndOutputNotReadDisconnects) {
    StartBoard("LoginTimeout=1\n");
    auto r = board_->Command({"user", "set", "Alice", "--flags", "67108864"});  // long output not paged
    ASSERT_EQ(r.status, 0) << r.out;
    int silent = Dial(sshPort_, "127.0.0.1");
    ASSERT_GE(silent, 0);
    ::send(silent, "SSH-2.0-Silent\r\n", 16, MSG_NOSIGNAL);
    char buffer[4096];
    pollfd p{silent, POLLIN, 0};
    // The board's version line: it holds the connection from here on.
    ssize_t n = poll(&p, 1, 5000) > 0 ? ::recv(silent, buffer, sizeof buffer, 0) : -1;
    ASSERT_GT(n, 0) << "the board did not answer the handshake";
    // Past the login timeout in board time: the board ends the handshake
    // then, not at the test's bound below.
    ASSERT_THAT(board_->MoveClock(std::chrono::milliseconds(2500)), HasSubstr("moved on"));
    while (n > 0 && poll(&p, 1, 5000) > 0) n = ::recv(silent, buffer, sizeof buffer, 0);
    EXPECT_EQ(n, 0) << "the board should have closed the silent handshake";
    ::close(silent);

    SshClient alice;
    ASSERT_TRUE(alice.Start(sshPort_, "Alice", kAlicePassword));
    ASSERT_THAT(alice.Until(kMenuPrompt, 10), Not(""));
    alice.Line("termtest");
    ASSERT_THAT(alice.Until("TermTest ready."), Not(""));
    // Some 9 MB asked for, none of it read.
    std::string asks;
    for (int i = 0; i < 2000; ++i) asks += "lines 500\r";
    alice.SendRaw(asks);
    bool dropped = false;
    for (int i = 0; i < 200 && !dropped; ++i) {
        dropped = board_->log().find("output not read, disconnected") != std::string::npos;
        if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(dropped);
}

TEST_F(Ssh, GarbageAndCutHandshakesNeverCrashTheBoard) {
    StartBoard("MaxPerAddress=64\nMaxAtLoginPerAddress=64\nMaxAtLogin=64\n");
    std::mt19937 random(27);
    auto bytes = [&](size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(random());
        return s;
    };
    const std::string version = "SSH-2.0-Fuzz\r\n";
    for (int i = 0; i < 3000; ++i) {
        std::string send;
        switch (i % 5) {
        case 0: send = bytes(1 + random() % 300); break;                            // no version line at all
        case 1: send = version + bytes(random() % 600); break;                      // a version, then noise
        case 2: send = version.substr(0, random() % version.size()); break;         // a cut version line
        case 3: send = std::string(300, 'S') + "\r\n"; break;                       // a line far too long
        case 4: send = version + std::string("\x00\x00\x01\x00\x05\x14", 6) + bytes(random() % 200); break;  // a cut packet
        }
        std::string from = "127.0.7." + std::to_string(1 + i % 200);
        int fd = Dial(sshPort_, from);
        if (fd < 0) continue;
        ::send(fd, send.data(), send.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    SshClient alice;
    ASSERT_TRUE(alice.Start(sshPort_, "Alice", kAlicePassword));
    EXPECT_THAT(alice.Until(kMenuPrompt, 15), HasSubstr("Welcome, Alice."));
    EXPECT_THAT(board_->log(), Not(HasSubstr("ssh 127.0.0.1:")));
    // The peers' bytes that reach the log (libssh quotes their version
    // lines) come out escaped: no control character of theirs gets in.
    std::string log = board_->log();
    EXPECT_THAT(log, HasSubstr("\\x"));
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](char c) {
                  auto u = static_cast<unsigned char>(c);
                  return (u < 0x20 && u != '\n') || u >= 0x7f;
              }), 0);
}

}  // namespace
