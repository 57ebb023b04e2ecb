// The terminal host under load: a real `tessera` on loopback and N telnet
// callers on at once, each sending a command a second for a bounded time.
// Three modes, each its own benchmark (pick one with --benchmark_filter):
//
//   BM_TelnetCallersEcho/N  the callers in the host's TermTest module, each
//       line answered by an echo; beside it the same figures for a single
//       caller on an idle board.
//   BM_TidingsSshCallers/N  the same callers over the board's SSH door (a
//       libssh client session each in this driver, logged on by key), the
//       end's summary beside the telnet figures.
//   BM_TidingsCallers/N     the callers inside Tidings (TALVO.DLL) on a board
//       of 20 articles, each with his own account, cycling through an
//       article's number, R (read it), N (next) and L (list all 20), the
//       callers' cycles staggered so that each second holds as many of
//       each command; beside it a single caller alone on the board.  Response time is from the
//       command sent to the Tidings prompt after its answer.
//   BM_ListFirstScreen      one caller whose screen pages (40 lines): L
//       from the command to the first "More" prompt, on a board of 100
//       articles and on one of 32 767 (goal: at most 1.2x).
//
// Reported: median, 99th percentile and worst response, for each command in
// the Tidings mode; answers that never came or did not say what they should;
// the board's resident memory when idle with N configured slots, beside the
// idle board with 8 slots, and its growth per caller with all N on line; the
// CPU the board and this driver used during the load, and the board's CPU
// a command against a bare epoll echo server's a line under the same number
// of callers from this driver.  Goal, printed with the Tidings figures: with
// 10 000 callers, p99 under 5 ms, under 40 KiB a caller, and the CPU a
// command at most 2x the bare echo's.
//
//   TESSERA_BENCH_CALLERS   comma list of caller counts (default 500), e.g.
//                           500,1000,2000; each count runs once in each mode
//   TESSERA_BENCH_SECONDS   length of the load (default 10)
//   TESSERA_BENCH_BATCH     callers logged on at a time (default 50): the
//                           board checks passwords on 3 threads, so the next
//                           batch connects once the last is inside
//   TESSERA_BENCH_LOCKSTEP  1: the Tidings callers' cycles in step, so that
//                           all send L in the same second
//   TESSERA_BENCH_SCREENS   L's first screens on each board (default 200)
//
//   ./build/bin/bench_telnet --benchmark_filter=Tidings   (the Tidings mode)
//   BENCHMARK_FILTER=Tidings TESSERA_BENCH_CALLERS=500,1000,2000 ./build/bin/bench_telnet
//   (./tidings bench runs both modes at 500 callers, about a minute)
//
// Accounts: one `tessera user add` gives the first caller's account; the
// others are copies of it (with its password hash) made in the account store
// before the board starts, so 2000 accounts cost no 2000 hashes.  Callers
// come from 127.0.0.2 and up, at most 100 to an address.  Loopback only;
// every loop is bounded in count and time.
//
// The Tidings mode prints the board's pid; once "inside Tidings after" is
// printed the load starts half a second later, and a tool can watch the
// board through it, e.g. for 8 s:
//   perf stat -e raw_syscalls:sys_enter,syscalls:sys_enter_sendto,syscalls:sys_enter_epoll_wait -p PID
//   perf record -g -p PID          strace -c -f -p PID (slows the board a lot)
//
// Needs the build's bin/tessera, lib/TERMTEST.DLL, lib/TALVO.DLL and
// modules/TALVO.MDF and TALVO.MSG beside this program's folder (or
// TALVO_DLL, TALVO_MDF, TALVO_MSG), and the host's texts (found from this
// source's place, or TESSERA_PRIME_MSG).
#include <host/host.h>

#include <benchmark/benchmark.h>
#include <libssh/libssh.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "talvo_board.hpp"
#include "tessera_process.hpp"

#include <tessera/core.hpp>
#include <tessera/records.hpp>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tessera::test::BoardProcess;

constexpr const char* kPassword = "bench-pass-1";
constexpr const char* kSysopPassword = "bench-sysop-1";
constexpr int kArticles = 20;
constexpr int kPerAddress = 100;
constexpr const char* kReaderPrompt = "Tidings (L,R,N,P,U,?,X):";
constexpr const char* kMenuPrompt = "Your choice";

using tessera_process::BuildDir;

fs::path Beside(const char* variable, const fs::path& relative) {
    if (const char* set = std::getenv(variable)) return set;
    return BuildDir() / relative;
}

double EnvNumber(const char* name, double otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : otherwise;
}

std::vector<int> CallerCounts() {
    std::vector<int> counts;
    std::stringstream list(std::getenv("TESSERA_BENCH_CALLERS") ? std::getenv("TESSERA_BENCH_CALLERS") : "500");
    for (std::string item; std::getline(list, item, ',');)
        if (int n = std::atoi(item.c_str()); n > 0) counts.push_back(std::min(n, 12000));
    if (counts.empty()) counts.push_back(500);
    return counts;
}

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// User and system CPU seconds of a process (all its threads).
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {  // field 3 is the state
        if (i == 14) utime = std::stoull(f);
        if (i == 15) {
            stime = std::stoull(f);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Every caller is a socket of this process, and so of the board it starts.
void RaiseFileLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}
long FileLimit() {
    rlimit r{};
    return getrlimit(RLIMIT_NOFILE, &r) == 0 ? static_cast<long>(r.rlim_cur) : 0;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}
double Worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void Send(int fd, const std::string& s) { [[maybe_unused]] auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// A socket to the board from 127.0.0.(2 + index / kPerAddress), without
// blocking once connected; -1 when it cannot connect.
int Dial(int port, int index) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(index / kPerAddress));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

std::string Id(int i) { return "Bench" + std::to_string(i); }

// Accounts Bench0 .. Bench(count - 1): the first by the account command,
// the rest copied from it in the account store.  Their long output is not
// paged (they tell no screen size), so an L gives the whole list at once.
// Empty, or what failed.
std::string AddCallers(const BoardProcess& board, int count) {
    auto r = board.Command({"user", "add", Id(0), "--flags", std::to_string(HOST_USER_NO_PAGING), "--password-stdin"},
                           std::string(kPassword) + "\n");
    if (r.status != 0) return "user add: " + r.out;
    fs::path store = board.dir() / "TSSUSERS.DAT";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return store.string() + ": cannot open";
    }
    std::string failed;
    sqlite3_stmt* copy = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO users(id,hash,class,keys,language,flags,created) "
                           "SELECT ?,hash,class,keys,language,flags,created FROM users WHERE id=?",
                           -1, &copy, nullptr) != SQLITE_OK)
        failed = sqlite3_errmsg(db);
    for (int i = 1; i < count && failed.empty(); ++i) {
        std::string id = Id(i), first = Id(0);
        sqlite3_bind_text(copy, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 2, first.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(copy) != SQLITE_DONE || sqlite3_changes(db) != 1) failed = "copy to " + id + ": " + sqlite3_errmsg(db);
        sqlite3_reset(copy);
    }
    sqlite3_finalize(copy);
    if (failed.empty() && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) failed = sqlite3_errmsg(db);
    sqlite3_close(db);
    return failed;
}

