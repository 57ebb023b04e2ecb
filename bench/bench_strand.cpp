// The thread engine's costs: one switch round trip (into a thread with
// Strand2Process, back with Strand2Return) beside a plain indirect call, a
// swapcontext round trip and a bare pair of the engine's own jumps (its
// assembly switch with nothing around it), measured in the same run; and the
// resident memory of a thousand suspended threads.  Goals: the round trip at
// least 20x faster than swapcontext's and at most 2x the bare pair of jumps;
// at most 64 KiB resident a suspended thread.
#include <strand/strand.hpp>

#include "../module/strand/src/switch.hpp"

#include <debuglog/debuglog.hpp>

#include <benchmark/benchmark.h>

#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- a plain indirect call -------------------------------------------------

int g_sink = 0;
__attribute__((noinline)) void Touch() { benchmark::DoNotOptimize(++g_sink); }
void (*volatile g_indirect)() = Touch;

void BM_IndirectCall(benchmark::State& state) {
    for (auto _ : state) g_indirect();
}
BENCHMARK(BM_IndirectCall);

// ---- swapcontext round trip -------------------------------------------------

ucontext_t g_mainContext;
ucontext_t g_fiberContext;

void FiberLoop() {
    for (;;) swapcontext(&g_fiberContext, &g_mainContext);
}

void BM_SwapcontextRoundTrip(benchmark::State& state) {
    std::vector<char> stack(128 * 1024);
    getcontext(&g_fiberContext);
    g_fiberContext.uc_stack.ss_sp = stack.data();
    g_fiberContext.uc_stack.ss_size = stack.size();
    g_fiberContext.uc_link = nullptr;
    makecontext(&g_fiberContext, FiberLoop, 0);
    for (auto _ : state) swapcontext(&g_mainContext, &g_fiberContext);
}
BENCHMARK(BM_SwapcontextRoundTrip);

// ---- a bare pair of jumps ----------------------------------------------------
// Two stacks switching straight into each other: what the jump itself costs,
// so that the engine's round trip shows its own cost on top.

JumpBuffer g_bareMain;
JumpBuffer g_bareFiber;

[[noreturn]] void BareFiber() {
    for (;;) StrandSwitchOut(&g_bareFiber, &g_bareMain, 1);
}

void BM_BareJumpPair(benchmark::State& state) {
    static std::vector<char> stack(128 * 1024);
    // The fiber's first switch comes back from this save.
    if (StrandSave(&g_bareMain) == 0) StrandStart(stack.data() + stack.size(), BareFiber);
    for (auto _ : state) benchmark::DoNotOptimize(StrandSwitchIn(&g_bareMain, &g_bareFiber, 1));
}
BENCHMARK(BM_BareJumpPair);

// ---- Strand2 round trip -----------------------------------------------------

void WaitsForever() {
    for (;;) Strand2Return(0);
}

void BM_StrandRoundTrip(benchmark::State& state) {
    DebugLog = DebugLogEmpty;  // as when binding found no debug library
    StrandContext* context = Strand2Create(WaitsForever);
    for (auto _ : state) benchmark::DoNotOptimize(Strand2Process(context));
    FreeContext(context);
}
BENCHMARK(BM_StrandRoundTrip);

// ---- memory of suspended threads ---------------------------------------------

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A body that, like a menu, formats a line and then waits.
void FormatsAndWaits() {
    char line[256];
    snprintf(line, sizeof line, "%s %d %.2f", "menu", 42, 3.25);
    benchmark::DoNotOptimize(line);
    for (;;) Strand2Return(0);
}

void BM_ThousandSuspendedThreads(benchmark::State& state) {
    DebugLog = DebugLogEmpty;
    constexpr int kThreads = 1000;
    double perThread = 0;
    for (auto _ : state) {
        std::vector<StrandContext*> contexts;
        contexts.reserve(kThreads);
        size_t before = ResidentBytes();
        for (int i = 0; i < kThreads; ++i) contexts.push_back(Strand2Create(FormatsAndWaits));
        for (StrandContext* c : contexts) Strand2Process(c);  // each suspended twice
        size_t after = ResidentBytes();
        perThread = static_cast<double>(after - before) / kThreads;
        state.PauseTiming();
        for (StrandContext* c : contexts) FreeContext(c);
        state.ResumeTiming();
    }
    state.counters["KiB_per_thread"] = perThread / 1024.0;
    state.counters["stack_KiB"] = static_cast<double>(Strand2StackSize()) / 1024.0;
}
BENCHMARK(BM_ThousandSuspendedThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps the results to print the comparisons after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the medians are compared.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            if (run.run_type == Run::RT_Iteration && medians_.count(run.run_name.function_name)) continue;
            if (median) medians_.insert(run.run_name.function_name);
            nanoseconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
            for (const auto& [name, counter] : run.counters) counters_[name] = counter.value;
        }
    }
    void Summarise() const {
        auto time = [&](const char* name) {
            auto it = nanoseconds_.find(name);
            return it == nanoseconds_.end() ? 0.0 : it->second;
        };
        double strand = time("BM_StrandRoundTrip");
        double swap = time("BM_SwapcontextRoundTrip");
        double call = time("BM_IndirectCall");
        double bare = time("BM_BareJumpPair");
        if (strand > 0 && swap > 0 && call > 0 && bare > 0) {
            printf("\nStrand2 round trip %.1f ns, swapcontext round trip %.1f ns, bare pair of jumps %.1f ns, "
                   "indirect call %.2f ns\n",
                   strand, swap, bare, call);
            printf("swapcontext / Strand2: %.1fx faster (goal at least 20x)\n", swap / strand);
            printf("Strand2 / bare pair of jumps: %.2fx (goal at most 2x)\n", strand / bare);
            printf("Strand2 / indirect call: %.1fx the cost of a call\n", strand / call);
        }
        auto kib = counters_.find("KiB_per_thread");
        if (kib != counters_.end())
            printf("1000 suspended threads: %.1f KiB resident each (goal at most 64 KiB)\n", kib->second);
    }

private:
    std::map<std::string, double> nanoseconds_;
    std::map<std::string, double> counters_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summarise();
    benchmark::Shutdown();
    return 0;
}
