// The board's front door attacked from outside, over its real sockets and
// files: crowds of silent sockets and password guessers on both ports, a
// caller who comes back right after his line dropped, control characters in
// a user ID, and settings files that are damaged.
#include "term/board_process.hpp"
#include "term/telnet_client.hpp"

#include <cslink/wire.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <memory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <utility>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::BoardProcess;
using tessera::test::TelnetClient;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSysopPassword = "door-secret-1";

// A socket to the board from one of loopback's addresses.  Without `wait`
// the connect goes on in the background (for crowds).
int Dial(int port, const std::string& from, bool wait = true) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    if (!wait) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// True once every socket of `fds` has something to read or was closed by
// the board, within the time.
bool AllAnswered(const std::vector<int>& fds, double seconds) {
    std::vector<pollfd> waiting;
    for (int fd : fds) waiting.push_back({fd, POLLIN, 0});
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!waiting.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || poll(waiting.data(), waiting.size(), static_cast<int>(left)) < 0) return false;
        std::erase_if(waiting, [](const pollfd& p) { return p.revents != 0; });
    }
    return true;
}

// A client/server caller speaking the wire by hand.
class CsCaller {
public:
    CsCaller(int port, const std::string& from = "127.0.0.1") : fd_(Dial(port, from)) {}
    ~CsCaller() { Close(); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool ok() const { return fd_ >= 0; }
    void Send(const cslink::Message& m) { SendAll(fd_, cslink::Encode(m)); }

    // The next message, or nothing once the host closed or the time is over.
    std::optional<cslink::Message> Next(double seconds = 5) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (auto f = reader_.Next()) {
                auto d = cslink::Decode(*f);
                if (d.message) return d.message;
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || fd_ < 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char buffer[4096];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
        }
    }

    // "ok", "failed: reason", "error: text" or "closed".
    std::string LogIn(const std::string& id, const std::string& password) {
        if (!said_hello_) {
            Send(cslink::HelloMsg{});
            said_hello_ = true;
        }
        Send(cslink::LoginMsg{id, password});
        while (auto m = Next()) {
            if (std::holds_alternative<cslink::LoginOkMsg>(*m)) return "ok";
            if (auto* f = std::get_if<cslink::LoginFailedMsg>(&*m)) return "failed: " + f->reason;
            if (auto* e = std::get_if<cslink::ErrorMsg>(&*m)) return "error: " + e->text;
        }
        return "closed";
    }

private:
    int fd_;
    bool said_hello_ = false;
    cslink::FrameReader reader_;
};

// A telnet caller from one of loopback's addresses, by hand: what the board
// sends, up to `until` (or what came before it closed or the time ran out).
class RawTelnet {
public:
    RawTelnet(int port, const std::string& from) : fd_(Dial(port, from)) {}
    ~RawTelnet() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void Line(const std::string& text) { SendAll(fd_, text + "\r\n"); }
    std::string Until(const std::string& until, double seconds = 5) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (size_t at = seen_.find(until); at != std::string::npos) {
                std::string got = seen_.substr(0, at + until.size());
                seen_.erase(0, at + until.size());
                return got;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            char buffer[4096];
            ssize_t n = left > 0 && poll(&p, 1, static_cast<int>(left)) > 0 ? ::recv(fd_, buffer, sizeof buffer, 0) : 0;
            if (n <= 0) return std::exchange(seen_, {});
            seen_.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    std::string seen_;
};

class Door : public ::testing::Test {
protected:
    void StartBoard(const std::string& config) {
        board_ = std::make_unique<BoardProcess>(config);
        board_->Install(ECHO_MDF, ECHO_SO);
        board_->Install(TERMTEST_MDF, TERMTEST_SO);
        auto r = board_->Command({"user", "add", "Alice", "--password-stdin"}, "Alice-pass\n");
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_TRUE(board_->Start(kSysopPassword)) << board_->log();
        std::smatch m;
        std::string log = board_->run();
        ASSERT_TRUE(std::regex_search(log, m, std::regex("client/server callers on [^ ]+ port ([0-9]+)"))) << log;
        clientPort_ = std::stoi(m[1]);
    }