// The key every SSH caller of the benchmark logs on with: made once, and
// put in every Bench account (one signature check a logon, no password hash).
ssh_key BenchKey() {
    static ssh_key key = [] {
        ssh_key k = nullptr;
        ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &k);
        return k;
    }();
    return key;
}

std::string AddSshKeys(const BoardProcess& board, int count) {
    char* blob = nullptr;
    if (!BenchKey() || ssh_pki_export_pubkey_base64(BenchKey(), &blob) != SSH_OK) return "cannot make the bench key";
    std::string line = std::string("ssh-ed25519 ") + blob + " bench";
    ssh_string_free_char(blob);
    sqlite3* db = nullptr;
    fs::path store = board.dir() / "TSSUSERS.DAT";
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return store.string() + ": cannot open";
    }
    std::string failed;
    sqlite3_stmt* add = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(db, "INSERT INTO ssh_keys(user,line,added) VALUES(?,?,0)", -1, &add, nullptr) != SQLITE_OK)
        failed = sqlite3_errmsg(db);
    for (int i = 0; i < count && failed.empty(); ++i) {
        std::string id = Id(i);
        sqlite3_bind_text(add, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(add, 2, line.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(add) != SQLITE_DONE) failed = "key of " + id + ": " + sqlite3_errmsg(db);
        sqlite3_reset(add);
    }
    sqlite3_finalize(add);
    if (failed.empty() && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) failed = sqlite3_errmsg(db);
    sqlite3_close(db);
    return failed;
}

// The figures of each mode, for the summary beside each other at the end.
struct Summary {
    double p99 = 0, perCaller = 0, boardCpu = 0;
};
std::map<std::string, Summary>& Summaries() {
    static std::map<std::string, Summary> s;
    return s;
}

std::string Limits(int count, int batch) {
    int slots = std::min(count + 8, 65535);
    return "MaxCallers=" + std::to_string(slots) + "\nMaxPerAddress=" + std::to_string(kPerAddress + 8) +
           "\nMaxAtLogin=" + std::to_string(std::min(batch + 8, 4096)) +
           "\nMaxAtLoginPerAddress=" + std::to_string(std::min(batch + 8, 4096)) +
           "\nLoginTimeout=300\nLoginDelay=0\nIdleSeconds=0\n";
}

void PrintLine(const char* format, auto... values) {
    std::printf(format, values...);
    std::fflush(stdout);
}

// ---------------------------------------------------------------- TermTest

struct EchoCaller {
    int fd = -1;
    int step = 0;  // 0 id prompt, 1 password prompt, 2 menu, 3 module, 4 running
    std::string in;
    int sent = 0;
    Clock::time_point sentAt{}, nextAt{};
    bool waiting = false;
};

// The baseline for a command's CPU: an epoll echo server with nothing
// else to do, in a child process of its own so that its CPU is measured as
// the board's is.  Each line comes back as "heard [LINE]".
class BareEcho {
public:
    BareEcho() {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener, SOMAXCONN) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            if (listener >= 0) close(listener);
            return;
        }
        port_ = ntohs(a.sin_port);
        pid_ = fork();
        if (pid_ == 0) Serve(listener);
        close(listener);
    }
    ~BareEcho() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    [[noreturn]] static void Serve(int listener) {
        int epoll = epoll_create1(0);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = listener;
        epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &e);
        std::vector<std::string> pending;
        epoll_event events[256];
        char buffer[4096];
        for (;;) {
            int n = epoll_wait(epoll, events, 256, -1);
            for (int k = 0; k < n; ++k) {
                int fd = events[k].data.fd;
                if (fd == listener) {
                    int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) continue;
                    int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    if (pending.size() <= static_cast<size_t>(c)) pending.resize(static_cast<size_t>(c) + 1);
                    epoll_event ce{};
                    ce.events = EPOLLIN;
                    ce.data.fd = c;
                    epoll_ctl(epoll, EPOLL_CTL_ADD, c, &ce);
                    continue;
                }
                ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    if (got == 0 || errno != EAGAIN) close(fd);
                    continue;
                }
                std::string& in = pending[static_cast<size_t>(fd)];
                in.append(buffer, static_cast<size_t>(got));
                std::string out;
                for (size_t end; (end = in.find('\n')) != std::string::npos; in.erase(0, end + 1)) {
                    size_t text = end && in[end - 1] == '\r' ? end - 1 : end;
                    out += "heard [" + in.substr(0, text) + "]\r\n";
                }
                if (!out.empty()) Send(fd, out);
            }
        }
    }
    pid_t pid_ = -1;
    int port_ = 0;
};

