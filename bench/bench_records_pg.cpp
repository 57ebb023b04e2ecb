// The record layer on a shared PostgreSQL store against the same layer on
// SQLite, on the same 10 000 article-like records, in the same run:
//   step       QueryNext + GetCurrent, as the module's walks call them
//   keyed      GetEqual by a random number
//   insert     a durable InsertVar (committed before it returns)
//   round trip SELECT 1 on a connection of its own: the floor under every
//              operation on the store that has to ask the server
// The PostgreSQL server is the tests' own (a fresh cluster on a socket in a
// temporary folder); without its programs only the SQLite half runs.  The
// ratios are printed after the runs; nothing is asserted.
#include <host/host.h>
#include <pg/pg_server.hpp>
#include <tessera/core.hpp>
#include <tessera/postgres.hpp>
#include <tessera/records.hpp>
#include <tessera/shared_store.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "record_files.hpp"
#include "run_times.hpp"

using namespace tessera::records;

namespace {

constexpr int kRecords = 10000;
constexpr unsigned kLength = record_files::kArticleLength;

std::string g_address, g_password;
bool g_shared = false;  // a PostgreSQL server is there

// The SQLite file is filled through the layer; the store gets the same
// records by the import `tessera store import` runs, in one transaction.
void Setup() {
    record_files::MakeHostDirectory("bench-records-pg");
    record_files::DefineNumbered("ARTICLES.DAT");
    FileDefinition ins;
    ins.keys.push_back({{{KeyType::Int32, 0, 4}}, true});
    DefineFile("INSERTS.DAT", ins);
    HostRecordFile* f = HostRecordOpen("ARTICLES.DAT", kLength, 0, 0);
    HostRecordSelect(f);
    for (int i = 0; i < kRecords; ++i) {
        int16_t number = static_cast<int16_t>(1 + (i * 7919) % kRecords);
        unsigned length;
        auto r = record_files::Article(number, length);
        if (!HostRecordInsertVar(r.data(), length)) std::exit(1);
    }
    CloseAll();
    std::string why;
    auto* server = tessera::testing::PgServer::Shared(&why);
    if (!server) {
        std::printf("PostgreSQL: %s; only the SQLite half runs\n", why.c_str());
        return;
    }
    g_address = server->NewDatabase();
    g_password = server->password();
    auto c = tessera::pg::Connection::Connect(g_address, g_password);
    if (!c) std::exit(1);
    for (auto& part : tessera::shared::Parts())
        if (part.name == "record files") {
            std::string report;
            if (!part.create(*c).ok() || !part.import(record_files::g_dir, *c, report).ok()) std::exit(1);
        }
    g_shared = true;
}

// Each run opens its store's file afresh and closes it after.
struct Side {
    explicit Side(bool shared) {
        UseSharedStore(shared ? g_address : "", g_password);
        file = HostRecordOpen("ARTICLES.DAT", kLength, 0, 0);
    }
    ~Side() {
        CloseAll();
        UseSharedStore("", "");
    }
    HostRecordFile* file = nullptr;
};

void Step(benchmark::State& state, bool shared) {
    if (shared && !g_shared) return state.SkipWithError("no PostgreSQL server");
    Side side(shared);
    std::vector<uint8_t> buffer(kLength);
    HostRecordSelect(side.file);
    HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST);
    for (auto _ : state) {
        // One walk per event, as a caller's input line makes one.
        EventScope event;
        HostRecordSelect(side.file);
        if (!HostRecordQueryStep(HOST_QUERY_NEXT)) HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST);
        benchmark::DoNotOptimize(HostRecordGetAtPosition(buffer.data(), HostRecordPosition(), 0, 0));
        benchmark::ClobberMemory();
    }
}

void BM_SqliteStep(benchmark::State& state) { Step(state, false); }
void BM_SharedStep(benchmark::State& state) { Step(state, true); }
BENCHMARK(BM_SqliteStep);
BENCHMARK(BM_SharedStep);