    // A telnet logon from 127.0.0.1: the text up to the menu, or what came
    // instead.
    std::string TelnetLogOn(TelnetClient& c, const std::string& id, const std::string& password) {
        if (!c.Connect(board_->port())) return "no connection";
        std::string got = c.Until("User-ID: ");
        if (got.empty()) return c.Collect(0.5);
        c.Line(id);
        if (c.Until("Password: ").empty()) return c.Collect(0.5);
        c.Line(password);
        std::string menu = c.Until("Your choice");
        return menu.empty() ? c.Collect(0.5) : menu;
    }

    std::unique_ptr<BoardProcess> board_;
    int clientPort_ = 0;
};

TEST_F(Door, SilentCrowdsAndGuessersOnBothPortsNeverKeepACallerOut) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
    StartBoard("LoginDelay=1\nAddressFailures=10\n");

    // 1 000 sockets that never speak, four from each of 250 addresses, half
    // of them on each port.
    std::vector<int> silent, silentTelnet;
    for (int a = 1; a <= 250; ++a) {
        std::string from = "127.0.1." + std::to_string(a);
        for (int port : {board_->port(), board_->port(), clientPort_, clientPort_}) {
            int fd = Dial(port, from, false);
            ASSERT_GE(fd, 0) << from;
            silent.push_back(fd);
            if (port == board_->port()) silentTelnet.push_back(fd);
        }
    }
    // Guessers from 40 more addresses, on both ports, until the test ends.
    std::atomic<bool> stop{false};
    std::thread guessers([&] {
        std::vector<int> open;
        for (int round = 0; !stop; ++round) {
            for (int a = 1; a <= 40 && !stop; ++a) {
                std::string from = "127.0.2." + std::to_string(a);
                if (int fd = Dial(board_->port(), from, false); fd >= 0) {
                    pollfd p{fd, POLLOUT, 0};
                    poll(&p, 1, 100);
                    SendAll(fd, "Alice\r\nguess-" + std::to_string(round) + "\r\n");
                    open.push_back(fd);
                }
                if (int fd = Dial(clientPort_, from, false); fd >= 0) {
                    pollfd p{fd, POLLOUT, 0};
                    poll(&p, 1, 100);
                    SendAll(fd, cslink::Encode(cslink::HelloMsg{}) + cslink::Encode(cslink::LoginMsg{"Alice", "guess"}));
                    open.push_back(fd);
                }
            }
            while (open.size() > 160) {
                ::close(open.front());
                open.erase(open.begin());
            }
        }
        for (int fd : open) ::close(fd);
    });
    // The crowd has reached the board once it has answered every silent
    // telnet socket, with its greeting or with the word that it is full.
    EXPECT_TRUE(AllAnswered(silentTelnet, 20)) << "the board did not take the crowd in";