// Logs the callers on, then runs the line-a-second load; latencies in ms.
// `bare`: the server is the bare echo, with nothing to log on to.
// `loadCpu`: the server's CPU seconds during the load alone.
std::vector<double> EchoLoad(int port, int count, double seconds, int first, pid_t board, long* resident,
                             bool bare = false, double* loadCpu = nullptr) {
    double cpuAtStart = 0;
    std::vector<EchoCaller> callers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if ((callers[static_cast<size_t>(i)].fd = Dial(port, i)) < 0) return {};
    if (bare)
        for (auto& c : callers) {
            c.step = 4;
            c.nextAt = Clock::time_point::max();
        }
    std::vector<double> latencies;
    auto loggedOnBy = Clock::now() + std::chrono::seconds(120);
    Clock::time_point loadEnd{};
    int running = bare ? count : 0;
    std::vector<pollfd> fds(callers.size());
    for (;;) {
        auto now = Clock::now();
        if (running < count && now > loggedOnBy) break;
        if (running == count && loadEnd == Clock::time_point{}) {
            loadEnd = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            cpuAtStart = CpuSeconds(board);
            for (size_t i = 0; i < callers.size(); ++i)  // spread over the second
                callers[i].nextAt = now + std::chrono::milliseconds(static_cast<int>(i * 1000 / callers.size()));
        }
        if (loadEnd != Clock::time_point{} && now > loadEnd) break;
        for (size_t i = 0; i < callers.size(); ++i) {
            EchoCaller& c = callers[i];
            if (c.step == 4 && !c.waiting && now >= c.nextAt) {
                Send(c.fd, "ping " + std::to_string(++c.sent) + "\r\n");
                c.sentAt = now;
                c.nextAt += std::chrono::seconds(1);
                c.waiting = true;
            }
            fds[i] = {c.fd, POLLIN, 0};
        }
        poll(fds.data(), fds.size(), 5);
        for (size_t i = 0; i < callers.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            EchoCaller& c = callers[i];
            char buffer[8192];
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            c.in.append(buffer, static_cast<size_t>(n));
            auto take = [&](const std::string& text) {
                size_t at = c.in.find(text);
                if (at == std::string::npos) return false;
                c.in.erase(0, at + text.size());
                return true;
            };
            if (c.step == 0 && take("User-ID: ")) {
                Send(c.fd, Id(static_cast<int>(i) + first) + "\r\n");
                c.step = 1;
            }
            if (c.step == 1 && take("Password: ")) {
                Send(c.fd, std::string(kPassword) + "\r\n");
                c.step = 2;
            }
            if (c.step == 2 && take(kMenuPrompt)) {
                Send(c.fd, "TermTest\r\n");
                c.step = 3;
            }
            if (c.step == 3 && take("TermTest ready.")) {
                c.step = 4;
                c.nextAt = Clock::time_point::max();  // the load starts once all are on
                ++running;
            }
            if (c.step == 4 && c.waiting && take("heard [ping " + std::to_string(c.sent) + "]")) {
                c.waiting = false;
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.sentAt).count());
            }
        }
    }
    if (loadCpu) *loadCpu = CpuSeconds(board) - cpuAtStart;
    *resident = ResidentKiB(board);  // every caller still on line
    for (auto& c : callers) close(c.fd);
    if (running < count) return {};
    return latencies;
}

