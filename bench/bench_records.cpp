// The record layer against bare SQLite on the same file, in the same run:
//   step       QueryNext + GetCurrent (each with its Select, as the module's
//              wrapper calls them) against one prepared statement stepping
//              the same index and copying each record out;     goal <= 2 x
//   keyed      GetEqual against an indexed SELECT by the key;  goal <= 1.5 x
//   insert     a durable InsertVar against a bare INSERT with the same
//              journal settings (WAL, synchronous FULL); reported only.
// The ratios are printed after the runs; nothing is asserted.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/records.hpp>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "record_files.hpp"
#include "run_times.hpp"

namespace fs = std::filesystem;
using namespace tessera::records;

namespace {

constexpr int kRecords = 10000;
constexpr unsigned kLength = record_files::kArticleLength;

using record_files::Check;
using record_files::g_dir;

HostRecordFile* g_articles = nullptr;
sqlite3* g_bare = nullptr;  // the bare side's connection to the same file

void Setup() {
    record_files::MakeHostDirectory("bench-records");
    record_files::DefineNumbered("ARTICLES.DAT");
    FileDefinition ins;
    ins.keys.push_back({{{KeyType::Int32, 0, 4}}, true});
    DefineFile("INSERTS.DAT", ins);
    g_articles = HostRecordOpen("ARTICLES.DAT", kLength, 0, 0);
    HostRecordSelect(g_articles);
    // Inserted out of key order, as renumbering leaves a real file.
    for (int i = 0; i < kRecords; ++i) {
        int16_t number = static_cast<int16_t>(1 + (i * 7919) % kRecords);
        unsigned length;
        auto r = record_files::Article(number, length);
        if (!HostRecordInsertVar(r.data(), length)) std::exit(1);
    }
    HostRecordClose(g_articles);
    g_articles = nullptr;
}

// Each run opens its side afresh and closes it after: the layer's cursor
// holds a read lock, and a lock the process already holds would spare the
// bare runs the locking system calls each of their transactions costs; and
// neither side starts with a page cache the other has not had.
struct LayerOpen {
    LayerOpen() { g_articles = HostRecordOpen("ARTICLES.DAT", kLength, 0, 0); }
    ~LayerOpen() {
        HostRecordClose(g_articles);
        g_articles = nullptr;
    }
};

struct BareOpen {
    BareOpen() {
        Check(sqlite3_open_v2((g_dir / "ARTICLES.DAT").c_str(), &g_bare, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                              nullptr),
              "open");
        // The record layer's own settings, its mapped reads included.
        Check(sqlite3_exec(g_bare, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA mmap_size = 1073741824",
                           nullptr, nullptr, nullptr),
              "pragmas");
    }
    ~BareOpen() {
        sqlite3_close(g_bare);
        g_bare = nullptr;
    }
};

void BM_LayerStep(benchmark::State& state) {
    LayerOpen open;
    std::vector<uint8_t> buffer(kLength);
    HostRecordSelect(g_articles);
    HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST);
    for (auto _ : state) {
        HostRecordSelect(g_articles);
        if (!HostRecordQueryStep(HOST_QUERY_NEXT)) {
            HostRecordSelect(g_articles);
            HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST);
        }
        HostRecordSelect(g_articles);
        benchmark::DoNotOptimize(HostRecordGetAtPosition(buffer.data(), HostRecordPosition(), 0, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LayerStep);

void BM_BareStep(benchmark::State& state) {
    BareOpen open;
    std::vector<uint8_t> buffer(kLength);
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(g_bare, "SELECT data FROM records ORDER BY k0_0", -1, &stmt, nullptr), "prepare");
    for (auto _ : state) {
        if (sqlite3_step(stmt) != SQLITE_ROW) {
            sqlite3_reset(stmt);
            sqlite3_step(stmt);
        }
        std::memcpy(buffer.data(), sqlite3_column_blob(stmt, 0), sqlite3_column_bytes(stmt, 0));
        benchmark::ClobberMemory();
    }
    sqlite3_finalize(stmt);
}
BENCHMARK(BM_BareStep);

// A paced listing's step after the caller waited: the event that read the
// last record is over, so the record is read again at its position, then
// the next one is stepped to and read.  Each iteration is its own event.
void BM_LayerReadAtThenNext(benchmark::State& state) {
    LayerOpen open;
    std::vector<uint8_t> buffer(kLength);
    std::mt19937 random(7);
    for (auto _ : state) {
        tessera::records::EventScope event;
        HostRecordSelect(g_articles);
        uint32_t position = 1 + random() % kRecords;
        benchmark::DoNotOptimize(HostRecordGetAtPosition(buffer.data(), position, 0, 0));
        if (HostRecordQueryStep(HOST_QUERY_NEXT))
            benchmark::DoNotOptimize(HostRecordGetAtPosition(buffer.data(), HostRecordPosition(), 0, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LayerReadAtThenNext);

std::vector<int16_t> RandomKeys() {
    std::mt19937 random(42);
    std::vector<int16_t> keys(4096);
    for (auto& k : keys) k = static_cast<int16_t>(1 + random() % kRecords);
    return keys;
}

void BM_LayerGetEqual(benchmark::State& state) {
    LayerOpen open;
    std::vector<uint8_t> buffer(kLength);
    auto keys = RandomKeys();
    size_t i = 0;
    for (auto _ : state) {
        HostRecordSelect(g_articles);
        benchmark::DoNotOptimize(HostRecordGet(buffer.data(), &keys[i++ & 4095], 0, HOST_GET_EQUAL, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LayerGetEqual);

void BM_BareGetEqual(benchmark::State& state) {
    BareOpen open;
    std::vector<uint8_t> buffer(kLength);
    auto keys = RandomKeys();
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(g_bare, "SELECT data FROM records WHERE k0_0 = ?1", -1, &stmt, nullptr), "prepare");
    size_t i = 0;
    for (auto _ : state) {
        sqlite3_bind_int(stmt, 1, keys[i++ & 4095]);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            std::memcpy(buffer.data(), sqlite3_column_blob(stmt, 0), sqlite3_column_bytes(stmt, 0));
        sqlite3_reset(stmt);
        benchmark::ClobberMemory();
    }
    sqlite3_finalize(stmt);
}
BENCHMARK(BM_BareGetEqual);

void BM_LayerInsert(benchmark::State& state) {
    HostRecordFile* f = HostRecordOpen("INSERTS.DAT", 300, 0, 0);
    std::vector<uint8_t> r(300, 'r');
    int32_t n = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        std::memcpy(r.data(), &++n, 4);
        HostRecordSelect(f);
        if (!HostRecordInsertVar(r.data(), 250)) state.SkipWithError("insert refused");
    }
    state.SetItemsProcessed(state.iterations());
    HostRecordClose(f);
}
BENCHMARK(BM_LayerInsert)->Arg(0)->Iterations(2000);

void BM_BareInsert(benchmark::State& state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2((g_dir / "bare.db").c_str(), &db,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
          "open");
    Check(sqlite3_exec(db,
                       "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA mmap_size = 1073741824;"
                       "CREATE TABLE IF NOT EXISTS records (pos INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " data BLOB NOT NULL, k0_0 INTEGER NOT NULL);"
                       "CREATE UNIQUE INDEX IF NOT EXISTS key0 ON records (k0_0);",
                       nullptr, nullptr, nullptr),
          "schema");
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO records (data, k0_0) VALUES (?1, ?2)", -1, &stmt, nullptr), "prepare");
    std::vector<uint8_t> r(300, 'r');
    int32_t n = 0;
    for (auto _ : state) {
        std::memcpy(r.data(), &++n, 4);
        sqlite3_bind_blob(stmt, 1, r.data(), 250, SQLITE_STATIC);
        sqlite3_bind_int(stmt, 2, n);
        if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("insert failed");
        sqlite3_reset(stmt);
    }
    state.SetItemsProcessed(state.iterations());
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_BareInsert)->Iterations(2000);

// The table after the runs: each pair's times and ratio, and its goal.
void PrintRatios(const TimesReporter& times) {
    struct Pair {
        const char* label;
        const char* layer;
        const char* bare;
        double goal;  // 0: none
    };
    const Pair pairs[] = {{"step (QueryNext + GetCurrent)", "BM_LayerStep", "BM_BareStep", 2.0},
                          {"keyed read (GetEqual)", "BM_LayerGetEqual", "BM_BareGetEqual", 1.5},
                          {"durable insert (InsertVar)", "BM_LayerInsert", "BM_BareInsert", 0}};
    std::printf("\n%-32s %12s %12s %8s %8s %14s\n", "record layer vs bare SQLite", "layer ns", "bare ns", "ratio",
                "goal", "layer per s");
    for (const Pair& p : pairs) {
        double layer = times.Nanoseconds(p.layer), bare = times.Nanoseconds(p.bare);
        if (layer <= 0 || bare <= 0) continue;
        char goal[16] = "-";
        if (p.goal > 0) std::snprintf(goal, sizeof goal, "<= %.1f", p.goal);
        std::printf("%-32s %12.0f %12.0f %7.2fx %8s %14.0f\n", p.label, layer, bare, layer / bare, goal, 1e9 / layer);
    }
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