// A walk of 100 records in one event: what the read-ahead is for.
void Walk(benchmark::State& state, bool shared) {
    if (shared && !g_shared) return state.SkipWithError("no PostgreSQL server");
    Side side(shared);
    std::vector<uint8_t> buffer(kLength);
    for (auto _ : state) {
        EventScope event;
        HostRecordSelect(side.file);
        int ok = HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST);
        for (int i = 0; ok && i < 100; ++i, ok = HostRecordQueryStep(HOST_QUERY_NEXT))
            benchmark::DoNotOptimize(HostRecordGetAtPosition(buffer.data(), HostRecordPosition(), 0, 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_SqliteWalk100(benchmark::State& state) { Walk(state, false); }
void BM_SharedWalk100(benchmark::State& state) { Walk(state, true); }
BENCHMARK(BM_SqliteWalk100);
BENCHMARK(BM_SharedWalk100);

void GetEqual(benchmark::State& state, bool shared) {
    if (shared && !g_shared) return state.SkipWithError("no PostgreSQL server");
    Side side(shared);
    std::vector<uint8_t> buffer(kLength);
    std::mt19937 random(42);
    std::vector<int16_t> keys(4096);
    for (auto& k : keys) k = static_cast<int16_t>(1 + random() % kRecords);
    size_t i = 0;
    for (auto _ : state) {
        EventScope event;
        HostRecordSelect(side.file);
        benchmark::DoNotOptimize(HostRecordGet(buffer.data(), &keys[i++ & 4095], 0, HOST_GET_EQUAL, 0));
        benchmark::ClobberMemory();
    }
}

void BM_SqliteGetEqual(benchmark::State& state) { GetEqual(state, false); }
void BM_SharedGetEqual(benchmark::State& state) { GetEqual(state, true); }
BENCHMARK(BM_SqliteGetEqual);
BENCHMARK(BM_SharedGetEqual);

void Insert(benchmark::State& state, bool shared) {
    if (shared && !g_shared) return state.SkipWithError("no PostgreSQL server");
    UseSharedStore(shared ? g_address : "", g_password);
    HostRecordFile* f = HostRecordOpen("INSERTS.DAT", 300, 0, 0);
    std::vector<uint8_t> r(300, 'r');
    static int32_t n = 0;
    for (auto _ : state) {
        std::memcpy(r.data(), &++n, 4);
        HostRecordSelect(f);
        if (!HostRecordInsertVar(r.data(), 250)) state.SkipWithError("insert refused");
    }
    CloseAll();
    UseSharedStore("", "");
}

void BM_SqliteInsert(benchmark::State& state) { Insert(state, false); }
void BM_SharedInsert(benchmark::State& state) { Insert(state, true); }
BENCHMARK(BM_SqliteInsert)->Iterations(500);
BENCHMARK(BM_SharedInsert)->Iterations(500);

// One statement there and back, with nothing to read: what a step or a
// keyed read costs at the least when it goes to the server.
void BM_SharedRoundTrip(benchmark::State& state) {
    if (!g_shared) return state.SkipWithError("no PostgreSQL server");
    auto c = tessera::pg::Connection::Connect(g_address, g_password);
    if (!c) return state.SkipWithError("cannot connect");
    for (auto _ : state) {
        auto r = c->Run("SELECT 1");
        if (!r.ok()) return state.SkipWithError("SELECT 1 failed");
        benchmark::DoNotOptimize(r->size());
    }
}
BENCHMARK(BM_SharedRoundTrip);

void PrintRatios(const TimesReporter& times) {
    struct Pair {
        const char* label;
        const char* sqlite;
        const char* shared;
    };
    const Pair pairs[] = {{"step (QueryNext + GetCurrent)", "BM_SqliteStep", "BM_SharedStep"},
                          {"walk of 100 in one event", "BM_SqliteWalk100", "BM_SharedWalk100"},
                          {"keyed read (GetEqual)", "BM_SqliteGetEqual", "BM_SharedGetEqual"},
                          {"durable insert (InsertVar)", "BM_SqliteInsert", "BM_SharedInsert"}};
    std::printf("\n%-32s %12s %14s %8s\n", "record layer", "SQLite ns", "PostgreSQL ns", "ratio");
    for (const Pair& p : pairs) {
        double a = times.Nanoseconds(p.sqlite), b = times.Nanoseconds(p.shared);
        if (a <= 0) continue;
        if (b <= 0) std::printf("%-32s %12.0f %14s %8s\n", p.label, a, "-", "-");
        else std::printf("%-32s %12.0f %14.0f %7.2fx\n", p.label, a, b, b / a);
    }
    if (double trip = times.Nanoseconds("BM_SharedRoundTrip"); trip > 0)
        std::printf("%-32s %12s %14.0f\n", "one round trip (SELECT 1)", "-", trip);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Setup();
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    record_files::RemoveHostDirectory();
    benchmark::Shutdown();
    return 0;
}
