// The client's article list walk ("sau:article") of a board of 10 000
// articles over a real loopback socket: the host driving the stream (each
// record's name is the next request, up to 999 a stream) against one
// request per article, each waiting for its reply, in the same run, with
// the client and the server's loop on one core and on two.  The host side
// is the board's front door and client/server port with TALVO installed;
// the caller has seen every article, so the walks write nothing.  The
// table after the runs gives the ratio and the time per article (goal:
// host-driven at least 20x one request each).
//
// System calls per article: run the host-driven walk alone under strace
// and divide its counts by the articles the program says it walked, e.g.
//
//   strace -c -f -o /tmp/walk.strace build/bin/bench_cslink --benchmark_filter='HostDriven/2' --benchmark_min_time=2x
//
// (the board's start and its filling are in the counts too: compare with a
// run of --benchmark_filter=none for them).  The board is made as
// talvo_board.hpp says (build the talvo target first).
#include "loopback_board.hpp"
#include "talvo_board.hpp"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int kRecords = 10000;

// The first two processors this program may run on.
std::vector<int> Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> out;
    for (int c = 0; c < CPU_SETSIZE && out.size() < 2; ++c)
        if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
}

void Pin(pthread_t thread, int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    pthread_setaffinity_np(thread, sizeof set, &set);
}

struct Board : loopback_board::Board {
    std::vector<int> processors = Processors();

    Board() {
        if (!talvo_board::Install(h, kRecords, {{"Reader", kRecords}}) || !h.start())
            throw std::runtime_error("the board does not start");
        OpenAccounts();
        store->AddUser({.id = "Reader"}, "bench password");
        Serve();
        LogOn("Reader", "bench password");
    }
    // The client (this thread) and the server's loop on one processor or
    // on two.
    void UseCores(int cores) {
        if (processors.empty()) return;
        Pin(pthread_self(), processors[0]);
        Pin(loop.native_handle(), processors[cores > 1 && processors.size() > 1 ? 1 : 0]);
    }
};

Board* g_board = nullptr;
// Seconds per walk, by benchmark name.
std::map<std::string, double> g_perWalk;
int64_t g_walked = 0;

void Record(benchmark::State& state, const char* name, double seconds) {
    if (state.iterations() == 0) return;
    g_perWalk[std::string(name) + "/" + std::to_string(state.range(0))] = seconds / static_cast<double>(state.iterations());
    g_walked += state.iterations() * kRecords;
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Times whole walks with the client and the server's loop on the
// benchmark's argument of cores; a walk gives the articles it saw.
template <class Walk>
void TimeWalks(benchmark::State& state, const char* name, Walk walk) {
    g_board->UseCores(static_cast<int>(state.range(0)));
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        base::Result<int> seen = walk();
        if (!seen) {
            state.SkipWithError(seen.status().message().c_str());
            return;
        }
        if (*seen != kRecords) state.SkipWithError("the walk missed articles");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Record(state, name, seconds);
}

base::Result<int> HostDrivenWalk() {
    std::string next = "sau:article 000000000";
    int seen = 0;
    for (;;) {
        auto r = g_board->client->Stream("TALVO", next, "list", cslink::kMaxStreamPackets, {}, true);
        if (!r) return r.status();
        seen += static_cast<int>(r->packets.size());
        if (r->end.reason != cslink::StreamEndReason::Limit) return seen;
        next = r->packets.back().reply.name;
    }
}

base::Result<int> OneRequestEachWalk() {
    std::string next = "sau:article 000000000";
    int seen = 0;
    for (;;) {
        auto r = g_board->client->Request("TALVO", next);
        if (!r) return r.status();
        if (r->kind != cslink::ReplyKind::Record) return seen;
        ++seen;
        next = r->name;
    }
}

void BM_WalkHostDriven(benchmark::State& state) { TimeWalks(state, "stream", HostDrivenWalk); }
BENCHMARK(BM_WalkHostDriven)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WalkOneRequestEach(benchmark::State& state) { TimeWalks(state, "each", OneRequestEachWalk); }
BENCHMARK(BM_WalkOneRequestEach)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_board = new Board;
    std::vector<int> processors = g_board->processors;
    benchmark::RunSpecifiedBenchmarks();
    delete g_board;
    std::printf("\nsau:article walk of %d articles over loopback (goal: host-driven at least 20x one request each)\n",
                kRecords);
    std::printf("%-28s %16s %16s %8s\n", "", "host-driven us", "one each us", "ratio");
    for (int cores : {1, 2}) {
        auto stream = g_perWalk.find("stream/" + std::to_string(cores));
        auto each = g_perWalk.find("each/" + std::to_string(cores));
        if (stream == g_perWalk.end() || each == g_perWalk.end()) continue;
        std::string where = cores == 1 || processors.size() < 2
                                ? "processor " + std::to_string(processors.empty() ? -1 : processors[0])
                                : "processors " + std::to_string(processors[0]) + "," + std::to_string(processors[1]);
        std::printf("%-28s %16.2f %16.2f %7.1fx\n", (std::to_string(cores) + " core (" + where + ")").c_str(),
                    stream->second * 1e6 / kRecords, each->second * 1e6 / kRecords, each->second / stream->second);
    }
    std::printf("articles walked: %lld\n", static_cast<long long>(g_walked));
    benchmark::Shutdown();
    return 0;
}
