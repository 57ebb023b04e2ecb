// Hosts of one board on a shared PostgreSQL store under load: a real
// PostgreSQL server of this program's own, real `tessera` hosts on it, and
// N telnet callers on each host at once, each in the host's TermTest module
// and sending a line a second for a bounded time.  Two runs side by side:
// one host with N callers, then two hosts with N callers each, so that what
// the second host adds (the shared presence rows, the heartbeats, two hosts'
// logons on one database) shows in the response times.
//
// Reported: median and 99th percentile of a line's answer in each run, the
// ratio of the two p99s, and how long the logons took.
//
//   TESSERA_BENCH_CALLERS   callers on each host (default 500; e.g. 2000)
//   TESSERA_BENCH_SECONDS   length of the load (default 10)
//
//   TESSERA_BENCH_CALLERS=2000 ./build/bin/bench_shared_hosts
//
// Loopback only; callers come from 127.0.0.2 and up, at most 100 to an
// address; every loop is bounded in count and time.  Needs PostgreSQL's
// programs (initdb, pg_ctl), the build's bin/tessera and lib/TERMTEST.DLL.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tessera_process.hpp"

#include <pg/pg_server.hpp>
#include <tessera/postgres.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using tessera::test::BoardProcess;

constexpr const char* kPassword = "bench-pass-1";
constexpr const char* kSysopPassword = "bench-sysop-1";
constexpr const char* kMenuPrompt = "Your choice";
constexpr int kPerAddress = 100;

double EnvNumber(const char* name, double otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : otherwise;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void RaiseFileLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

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

void Send(int fd, const std::string& s) { [[maybe_unused]] auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

std::string Limits(int count) {
    return "MaxCallers=" + std::to_string(count + 8) + "\nMaxPerAddress=" + std::to_string(kPerAddress + 8) +
           "\nMaxAtLogin=" + std::to_string(std::min(count + 8, 4096)) +
           "\nMaxAtLoginPerAddress=" + std::to_string(kPerAddress + 8) +
           "\nLoginTimeout=300\nLoginDelay=0\nIdleSeconds=0\n";
}

struct Caller {
    int fd = -1;
    std::string id;
    int step = 0;  // 0 id prompt, 1 password prompt, 2 menu, 3 module, 4 running
    std::string in;
    int sent = 0;
    Clock::time_point sentAt{}, nextAt{};
    bool waiting = false;
};

struct Figures {
    std::vector<double> latencies;
    double logonSeconds = 0;
    std::string failed;
};

// `ids[h]` callers on the host at `ports[h]`, all logged on before the load.
Figures Load(const std::vector<int>& ports, int perHost, double seconds) {
    Figures f;
    std::vector<Caller> callers;
    for (size_t h = 0; h < ports.size(); ++h)
        for (int i = 0; i < perHost; ++i) {
            Caller c;
            c.fd = Dial(ports[h], i);
            c.id = "Bench" + std::to_string(static_cast<int>(h) * perHost + i);
            if (c.fd < 0) {
                f.failed = "cannot connect caller " + c.id;
                for (auto& d : callers) close(d.fd);
                return f;
            }
            callers.push_back(std::move(c));
        }
    auto start = Clock::now();
    auto loggedOnBy = start + std::chrono::seconds(300);
    Clock::time_point loadEnd{};
    size_t running = 0;
    std::vector<pollfd> fds(callers.size());
    for (;;) {
        auto now = Clock::now();
        if (running < callers.size() && now > loggedOnBy) {
            f.failed = std::to_string(callers.size() - running) + " callers did not log on";
            break;
        }
        if (running == callers.size() && loadEnd == Clock::time_point{}) {
            f.logonSeconds = std::chrono::duration<double>(now - start).count();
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
                Send(c.fd, c.id + "\r\n");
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
                f.latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.sentAt).count());
            }
        }
    }
    for (auto& c : callers) close(c.fd);
    return f;
}

