// The terminal host under load: a real `tessera` on loopback, N telnet
// callers (TESSERA_BENCH_CALLERS, default 500) logged on at once, each in
// the TermTest module sending a line a second for a bounded time
// (TESSERA_BENCH_SECONDS, default 10).  Reported: the median and 99th
// percentile of the echo latency (line sent to its answer received), beside
// the same figures for a single caller on an idle board, and the board's
// resident memory per caller (its growth from the idle board).  Loopback
// only; every loop is bounded in count and time.
//
// Needs the build's bin/tessera and lib/TERMTEST.DLL beside this program's
// folder, and the host's texts (found from this source's place, or
// TESSERA_PRIME_MSG).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
std::string g_tesseraBin, g_primeMsg;
}
#define TESSERA_BIN g_tesseraBin.c_str()
#define TSSPRIME_MSG g_primeMsg
#include <term/board_process.hpp>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct Caller {
    int fd = -1;
    int step = 0;  // 0 id prompt, 1 password prompt, 2 menu, 3 module, 4 running
    std::string in;
    int sent = 0;
    Clock::time_point sentAt{}, nextAt{};
    bool waiting = false;
};

void Send(int fd, const std::string& s) { [[maybe_unused]] auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// Logs the callers on, then runs the line-a-second load; latencies in ms.
std::vector<double> Load(int port, int count, double seconds, const std::string& password, int first, pid_t board,
                         long* resident) {
    std::vector<Caller> callers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Caller& c = callers[static_cast<size_t>(i)];
        c.fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fcntl(c.fd, F_SETFL, O_NONBLOCK);
    }
    std::vector<double> latencies;
    auto loggedOnBy = Clock::now() + std::chrono::seconds(120);
    Clock::time_point loadEnd{};
    int running = 0;
    std::vector<pollfd> fds(callers.size());
    for (;;) {
        auto now = Clock::now();
        if (running < count && now > loggedOnBy) break;
        if (running == count && loadEnd == Clock::time_point{}) {
            loadEnd = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            for (size_t i = 0; i < callers.size(); ++i)  // spread over the second
                callers[i].nextAt = now + std::chrono::milliseconds(static_cast<int>(i * 1000 / callers.size()));
        }
        if (loadEnd != Clock::time_point{} && now > loadEnd) break;
        for (size_t i = 0; i < callers.size(); ++i) {
            Caller& c = callers[i];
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
            Caller& c = callers[i];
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
                Send(c.fd, "Bench" + std::to_string(static_cast<int>(i) + first) + "\r\n");
                c.step = 1;
            }
            if (c.step == 1 && take("Password: ")) {
                Send(c.fd, password + "\r\n");
                c.step = 2;
            }
            if (c.step == 2 && take("Your choice")) {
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
    *resident = ResidentKiB(board);  // every caller still on line
    for (auto& c : callers) close(c.fd);
    if (running < count) return {};
    return latencies;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_TelnetCallersEcho(benchmark::State& state) {
    int count = getenv("TESSERA_BENCH_CALLERS") ? atoi(getenv("TESSERA_BENCH_CALLERS")) : 500;
    double seconds = getenv("TESSERA_BENCH_SECONDS") ? atof(getenv("TESSERA_BENCH_SECONDS")) : 10;
    g_tesseraBin = (BuildDir() / "bin" / "tessera").string();
    g_primeMsg = getenv("TESSERA_PRIME_MSG")
                     ? getenv("TESSERA_PRIME_MSG")
                     : (fs::path(__FILE__).parent_path().parent_path() / "platform/host/text/TSSPRIME.MSG").string();
    const std::string password = "bench-pass-1";
    for (auto _ : state) {
        tessera::test::BoardProcess board("MaxCallers=" + std::to_string(count + 8) + "\nMaxPerAddress=" +
                                          std::to_string(count + 8) + "\nMaxAtLogin=" + std::to_string(count + 8) +
                                          "\nLoginTimeout=300\nIdleSeconds=0\n");
        fs::copy_file(BuildDir() / "lib" / "TERMTEST.DLL", board.dir() / "TERMTEST.DLL");
        board.Write("TERMTEST.MDF", "Module name: TermTest\nModule file: TERMTEST.DLL\n");
        // The accounts (one more for the single caller), by the account command.
        for (int i = 0; i <= count; ++i) {
            auto r = board.Command({"user", "add", "Bench" + std::to_string(i), "--password-stdin"}, password + "\n");
            if (r.status != 0) {
                state.SkipWithError(("user add: " + r.out).c_str());
                return;
            }
        }
        if (!board.Start("bench-sysop-1")) {
            state.SkipWithError("the board did not start");
            return;
        }
        long idle = ResidentKiB(board.pid());
        long busy = 0, ignored = 0;
        auto single = Load(board.port(), 1, std::min(seconds, 5.0), password, count, board.pid(), &ignored);
        auto loaded = Load(board.port(), count, seconds, password, 0, board.pid(), &busy);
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
BENCHMARK(BM_TelnetCallersEcho)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