void BM_TelnetCallersEcho(benchmark::State& state, int count) {
    double seconds = EnvNumber("TESSERA_BENCH_SECONDS", 10);
    for (auto _ : state) {
        BoardProcess board(Limits(count + 1, count + 1));
        tessera_process::InstallTermTest(board);
        // One more account for the single caller.
        if (std::string failed = AddCallers(board, count + 1); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        if (!board.Start(kSysopPassword)) {
            state.SkipWithError("the board did not start");
            return;
        }
        PrintLine("TermTest: %d callers logged on at once, one line a second each for %.0f s\n", count, seconds);
        long idle = ResidentKiB(board.pid());
        long busy = 0, ignored = 0;
        auto single = EchoLoad(board.port(), 1, std::min(seconds, 5.0), count, board.pid(), &ignored);
        auto loaded = EchoLoad(board.port(), count, seconds, 0, board.pid(), &busy);
        if (single.empty() || loaded.empty()) {
            state.SkipWithError("callers did not all log on");
            return;
        }
        state.counters["callers"] = count;
        state.counters["lines"] = static_cast<double>(loaded.size());
        state.counters["single_median_ms"] = Percentile(single, 0.5);
        state.counters["single_p99_ms"] = Percentile(single, 0.99);
        state.counters["median_ms"] = Percentile(loaded, 0.5);
        state.counters["p99_ms"] = Percentile(loaded, 0.99);
        state.counters["p99_ratio_to_single"] = Percentile(loaded, 0.99) / std::max(Percentile(single, 0.99), 1e-3);
        state.counters["rss_idle_KiB"] = static_cast<double>(idle);
        state.counters["rss_per_caller_KiB"] = static_cast<double>(busy - idle) / count;
    }
}

// ---------------------------------------------------------------- Tidings

enum Command { kNumber, kRead, kNext, kList, kCommands };
constexpr std::array<const char*, kCommands> kCommandNames = {"number", "R", "N", "L"};

// What the answer to each command must hold (besides the prompt after it).
std::string AnswerMark(Command command, int number) {
    switch (command) {
        case kNumber: return "Article " + std::to_string(number) + " is now the current article";
        case kRead: return "Line 3 of article ";
        case kNext: return "Moved to the next article.";
        default: return "#" + std::to_string(kArticles) + " ";  // the list's last line, not the prompt's topic
    }
}

// A caller of the Tidings mode: logs on, enters Tidings, then cycles.
struct Reader {
    enum Step { kIdPrompt, kPasswordPrompt, kWelcome, kModule, kChoosing, kReady, kGone };
    int fd = -1;
    ssh_session session = nullptr;  // over SSH: fd is the session's socket
    ssh_channel channel = nullptr;
    int index = 0;
    Step step = kIdPrompt;
    std::string in;
    int cycle = 0;  // commands sent
    Command command = kNumber;
    int number = 1;  // the article its number command chose
    bool waiting = false;
    Clock::time_point sentAt{}, nextAt = Clock::time_point::max();

    // Cuts `in` up to and including `text`; false when it is not there.
    bool Take(std::string_view text) {
        size_t at = in.find(text);
        if (at == std::string::npos) return false;
        in.erase(0, at + text.size());
        return true;
    }
};

struct TidingsFigures {
    std::array<std::vector<double>, kCommands> ms;  // response times by command
    int unanswered = 0;     // still waiting at the end, or the line dropped
    int wrong = 0;          // an answer without what it must hold
    int gone = 0;           // connections the board closed
    std::string firstWrong;  // the first such answer, for the report
    std::string firstUnanswered;
    std::vector<double> All() const {
        std::vector<double> all;
        for (auto& v : ms) all.insert(all.end(), v.begin(), v.end());
        return all;
    }
};

class TidingsLoad {
public:
    // lockstep: every caller's cycle starts with the number, so that all
    // send the same command in the same second (L by all in one second).
    // ssh: the callers come over SSH to that port instead, logged on by key.
    TidingsLoad(int port, int first, int count, bool lockstep = false, int sshPort = 0)
        : port_(port), sshPort_(sshPort), readers_(static_cast<size_t>(count)) {
        epoll_ = epoll_create1(0);
        for (int i = 0; i < count; ++i) {
            Reader& r = readers_[static_cast<size_t>(i)];
            r.index = first + i;
            r.cycle = lockstep ? 0 : r.index % kCommands;  // so each second holds as many of each command
        }
    }
    ~TidingsLoad() {
        for (auto& r : readers_) {
            if (r.session) {
                ssh_disconnect(r.session);
                ssh_free(r.session);  // its socket and channel with it
            } else if (r.fd >= 0) {
                close(r.fd);
            }
        }
        close(epoll_);
    }

    // Logs the callers on in batches, each once the one before is inside;
    // empty, or why not all came in.
    std::string LogOn(int batch, double seconds) {
        auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        size_t next = 0;
        while (next < readers_.size()) {
            size_t upTo = std::min(readers_.size(), next + static_cast<size_t>(batch));
            for (size_t i = next; i < upTo; ++i) {
                Reader& r = readers_[i];
                if (sshPort_) {
                    if (std::string failed = SshDial(r); !failed.empty()) return failed;
                } else {
                    r.fd = Dial(port_, r.index);
                }
                if (r.fd < 0) return Id(r.index) + " could not connect";
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.u32 = static_cast<uint32_t>(i);
                epoll_ctl(epoll_, EPOLL_CTL_ADD, r.fd, &e);
            }
            for (;;) {
                size_t in = 0;
                for (size_t i = next; i < upTo; ++i) {
                    if (readers_[i].step == Reader::kGone)
                        return Id(readers_[i].index) + " was sent away while logging on; the last he saw: " +
                               Tail(readers_[i].in);
                    in += readers_[i].step == Reader::kReady;
                }
                if (in == upTo - next) break;
                if (Clock::now() > end) {
                    for (size_t i = next; i < upTo; ++i)
                        if (readers_[i].step != Reader::kReady)
                            return std::to_string(next + in) + " of " + std::to_string(readers_.size()) +
                                   " callers inside within " + std::to_string(static_cast<int>(seconds)) + " s; " +
                                   Id(readers_[i].index) + " last saw: " + Tail(readers_[i].in);
                }
                Pump(10);
            }
            next = upTo;
        }
        return {};
    }

    // Each caller sends a command every `every` seconds for `seconds`,
    // spread evenly; a command waits for the answer to the one before.
    TidingsFigures Run(double seconds, double every) {
        auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every));
        auto start = Clock::now();
        auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        for (size_t i = 0; i < readers_.size(); ++i) {
            readers_[i].nextAt = start + period * static_cast<long>(i) / static_cast<long>(readers_.size());
            readers_[i].in.clear();
        }
        figures_ = {};
        for (;;) {
            auto now = Clock::now();
            if (now > end) break;
            for (Reader& r : readers_) {
                if (r.step != Reader::kReady || r.waiting || now < r.nextAt) continue;
                SendCommand(r, now);
                r.nextAt = std::max(r.nextAt + period, now);
            }
            Pump(1);
        }
        // The answers under way get a moment; then they count as missing.
        auto grace = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < grace &&
               std::any_of(readers_.begin(), readers_.end(), [](const Reader& r) { return r.waiting; }))
            Pump(5);
        for (const Reader& r : readers_) {
            if (r.waiting && figures_.unanswered == 0)
                figures_.firstUnanswered = std::string(kCommandNames[r.command]) + " of " + Id(r.index) +
                                           " still waits; came: " + Tail(r.in);
            figures_.unanswered += r.waiting;
            figures_.gone += r.step == Reader::kGone;
        }
        return figures_;
    }