struct Run {
    double median = 0, p99 = 0, logon = 0;
};
std::vector<std::pair<int, Run>> g_runs;  // hosts, figures

void BM_SharedHosts(benchmark::State& state, int hosts) {
    int perHost = static_cast<int>(EnvNumber("TESSERA_BENCH_CALLERS", 500));
    double seconds = EnvNumber("TESSERA_BENCH_SECONDS", 10);
    for (auto _ : state) {
        std::string why;
        auto server = tessera::testing::PgServer::Start(&why);
        if (!server) {
            state.SkipWithError(why.c_str());
            return;
        }
        std::string address = server->NewDatabase();
        std::vector<std::unique_ptr<BoardProcess>> boards;
        for (int h = 0; h < hosts; ++h) {
            auto b = std::make_unique<BoardProcess>(Limits(perHost) + "RecordStore=" + address +
                                                    "\nRecordStorePasswordFile=" + server->PasswordFile().string() +
                                                    "\nHostName=bench-" + std::to_string(h) + "\n");
            tessera_process::InstallTermTest(*b);
            boards.push_back(std::move(b));
        }
        // One hash for every account: the others are copies of the first's.
        auto r = boards[0]->Command({"user", "add", "Bench0", "--password-stdin"}, std::string(kPassword) + "\n");
        auto c = tessera::pg::Connection::Connect(address, server->password());
        if (r.status != 0 || !c) {
            state.SkipWithError(("accounts: " + r.out).c_str());
            return;
        }
        auto copied = c->Run("INSERT INTO tss_users(id,hash,class,keys,language,flags,created) "
                             "SELECT 'Bench' || g, hash, class, keys, language, flags, created "
                             "FROM tss_users, generate_series(1, $1) g WHERE id = 'Bench0'",
                             {static_cast<int64_t>(hosts * perHost - 1)});
        if (!copied) {
            state.SkipWithError(copied.status().message().c_str());
            return;
        }
        std::vector<int> ports;
        for (auto& b : boards) {
            if (!b->Start(kSysopPassword)) {
                state.SkipWithError(("a host did not start: " + b->log()).c_str());
                return;
            }
            ports.push_back(b->port());
        }
        std::printf("%d host(s) on one shared store, %d callers each, a line a second for %.0f s\n", hosts, perHost,
                    seconds);
        std::fflush(stdout);
        Figures f = Load(ports, perHost, seconds);
        if (!f.failed.empty()) {
            state.SkipWithError(f.failed.c_str());
            return;
        }
        Run run{Percentile(f.latencies, 0.5), Percentile(f.latencies, 0.99), f.logonSeconds};
        g_runs.push_back({hosts, run});
        state.counters["callers"] = hosts * perHost;
        state.counters["lines"] = static_cast<double>(f.latencies.size());
        state.counters["median_ms"] = run.median;
        state.counters["p99_ms"] = run.p99;
        state.counters["logon_s"] = run.logon;
    }
}

}  // namespace

int main(int argc, char** argv) {
    RaiseFileLimit();
    tessera_process::FindTessera();
    for (int hosts : {1, 2})
        benchmark::RegisterBenchmark(("BM_SharedHosts/" + std::to_string(hosts)).c_str(), BM_SharedHosts, hosts)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (!g_runs.empty()) {
        std::printf("Callers on a shared store, a line a second each:\n  %-8s %12s %10s %12s\n", "hosts", "median ms",
                    "p99 ms", "logons s");
        for (auto& [hosts, r] : g_runs) std::printf("  %-8d %12.2f %10.2f %12.1f\n", hosts, r.median, r.p99, r.logon);
        if (g_runs.size() == 2 && g_runs[0].second.p99 > 0)
            std::printf("  p99 of two hosts against one: %.2fx\n", g_runs[1].second.p99 / g_runs[0].second.p99);
    }
    benchmark::Shutdown();
    return 0;
}