    // The callers get in while the crowd stays: the fault was that nobody
    // did, however often he called.  On a small machine under a flood the
    // caller who has just connected may still lose his place to a newcomer
    // once, as any silent line may; calling again gets him in.  One caller
    // on each port, both at once and from addresses of their own, as two
    // callers of the board would.  How fast is for the log below and the
    // machine it runs on, not a condition.
    constexpr int kCalls = 3;
    {
        auto started = Clock::now();
        std::string answer;
        int clientCalls = 0;
        Clock::duration clientTime{};
        std::thread clientSide([&] {
            while (clientCalls < kCalls && answer != "ok") {
                ++clientCalls;
                CsCaller client(clientPort_, "127.0.0.2");
                if (!client.ok()) {
                    answer = "no connection";
                    continue;
                }
                answer = client.LogIn("Alice", "Alice-pass");
            }
            clientTime = Clock::now() - started;
        });
        std::string said;
        int telnetCalls = 0;
        while (telnetCalls < kCalls && said.find("Welcome, Sysop") == std::string::npos) {
            ++telnetCalls;
            TelnetClient telnet;
            said = TelnetLogOn(telnet, "Sysop", kSysopPassword);
        }
        auto telnetTime = Clock::now() - started;
        clientSide.join();
        EXPECT_THAT(said, HasSubstr("Welcome, Sysop"));
        EXPECT_EQ(answer, "ok");
        std::printf("logged on through the crowd: telnet %lld ms (%d call(s)), client/server %lld ms (%d call(s))\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(telnetTime).count()),
                    telnetCalls,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(clientTime).count()),
                    clientCalls);
    }

    stop = true;
    guessers.join();

    // One address holds only its share of the prompt.
    int third = Dial(board_->port(), "127.0.3.1");
    int fourth = Dial(board_->port(), "127.0.3.1");
    std::string refused;
    int fd = Dial(board_->port(), "127.0.3.1");
    char buffer[512];
    pollfd p{fd, POLLIN, 0};
    // The board closes the line after its word; on a slow machine it may
    // first have the flood's last queued connections to turn away.
    while (poll(&p, 1, 15000) > 0) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        refused.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_THAT(refused, HasSubstr("Too many connections from your address"));
    for (int f : {fd, third, fourth}) ::close(f);
    for (int f : silent) ::close(f);
    EXPECT_TRUE(board_->running());
    EXPECT_THAT(board_->run(), HasSubstr("its place at the login prompt went to a newcomer"));
}

// A crowd that arrives while the board is held up (stopped here, as a busy
// loop or a slow disk would hold it) waits in the kernel's queue, not
// outside it; and when the board runs again, out of descriptors before the
// crowd is in, every caller hears the greeting or that the board is full,
// and none is left waiting on a line nobody serves.
TEST_F(Door, EveryoneOfACrowdThatArrivesAtOnceIsGreetedOrToldTheBoardIsFull) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
    StartBoard("LoginDelay=0\nMaxCallers=4096\nMaxPerAddress=4096\nMaxAtLogin=4096\nMaxAtLoginPerAddress=4096\n");
    const pid_t board = board_->pid();
    // Far fewer descriptors for the board than callers.
    rlimit few{192, 192};
    ASSERT_EQ(prlimit(board, RLIMIT_NOFILE, &few, nullptr), 0) << strerror(errno);

    // As many on each port as its queue may hold on this system, up to 300.
    int queue = 300;
    std::ifstream("/proc/sys/net/core/somaxconn") >> queue;
    const int kCrowd = 2 * std::min(queue, 300);
    ASSERT_EQ(kill(board, SIGSTOP), 0);
    std::vector<int> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        int fd = Dial(i % 2 ? clientPort_ : board_->port(), "127.0.5." + std::to_string(1 + i % 200), false);
        ASSERT_GE(fd, 0) << strerror(errno);
        crowd.push_back(fd);
    }
    // Connected, all of them, while the board does not run: the kernel took
    // them on the board's behalf.
    std::vector<pollfd> polls;
    for (int fd : crowd) polls.push_back({fd, POLLOUT, 0});
    int connected = 0;
    for (auto end = Clock::now() + std::chrono::seconds(3); Clock::now() < end;) {
        poll(polls.data(), polls.size(), 50);
        connected = 0;
        for (auto& p : polls) {
            int error = -1;
            socklen_t size = sizeof error;
            if ((p.revents & POLLOUT) && getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                ++connected;
        }
        if (connected == kCrowd) break;
    }
    // A client/server caller speaks first.
    for (size_t i = 1; i < crowd.size(); i += 2) SendAll(crowd[i], cslink::Encode(cslink::HelloMsg{}));
    kill(board, SIGCONT);
    EXPECT_EQ(connected, kCrowd) << "connections the listen queue had no room for";

    // Every one hears something of the board: a telnet caller its greeting
    // or the full board's text, a client/server caller its frames.
    std::vector<std::string> heard(crowd.size());
    std::vector<bool> done(crowd.size(), false);
    const std::string kFull = "Every line of the board is busy";
    auto finished = [&](size_t i) {
        bool telnet = i % 2 == 0;
        if (!telnet) return !heard[i].empty();
        return heard[i].find("User-ID: ") != std::string::npos || heard[i].find(kFull) != std::string::npos;
    };
    for (auto end = Clock::now() + std::chrono::seconds(15); Clock::now() < end;) {
        polls.clear();
        std::vector<size_t> index;
        for (size_t i = 0; i < crowd.size(); ++i)
            if (!done[i]) {
                polls.push_back({crowd[i], POLLIN, 0});
                index.push_back(i);
            }
        if (polls.empty()) break;
        if (poll(polls.data(), polls.size(), 100) <= 0) continue;
        for (size_t k = 0; k < polls.size(); ++k) {
            if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            size_t i = index[k];
            char buffer[4096];
            ssize_t n = ::recv(crowd[i], buffer, sizeof buffer, 0);
            if (n > 0) heard[i].append(buffer, static_cast<size_t>(n));
            if (n <= 0 || finished(i)) done[i] = true;
        }
    }
    int greeted = 0, refused = 0, silent = 0;
    for (size_t i = 0; i < crowd.size(); ++i) {
        if (!finished(i)) ++silent;
        else if (heard[i].find(kFull) != std::string::npos) ++refused;
        else ++greeted;
    }
    for (int fd : crowd) ::close(fd);
    EXPECT_EQ(silent, 0) << "callers that heard nothing (" << greeted << " greeted, " << refused << " refused)";
    EXPECT_GT(greeted, 0);
    EXPECT_GT(refused, 0) << "the board never ran out of descriptors: the test did not reach the fault";
    EXPECT_TRUE(board_->running());
}