private:
    static std::string Tail(const std::string& text) {
        std::string out;
        for (unsigned char c : text.size() > 300 ? text.substr(text.size() - 300) : text)
            out += c == '\r' ? std::string("\\r")
                   : c == '\n' ? std::string("\\n")
                   : c < 0x20 || c >= 0x7f ? "<" + std::to_string(c) + ">"
                                           : std::string(1, static_cast<char>(c));
        return out;
    }

    // A session to the SSH port from the caller's address, logged on by the
    // bench key, with a pty of 80 by 24 (what the telnet callers get when
    // they tell no size) and the shell; then without blocking.
    std::string SshDial(Reader& r) {
        r.session = ssh_new();
        if (!r.session) return "ssh_new";
        std::string id = Id(r.index);
        char from[32];
        snprintf(from, sizeof from, "127.0.0.%d", 2 + r.index / kPerAddress);
        int one = 1, port = sshPort_;
        ssh_options_set(r.session, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(r.session, SSH_OPTIONS_PORT, &port);
        ssh_options_set(r.session, SSH_OPTIONS_USER, id.c_str());
        ssh_options_set(r.session, SSH_OPTIONS_BINDADDR, from);
        ssh_options_set(r.session, SSH_OPTIONS_NODELAY, &one);
        bool noConfig = false;
        ssh_options_set(r.session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
        auto fail = [&](const char* step) { return id + ": " + step + ": " + ssh_get_error(r.session); };
        if (ssh_connect(r.session) != SSH_OK) return fail("connect");
        if (ssh_userauth_publickey(r.session, nullptr, BenchKey()) != SSH_AUTH_SUCCESS) return fail("key");
        r.channel = ssh_channel_new(r.session);
        if (!r.channel || ssh_channel_open_session(r.channel) != SSH_OK) return fail("channel");
        if (ssh_channel_request_pty_size(r.channel, "vt100", 80, 24) != SSH_OK) return fail("pty");
        if (ssh_channel_request_shell(r.channel) != SSH_OK) return fail("shell");
        ssh_set_blocking(r.session, 0);
        r.fd = ssh_get_fd(r.session);
        r.step = Reader::kWelcome;  // his key was his log-on
        return {};
    }

    static void SendTo(Reader& r, const std::string& text) {
        if (r.channel) ssh_channel_write(r.channel, text.data(), static_cast<uint32_t>(text.size()));
        else Send(r.fd, text);
    }

    void SendCommand(Reader& r, Clock::time_point now) {
        r.command = static_cast<Command>(r.cycle % kCommands);
        std::string line;
        switch (r.command) {
            case kNumber:
                // Never the last article, so that N has one to move to.
                r.number = 1 + (r.index + r.cycle / kCommands) % (kArticles - 1);
                line = std::to_string(r.number);
                break;
            case kRead: line = "R"; break;
            case kNext: line = "N"; break;
            default: line = "L"; break;
        }
        ++r.cycle;
        r.in.clear();
        r.waiting = true;
        r.sentAt = now;
        SendTo(r, line + "\r\n");
    }

    void Pump(int ms) {
        if (sshPort_) PollHeld();
        epoll_event events[256];
        int n = epoll_wait(epoll_, events, 256, ms);
        for (int k = 0; k < n; ++k) {
            Reader& r = readers_[events[k].data.u32];
            char buffer[16384];
            if (r.channel) {
                ReadChannel(r);
                Heard(r, Clock::now());
                continue;
            }
            for (;;) {
                ssize_t got = ::recv(r.fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    r.in.append(buffer, static_cast<size_t>(got));
                    if (static_cast<size_t>(got) < sizeof buffer) break;
                    continue;
                }
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, r.fd, nullptr);
                    r.step = Reader::kGone;
                }
                break;
            }
            Heard(r, Clock::now());
        }
    }

    // libssh may have taken a caller's bytes off his socket while it wrote
    // or set up his channel: what it holds is looked at too, not only what
    // the socket says is new.
    void ReadChannel(Reader& r) {
        char buffer[16384];
        for (;;) {
            int got = ssh_channel_read_nonblocking(r.channel, buffer, sizeof buffer, 0);
            if (got > 0) {
                r.in.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 || ssh_channel_is_eof(r.channel)) {
                epoll_ctl(epoll_, EPOLL_CTL_DEL, r.fd, nullptr);
                r.step = Reader::kGone;
            }
            return;
        }
    }
    void PollHeld() {
        for (Reader& r : readers_) {
            if (!r.channel || r.step == Reader::kGone || (r.step == Reader::kReady && !r.waiting)) continue;
            if (ssh_channel_poll(r.channel, 0) != 0) {
                ReadChannel(r);
                Heard(r, Clock::now());
            }
        }
    }

    void Heard(Reader& r, Clock::time_point now) {
        auto line = [&](const std::string& text) { SendTo(r, text + "\r\n"); };
        switch (r.step) {
            case Reader::kIdPrompt:
                if (r.Take("User-ID: ")) {
                    line(Id(r.index));
                    r.step = Reader::kPasswordPrompt;
                }
                break;
            case Reader::kPasswordPrompt:
                if (r.Take("Password: ")) {
                    line(kPassword);
                    r.step = Reader::kWelcome;
                }
                break;
            case Reader::kWelcome:
                // New articles are told of at logon; they are read later.
                if (r.Take("Read them now (Y/N, default Y)?")) line("N");
                if (r.Take(kMenuPrompt)) {
                    line("Tidings");
                    r.step = Reader::kModule;
                }
                break;
            case Reader::kModule:
                // An article before N of the first cycle, whatever the
                // caller's cycle starts with.
                if (r.Take(kReaderPrompt)) {
                    line(std::to_string(1 + r.index % (kArticles - 1)));
                    r.step = Reader::kChoosing;
                }
                break;
            case Reader::kChoosing:
                if (r.Take(kReaderPrompt)) {
                    r.step = Reader::kReady;
                    r.in.clear();
                }
                break;
            case Reader::kReady: {
                if (!r.waiting) break;
                size_t at = r.in.find(kReaderPrompt);
                if (at == std::string::npos) break;
                figures_.ms[r.command].push_back(std::chrono::duration<double, std::milli>(now - r.sentAt).count());
                if (r.in.find(AnswerMark(r.command, r.number)) >= at) {
                    if (figures_.wrong++ == 0)
                        figures_.firstWrong = std::string(kCommandNames[r.command]) + " of " + Id(r.index) + ": " +
                                              Tail(r.in.substr(0, at));
                }
                r.in.clear();
                r.waiting = false;
                break;
            }
            case Reader::kGone: break;
        }
    }

    int port_;
    int sshPort_ = 0;
    int epoll_ = -1;
    std::vector<Reader> readers_;
    TidingsFigures figures_;
};

