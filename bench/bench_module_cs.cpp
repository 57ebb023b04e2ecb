// The client's article list walk ("sau:article", host-driven streams of up
// to 999 packets through the harness) against the same walk as one request
// per article and against a bare GetGreater walk of the record layer over
// the same article file of 10 000 articles, in the same run.  One iteration
// walks every article; the caller has seen them all, so the walks write
// nothing.  The table after the runs gives the cost per article of each and
// their ratios.  The harness has no sockets and no second thread: this is
// the module's and the record layer's share alone, on one core: the
// board's connection does more per packet than the harness does here (it
// encodes each packet into a frame and queues it).  Nothing is asserted.
//
// System calls per article (the record layer's: fcntl and fstat on the
// database's -shm file): run one walk under strace and divide by the
// articles the program says it walked,
//
//   strace -c -f -o /tmp/walk.strace build/bin/bench_module_cs --benchmark_filter=BM_ModuleWalk
//
// against a run with --benchmark_filter=none for the board's start.  The
// board is made as talvo_board.hpp says (build the talvo target first).
#include <host/host.h>
#include <tessera/harness.hpp>

#include "run_times.hpp"
#include "talvo_board.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using tessera::test::ClientReply;
using tessera::test::Harness;

namespace {

constexpr int kArticles = 10000;
constexpr int kStreamLimit = 999;
constexpr unsigned kArticleLength = 8115;
constexpr int kChannel = 1;

using talvo_board::StoredArticle;

std::unique_ptr<Harness> g_board;
HostRecordFile* g_articles = nullptr;  // the bare side's own handle on TALVOART.DAT

bool Setup() {
    g_board = std::make_unique<Harness>();
    Harness& h = *g_board;
    h.addUser({.id = "Reader", .flags = HOST_USER_QUIET_LOGON});
    if (!talvo_board::Install(h, kArticles, {{"Reader", kArticles}}) || !h.start()) {
        std::fprintf(stderr, "the board did not start: %s\n", h.fatal().value_or("").c_str());
        return false;
    }
    g_articles = HostRecordOpen("TALVOART.DAT", kArticleLength, 0, 0);
    if (!g_articles) return false;
    h.clientLogon(kChannel, "Reader");
    return true;
}

int64_t g_walked = 0;

// One whole walk as the client's browser makes it; the articles it listed.
int ModuleWalk() {
    std::string text = "sau:article 000000000";
    int listed = 0;
    // The packets are written over stream after stream, as the board's
    // connection writes them into its output.
    static std::vector<ClientReply> packets;
    for (;;) {
        int records = 0;
        g_board->stream(kChannel, "TALVO", text, kStreamLimit, packets);
        for (const ClientReply& r : packets) {
            if (r.kind != ClientReply::Record) continue;
            ++records;
            text = r.name;
        }
        listed += records;
        if (records < kStreamLimit) return listed;
    }
}

// The same walk as one request per article, each answered before the next.
int RequestWalk() {
    std::string text = "sau:article 000000000";
    int listed = 0;
    for (;;) {
        ClientReply r = g_board->request(kChannel, "TALVO", text);
        if (r.kind != ClientReply::Record) return listed;
        ++listed;
        text = r.name;
    }
}

// The same walk with nothing but the record layer's greater-than reads.
int BareWalk(StoredArticle& buffer) {
    int16_t key = 0;
    int read = 0;
    HostRecordSelect(g_articles);
    while (HostRecordGet(&buffer, &key, 0, HOST_GET_GREATER, 0)) {
        key = buffer.number;
        ++read;
    }
    return read;
}

// Whole walks of the module, each of which must list every article.
void TimeModuleWalks(benchmark::State& state, int (*walk)()) {
    for (auto _ : state) {
        if (walk() != kArticles) {
            state.SkipWithError("the walk did not list every article");
            return;
        }
    }
    g_walked += state.iterations() * kArticles;
    state.SetItemsProcessed(state.iterations() * kArticles);
}

void BM_ModuleWalk(benchmark::State& state) { TimeModuleWalks(state, ModuleWalk); }
BENCHMARK(BM_ModuleWalk)->Unit(benchmark::kMillisecond);

void BM_ModuleRequestEach(benchmark::State& state) { TimeModuleWalks(state, RequestWalk); }
BENCHMARK(BM_ModuleRequestEach)->Unit(benchmark::kMillisecond);

void BM_BareGetGreater(benchmark::State& state) {
    auto buffer = std::make_unique<StoredArticle>();
    for (auto _ : state) {
        int read = BareWalk(*buffer);
        if (read != kArticles) {
            state.SkipWithError("the bare walk did not read every article");
            return;
        }
        benchmark::DoNotOptimize(buffer->number);
    }
    state.SetItemsProcessed(state.iterations() * kArticles);
}
BENCHMARK(BM_BareGetGreater)->Unit(benchmark::kMillisecond);

// The table after the runs, per article.
void PrintRatio(const TimesReporter& times) {
    double module = times.Nanoseconds("BM_ModuleWalk") / kArticles, bare = times.Nanoseconds("BM_BareGetGreater") / kArticles,
           each = times.Nanoseconds("BM_ModuleRequestEach") / kArticles;
    if (module <= 0 || bare <= 0 || each <= 0) return;
    std::printf("\n%-36s %10s %14s %14s %12s %12s\n", "sau:article walk per article (1 core)", "stream ns",
                "one each ns", "GetGreater ns", "each/stream", "stream/bare");
    std::printf("%-36s %10.0f %14.0f %14.0f %11.2fx %11.2fx\n", "10 000 articles, streams of 999", module, each, bare,
                each / module, module / bare);
    std::printf("goal: the stream at least 20x faster than one request per article: %.2fx, %s\n", each / module,
                each / module >= 20 ? "met" : "NOT met");
    std::printf("articles walked by the module: %lld\n", static_cast<long long>(g_walked));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!Setup()) return 1;
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatio(reporter);
    HostRecordClose(g_articles);
    g_board->shutdown();
    g_board.reset();
    benchmark::Shutdown();
    return 0;
}