TEST_F(Door, LogLinesShowControlCharactersEscaped) {
    StartBoard("LoginDelay=0\n");
    CsCaller client(clientPort_);
    ASSERT_TRUE(client.ok());
    // The ID forges a line of the board's own after its CR LF.
    EXPECT_THAT(client.LogIn("ev\x1b[2Jil\x07\r\n2026-01-01 00:00:00 logon of Sysop", "x"), HasSubstr("failed"));

    std::string log = board_->run();
    EXPECT_THAT(log, HasSubstr("\"ev\\x1b[2Jil\\x07\\x0d\\x0a2026-01-01 00:00:0\""));
    auto control = std::find_if(log.begin(), log.end(), [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; });
    EXPECT_EQ(control, log.end()) << "a control character in the log";
    EXPECT_THAT(log, Not(HasSubstr("\n2026-01-01 00:00:0")));
}

TEST_F(Door, ACallerBackRightAfterHisLineDroppedLogsOnAndIsNeverCountedAsAFailure) {
    // Ten refusals would lock the address if they counted.
    StartBoard("LoginDelay=0\nAddressFailures=3\n");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            TelnetClient first;
            ASSERT_THAT(TelnetLogOn(first, "Alice", "Alice-pass"), HasSubstr("Welcome, Alice"));
        }  // the line drops here, and he calls again at once
        TelnetClient again;
        EXPECT_THAT(TelnetLogOn(again, "Alice", "Alice-pass"), HasSubstr("Welcome, Alice"));
        again.Close();

        CsCaller client(clientPort_);
        EXPECT_EQ(client.LogIn("Alice", "Alice-pass"), "ok");
        client.Close();
        CsCaller back(clientPort_);
        EXPECT_EQ(back.LogIn("Alice", "Alice-pass"), "ok");
    }

    // While he really is on line, a second logon is refused, and the
    // refusals do not lock his address.
    TelnetClient online;
    ASSERT_THAT(TelnetLogOn(online, "Alice", "Alice-pass"), HasSubstr("Welcome, Alice"));
    for (int i = 0; i < 4; ++i) {
        TelnetClient second;
        ASSERT_TRUE(second.Connect(board_->port()));
        second.Until("User-ID: ");
        second.Line("Alice");
        second.Until("Password: ");
        second.Line("Alice-pass");
        EXPECT_THAT(second.Until("User-ID: "), HasSubstr("Alice is on line already")) << i;
        CsCaller client(clientPort_);
        EXPECT_THAT(client.LogIn("Alice", "Alice-pass"), HasSubstr("on line already")) << i;
    }
    TelnetClient sysop;
    EXPECT_THAT(TelnetLogOn(sysop, "Sysop", kSysopPassword), HasSubstr("Welcome, Sysop"));
    EXPECT_THAT(board_->run(), Not(HasSubstr("failed login for \"Alice\"")));
    EXPECT_THAT(board_->run(), Not(HasSubstr("failed client login for \"Alice\"")));
}