// Twenty articles of a few lines each, written at the terminal by an editor.
// Empty, or what went wrong.
std::string WriteArticles(int port) {
    tessera::test::TelnetClient editor;
    if (!editor.Connect(port, 100, 200)) return "the editor could not connect";
    std::string failed;
    auto expect = [&](std::string_view text) {
        if (!failed.empty()) return;
        if (editor.Until(text, 20).empty())
            failed = "the editor waited for \"" + std::string(text) + "\"; came: " + editor.Collect(0.2);
    };
    auto answer = [&](std::string_view line, std::string_view next) {
        if (!failed.empty()) return;
        editor.Line(line);
        expect(next);
    };
    const std::string prompt = "Tidings (L,R,N,P,U,A,M,W,D,S,T,?,X):";
    expect("User-ID: ");
    answer("BenchEditor", "Password: ");
    answer(kPassword, kMenuPrompt);
    answer("Tidings", prompt);
    for (int n = 1; n <= kArticles && failed.empty(); ++n) {
        std::string number = std::to_string(n);
        answer("A", "Topic (1 to 39 characters; X gives up):");
        answer("Bench article " + number, "  1: ");
        for (int l = 1; l <= 6; ++l)
            answer("Line " + std::to_string(l) + " of article " + number + ", a line of some sixty characters.",
                   "  " + std::to_string(l + 1) + ": ");
        answer("/S", "Attach a file (Y/N, default N)?");
        answer("N", "Deliver it to readers as an e-mail copy (Y/N, default N)?");
        answer("N", "Keep it forever (Y/N, default N)?");
        answer("N", "Lifetime in days (1 to 365, ENTER for 30, ? for help, X to give up):");
        answer("", "Restrict readers by Class or by Key (C/K, default K)?");
        answer("K", "Number of the key (? for help, X to give up):");
        answer("1", "Save this article (Y/N, default Y)?");
        answer("Y", "Article " + number + " is stored.");
        expect(prompt);
    }
    return failed;
}

void Report(const char* title, const TidingsFigures& f) {
    PrintLine("  %-24s %8s %9s %9s %9s\n", title, "answers", "p50 ms", "p99 ms", "max ms");
    for (int c = 0; c < kCommands; ++c)
        PrintLine("  %-24s %8zu %9.2f %9.2f %9.2f\n", kCommandNames[static_cast<size_t>(c)],
                  f.ms[static_cast<size_t>(c)].size(), Percentile(f.ms[static_cast<size_t>(c)], 0.5),
                  Percentile(f.ms[static_cast<size_t>(c)], 0.99), Worst(f.ms[static_cast<size_t>(c)]));
    auto all = f.All();
    PrintLine("  %-24s %8zu %9.2f %9.2f %9.2f\n", "all", all.size(), Percentile(all, 0.5), Percentile(all, 0.99),
              Worst(all));
    if (f.unanswered || f.wrong || f.gone)
        PrintLine("  unanswered %d, wrong answers %d, lines dropped %d\n", f.unanswered, f.wrong, f.gone);
    if (!f.firstWrong.empty()) PrintLine("  first wrong answer: %s\n", f.firstWrong.c_str());
    if (!f.firstUnanswered.empty()) PrintLine("  first unanswered: %s\n", f.firstUnanswered.c_str());
}

// A Tidings board with `slots` callers configured, the module and its
// texts in place; false with the reason when something is missing.
bool PrepareTidings(BoardProcess& board, std::string* failed) {
    fs::path dll = Beside("TALVO_DLL", "lib/TALVO.DLL"), mdf = Beside("TALVO_MDF", "modules/TALVO.MDF"),
             msg = Beside("TALVO_MSG", "modules/TALVO.MSG");
    for (const fs::path& p : {dll, mdf, msg})
        if (!fs::exists(p)) {
            *failed = "missing " + p.string() + " (build the talvo target, or set TALVO_DLL/TALVO_MDF/TALVO_MSG)";
            return false;
        }
    board.Install(mdf, dll);
    fs::copy_file(msg, board.dir() / "TALVO.MSG");
    return true;
}

