// The new-article notices on boards of 100, 10 000 and 32 767 articles: a
// terminal caller's logon (the logon notice), his U, and an editor's
// client/server logon (the client notice), each for a caller who has seen
// every article, so that none of them has anything to show.  The table
// after the runs gives each one's time on the two large boards over its
// time on the board of 100 (goal: at most 2x on 32 767).  Nothing is
// asserted.
//
// The boards are made as talvo_board.hpp says (build the talvo target
// first).
#include <host/host.h>
#include <tessera/harness.hpp>

#include "run_times.hpp"
#include "talvo_board.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

using tessera::test::Harness;

namespace {

constexpr int kSizes[] = {100, 10000, 32767};
constexpr int kTerminal = 1, kClient = 2;

// A started board of `articles` articles whose callers Reader (terminal)
// and Editor (client, editor key) have seen them all.
std::unique_ptr<Harness> Board(int articles) {
    auto h = std::make_unique<Harness>();
    h->addUser({.id = "Reader", .className = "NORMAL"});
    h->addUser({.id = "Editor", .className = "NORMAL", .keys = {"NEWSEDIT"}, .flags = HOST_USER_CLIENT});
    auto seen = static_cast<int16_t>(articles);
    if (!talvo_board::Install(*h, articles, {{"Reader", seen}, {"Editor", seen}}) || !h->start()) {
        std::fprintf(stderr, "the board of %d articles did not start: %s\n", articles, h->fatal().value_or("").c_str());
        return nullptr;
    }
    return h;
}

std::unique_ptr<Harness> g_board;
int g_size = 0;

Harness* BoardOf(int articles) {
    if (g_size != articles) {
        if (g_board) g_board->shutdown();
        g_board.reset();
        g_board = Board(articles);
        g_size = g_board ? articles : 0;
    }
    return g_board.get();
}

void BM_LogonNotice(benchmark::State& state) {
    Harness* h = BoardOf(static_cast<int>(state.range(0)));
    if (!h) return state.SkipWithError("no board");
    for (auto _ : state) {
        h->logon(kTerminal, "Reader");
        state.PauseTiming();
        h->logoff(kTerminal);
        h->take(kTerminal);
        state.ResumeTiming();
    }
}

void BM_U(benchmark::State& state) {
    Harness* h = BoardOf(static_cast<int>(state.range(0)));
    if (!h) return state.SkipWithError("no board");
    h->logon(kTerminal, "Reader");
    h->enter(kTerminal, "Tidings");
    h->take(kTerminal);
    for (auto _ : state) {
        h->input(kTerminal, "U");
        state.PauseTiming();
        if (h->take(kTerminal).empty()) state.SkipWithError("U showed nothing");
        state.ResumeTiming();
    }
    h->logoff(kTerminal);
    h->take(kTerminal);
}

void BM_ClientNotice(benchmark::State& state) {
    Harness* h = BoardOf(static_cast<int>(state.range(0)));
    if (!h) return state.SkipWithError("no board");
    for (auto _ : state) {
        h->clientLogon(kClient, "Editor");
        state.PauseTiming();
        h->logoff(kClient);
        state.ResumeTiming();
    }
}

void Register() {
    for (int size : kSizes) {
        benchmark::RegisterBenchmark("BM_LogonNotice", BM_LogonNotice)->Arg(size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_U", BM_U)->Arg(size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_ClientNotice", BM_ClientNotice)->Arg(size)->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Register();
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_board) g_board->shutdown();
    g_board.reset();
    std::printf("\n%-40s %12s %12s   (goal: 32767 at most 2x of 100)\n", "caller who has seen every article",
                "10000/100", "32767/100");
    for (const char* name : {"BM_LogonNotice", "BM_U", "BM_ClientNotice"}) {
        std::string base = std::string(name) + "/100";
        std::printf("%-40s %11.2fx %11.2fx\n", name, reporter.Ratio(std::string(name) + "/10000", base),
                    reporter.Ratio(std::string(name) + "/32767", base));
    }
    benchmark::Shutdown();
    return 0;
}