// Both ports keep one failure record: guesses over either lock the address
// for both, and only that address.
TEST_F(Door, GuessesOverEitherPortLockTheAddressOnBoth) {
    StartBoard("LoginDelay=0\nLoginAttempts=5\nAddressFailures=2\n");
    struct Case {
        const char* guesser;
        bool overClient;
    };
    for (const Case& c : {Case{"127.0.0.3", true}, Case{"127.0.0.4", false}}) {
        SCOPED_TRACE(std::string("guesses from ") + c.guesser + (c.overClient ? " over client/server" : " over telnet"));
        if (c.overClient) {
            CsCaller guesser(clientPort_, c.guesser);
            EXPECT_EQ(guesser.LogIn("Alice", "wrong-1"), "failed: wrong user ID or password");
            EXPECT_EQ(guesser.LogIn("Alice", "wrong-2"), "failed: wrong user ID or password");
        } else {
            RawTelnet guesser(board_->port(), c.guesser);
            ASSERT_TRUE(guesser.ok());
            for (const char* wrong : {"wrong-1", "wrong-2"}) {
                guesser.Until("User-ID: ");
                guesser.Line("Alice");
                guesser.Until("Password: ");
                guesser.Line(wrong);
            }
            EXPECT_THAT(guesser.Until("later."), HasSubstr("Too many failed logons from your address"));
        }

        RawTelnet telnet(board_->port(), c.guesser);
        ASSERT_TRUE(telnet.ok());
        std::string refused = telnet.Until("later.");
        EXPECT_THAT(refused, HasSubstr("Too many failed logons from your address"));
        EXPECT_THAT(refused, Not(HasSubstr("User-ID: ")));

        CsCaller client(clientPort_, c.guesser);
        ASSERT_TRUE(client.ok());
        auto m = client.Next();
        ASSERT_TRUE(m);
        auto* e = std::get_if<cslink::ErrorMsg>(&*m);
        ASSERT_TRUE(e);
        EXPECT_THAT(e->text, HasSubstr("too many failed logins"));

        CsCaller other(clientPort_);
        EXPECT_EQ(other.LogIn("Alice", "Alice-pass"), "ok");
    }
}

TEST(DoorSettings, DamagedSettingsStopTheStartNamingTheLineAndUnknownOnesAreWarned) {
    struct Case {
        std::string line, expected;
    } cases[] = {
        {"Telnet\xd0ort=5323", "line 7: \"Telnet\\xd0ort=5323\" is not a KEYWORD=value line"},
        {"TelnetPort?5323", "line 7: \"TelnetPort?5323\" is not a KEYWORD=value line"},
        {"TelnetPort=99999", "line 7: TelnetPort=99999: the value is not a number from 0 to 65535"},
        {"ClientPort=23x", "line 7: ClientPort=23x: the value is not a number"},
        {"MaxAtLoginPerAddress=0", "line 7: MaxAtLoginPerAddress=0: the value is not a number from 1"},
        {"SignUp=perhaps", "line 7: SignUp=perhaps: the value is neither Yes nor No"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        BoardProcess board(c.line + "\n");
        EXPECT_FALSE(board.Start(kSysopPassword));
        EXPECT_EQ(board.exitStatus(), 1);
        EXPECT_THAT(board.log(), HasSubstr("VAVIVA.CFG " + c.expected));
        EXPECT_THAT(board.log(), HasSubstr("cannot start"));
    }

    BoardProcess board("; a comment\nTelentPort=5323\n");
    ASSERT_TRUE(board.Start(kSysopPassword)) << board.log();
    EXPECT_THAT(board.log(), HasSubstr("warning: VAVIVA.CFG line 8: unknown setting TelentPort= is ignored"));
}

}  // namespace