void TidingsCallers(benchmark::State& state, int count, bool overSsh) {
    double seconds = EnvNumber("TESSERA_BENCH_SECONDS", 10);
    int batch = std::max(1, static_cast<int>(EnvNumber("TESSERA_BENCH_BATCH", 50)));
    bool lockstep = EnvNumber("TESSERA_BENCH_LOCKSTEP", 0) != 0;
    for (auto _ : state) {
        std::string failed;
        // The same board idle with 8 slots: what a configured slot costs.
        long idleSmall = 0;
        {
            BoardProcess small(Limits(0, batch));
            if (!PrepareTidings(small, &failed) || !small.Start(kSysopPassword)) {
                state.SkipWithError(failed.empty() ? "the 8-slot board did not start" : failed.c_str());
                return;
            }
            idleSmall = ResidentKiB(small.pid());
        }

        // Callers Bench0 .. Bench(count - 1) and the single one, Bench(count).
        const std::string ssh = overSsh ? "SshPort=any\nSshAddress=127.0.0.1\n" : "";
        BoardProcess board(Limits(count + 1, batch) + ssh);
        if (!PrepareTidings(board, &failed)) {
            state.SkipWithError(failed.c_str());
            return;
        }
        auto r = board.Command({"user", "add", "BenchEditor", "--keys", "NEWSEDIT", "--password-stdin"},
                               std::string(kPassword) + "\n");
        if (r.status != 0) failed = "user add: " + r.out;
        if (failed.empty()) failed = AddCallers(board, count + 1);
        if (failed.empty() && overSsh) failed = AddSshKeys(board, count + 1);
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        if (!board.Start(kSysopPassword)) {
            state.SkipWithError("the board did not start");
            return;
        }
        if (failed = WriteArticles(board.port()); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        int sshPort = 0;
        if (overSsh) {
            std::smatch m;
            std::string log = board.run();
            if (!std::regex_search(log, m, std::regex("ssh callers on [^ ]+ port ([0-9]+)"))) {
                state.SkipWithError("the board opened no SSH port");
                return;
            }
            sshPort = std::stoi(m[1]);
        }
        usleep(300000);  // the editor's line has closed; the board settles before it is measured
        long idle = ResidentKiB(board.pid());

        PrintLine("Tidings%s: %d callers (%s..%s) from %d addresses 127.0.0.2 and up, %d articles; board pid %d, "
                  "%d slots configured, file limit %ld; %ld cores on this machine\n",
                  overSsh ? " over SSH" : "", count, Id(0).c_str(), Id(count - 1).c_str(),
                  (count + kPerAddress - 1) / kPerAddress, kArticles,
                  static_cast<int>(board.pid()), std::min(count + 9, 65535), FileLimit(), sysconf(_SC_NPROCESSORS_ONLN));

        // One caller alone on the board, a command every 100 ms.
        TidingsFigures single;
        {
            TidingsLoad alone(board.port(), count, 1, false, sshPort);
            if (failed = alone.LogOn(1, 30); !failed.empty()) {
                state.SkipWithError(("the single caller: " + failed).c_str());
                return;
            }
            single = alone.Run(std::min(seconds, 4.0), 0.1);
        }

        // The baseline: as many callers on the bare echo server, a line a
        // second each, run now so that both loads' sockets never add up.
        double echoCpu = 0;
        size_t echoLines = 0;
        {
            BareEcho echo;
            long ignored = 0;
            if (echo.pid() > 0)
                echoLines = EchoLoad(echo.port(), count, seconds, 0, echo.pid(), &ignored, true, &echoCpu).size();
        }

        TidingsLoad load(board.port(), 0, count, lockstep, sshPort);
        auto logonStart = Clock::now();
        if (failed = load.LogOn(batch, std::max(120.0, count * 0.25)); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        double logonSeconds = std::chrono::duration<double>(Clock::now() - logonStart).count();
        PrintLine("  %d callers inside Tidings after %.1f s (batches of %d); load: a command a second each for "
                  "%.0f s, cycling number, R, N, L, %s\n",
                  count, logonSeconds, batch, seconds,
                  lockstep ? "all callers in step (the same command in the same second)"
                           : "the cycles staggered (as many of each command every second)");
        usleep(500000);  // the last logons' work is done
        double boardCpu = CpuSeconds(board.pid()), ownCpu = OwnCpuSeconds();
        auto loadStart = Clock::now();
        TidingsFigures loaded = load.Run(seconds, 1.0);
        double wall = std::chrono::duration<double>(Clock::now() - loadStart).count();
        boardCpu = CpuSeconds(board.pid()) - boardCpu;
        ownCpu = OwnCpuSeconds() - ownCpu;
        long busy = ResidentKiB(board.pid());  // every caller still on line

        auto all = loaded.All();
        Report("single caller", single);
        Report((std::to_string(count) + " callers").c_str(), loaded);
        PrintLine("  board RSS: idle %ld KiB with %d slots (%ld KiB with 8: %.1f KiB a slot), %ld KiB with all on "
                  "line: %.1f KiB a caller\n",
                  idle, std::min(count + 9, 65535), idleSmall,
                  static_cast<double>(idle - idleSmall) / std::max(1, std::min(count + 9, 65535) - 8), busy,
                  static_cast<double>(busy - idle) / count);
        PrintLine("  CPU during the load: board %.0f%% of a core, this driver %.0f%%\n", 100 * boardCpu / wall,
                  100 * ownCpu / wall);
        double perCommand = all.empty() ? 0 : 1e6 * boardCpu / static_cast<double>(all.size());
        double perEcho = echoLines ? 1e6 * echoCpu / static_cast<double>(echoLines) : 0;
        double perCaller = static_cast<double>(busy - idle) / count;
        PrintLine("  CPU a command: board %.1f us, the bare epoll echo server on the same driver %.1f us a line "
                  "(%zu lines): %.2fx\n",
                  perCommand, perEcho, echoLines, perEcho > 0 ? perCommand / perEcho : 0.0);
        auto mark = [](bool met) { return met ? "met" : "NOT met"; };
        PrintLine("  goal (10 000 callers, a command a second each): p99 under 5 ms: %.2f ms, %s; under 40 KiB a "
                  "caller: %.1f KiB, %s; CPU a command at most 2x the bare echo's: %.2fx, %s%s\n",
                  Percentile(all, 0.99), mark(Percentile(all, 0.99) < 5), perCaller, mark(perCaller < 40),
                  perEcho > 0 ? perCommand / perEcho : 0.0, mark(perEcho > 0 && perCommand <= 2 * perEcho),
                  count < 10000 ? " (this run had fewer callers)" : "");

        Summaries()[std::string(overSsh ? "ssh" : "telnet") + " " + std::to_string(count)] = {
            Percentile(all, 0.99), static_cast<double>(busy - idle) / count, 100 * boardCpu / wall};
        state.counters["callers"] = count;
        state.counters["answers"] = static_cast<double>(all.size());
        state.counters["p50_ms"] = Percentile(all, 0.5);
        state.counters["p99_ms"] = Percentile(all, 0.99);
        state.counters["max_ms"] = Worst(all);
        state.counters["L_p99_ms"] = Percentile(loaded.ms[kList], 0.99);
        state.counters["single_p99_ms"] = Percentile(single.All(), 0.99);
        state.counters["missing"] = loaded.unanswered + loaded.wrong + loaded.gone;
        state.counters["rss_idle_KiB"] = static_cast<double>(idle);
        state.counters["rss_per_caller_KiB"] = static_cast<double>(busy - idle) / count;
        state.counters["board_cpu_pct"] = 100 * boardCpu / wall;
        state.counters["cpu_per_command_us"] = perCommand;
        state.counters["cpu_ratio_to_bare_echo"] = perEcho > 0 ? perCommand / perEcho : 0;
        if (loaded.unanswered || loaded.wrong || loaded.gone || single.unanswered || single.wrong)
            state.SkipWithError("some commands were not answered as they should be (see above)");
    }
}

// ---------------------------------------------------------------- L's first screen

// The board's article file with `articles` articles and the reader
// Pager's record (he has seen them all), made before the board starts.
std::string FillBoard(const BoardProcess& board, int articles) {
    tessera::SetHostDirectory(board.dir());
    fs::path before = fs::current_path();
    fs::current_path(board.dir());
    std::string failed;
    if (!tessera::records::LoadDefinitions(board.dir() / "TALVO.MDF").ok()) failed = "TALVO.MDF: no record files";
    for (auto [name, length] : {std::pair{"TALVOART.DAT", 8115u}, std::pair{"TALVOUSR.DAT", 32u}}) {
        if (!failed.empty()) break;
        HostRecordFile* f = HostRecordOpen(name, length, 0, 0);
        if (!f) failed = std::string(name) + ": not created";
        else HostRecordClose(f);
    }
    tessera::records::CloseAll();
    fs::current_path(before);
    if (!failed.empty()) return failed;
    bool filled = talvo_board::FillRecords(board.dir(), articles, {{"Pager", static_cast<int16_t>(articles)}});
    return filled ? "" : "the article file could not be filled";
}

// L at the Tidings prompt of a terminal caller whose screen pages (40
// lines), from the command sent to the first "More" prompt; S ends the
// list between the runs.  Milliseconds of each L; empty when the board or
// the caller failed (`failed` says why).
std::vector<double> FirstScreens(int articles, int runs, std::string* failed) {
    BoardProcess board(Limits(4, 4));
    if (!PrepareTidings(board, failed)) return {};
    auto r = board.Command({"user", "add", "Pager", "--password-stdin"}, std::string(kPassword) + "\n");
    if (r.status != 0) *failed = "user add: " + r.out;
    if (failed->empty()) *failed = FillBoard(board, articles);
    if (!failed->empty()) return {};
    if (!board.Start(kSysopPassword)) {
        *failed = "the board of " + std::to_string(articles) + " articles did not start";
        return {};
    }
    PrintLine("  the board of %d articles: pid %d\n", articles, static_cast<int>(board.pid()));
    tessera::test::TelnetClient pager;
    if (!pager.Connect(board.port(), 100, 40)) {
        *failed = "the caller could not connect";
        return {};
    }
    auto until = [&](std::string_view text) {
        if (!failed->empty()) return;
        if (pager.Until(text, 30).empty()) *failed = "waited for \"" + std::string(text) + "\"";
    };
    until("User-ID: ");
    pager.Line("Pager");
    until("Password: ");
    pager.Line(kPassword);
    until(kMenuPrompt);
    pager.Line("Tidings");
    until(kReaderPrompt);
    std::vector<double> ms;
    for (int i = 0; i < runs && failed->empty(); ++i) {
        auto start = Clock::now();
        pager.Line("L");
        until("-- More");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        pager.Line("S");
        until(kReaderPrompt);
    }
    if (!failed->empty()) ms.clear();
    return ms;
}

void BM_ListFirstScreen(benchmark::State& state) {
    const int kRuns = std::max(1, static_cast<int>(EnvNumber("TESSERA_BENCH_SCREENS", 200)));
    for (auto _ : state) {
        std::string failed;
        auto small = FirstScreens(100, kRuns, &failed);
        auto large = small.empty() ? small : FirstScreens(32767, kRuns, &failed);
        if (small.empty() || large.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        double ratio = Percentile(large, 0.5) / std::max(Percentile(small, 0.5), 1e-6);
        PrintLine("L's first screen (40 lines), %d runs each: 100 articles median %.3f ms (min %.3f), 32 767 "
                  "articles median %.3f ms (min %.3f): %.2fx; goal at most 1.2x, %s\n",
                  kRuns, Percentile(small, 0.5), Percentile(small, 0), Percentile(large, 0.5), Percentile(large, 0),
                  ratio, ratio <= 1.2 ? "met" : "NOT met");
        state.counters["small_median_ms"] = Percentile(small, 0.5);
        state.counters["large_median_ms"] = Percentile(large, 0.5);
        state.counters["ratio"] = ratio;
    }
}

void BM_TidingsCallers(benchmark::State& state, int count) { TidingsCallers(state, count, false); }
void BM_TidingsSshCallers(benchmark::State& state, int count) { TidingsCallers(state, count, true); }

}  // namespace

int main(int argc, char** argv) {
    RaiseFileLimit();
    tessera_process::FindTessera();
    for (int count : CallerCounts()) {
        benchmark::RegisterBenchmark(("BM_TelnetCallersEcho/" + std::to_string(count)).c_str(), BM_TelnetCallersEcho,
                                     count)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    }
    for (int count : CallerCounts()) {
        benchmark::RegisterBenchmark(("BM_TidingsCallers/" + std::to_string(count)).c_str(), BM_TidingsCallers, count)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    }
    for (int count : CallerCounts()) {
        benchmark::RegisterBenchmark(("BM_TidingsSshCallers/" + std::to_string(count)).c_str(), BM_TidingsSshCallers,
                                     count)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_ListFirstScreen", BM_ListFirstScreen)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (!Summaries().empty()) {
        PrintLine("Tidings callers, telnet beside SSH (a command a second each):\n");
        PrintLine("  %-14s %10s %16s %14s\n", "door callers", "p99 ms", "KiB a caller", "board CPU %");
        for (auto& [mode, f] : Summaries())
            PrintLine("  %-14s %10.2f %16.1f %14.0f\n", mode.c_str(), f.p99, f.perCaller, f.boardCpu);
    }
    benchmark::Shutdown();
    return 0;
}
