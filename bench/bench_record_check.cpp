// What the start-up check of a record file costs on a full article file
// (32 767 articles, texts from a few hundred bytes to the 8001 maximum):
//   open       HostRecordOpen + HostRecordClose, which runs the full
//              integrity check, as every start does
//   full       PRAGMA integrity_check alone, on a bare connection
//   quick      PRAGMA quick_check alone (what the start ran before)
//   bare open  opening the same file on a bare connection and counting its
//              records, without any check
// The file is read from the page cache after the first run (warm); a cold
// start adds the time to read the file once.  The table after the runs gives
// the milliseconds and the ratios; nothing is asserted.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/records.hpp>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "record_files.hpp"
#include "run_times.hpp"

namespace fs = std::filesystem;
using namespace tessera::records;

namespace {

constexpr int kArticles = 32767;
constexpr unsigned kLength = 8115;

using record_files::Check;
using record_files::g_dir;

fs::path ArticleFile() { return g_dir / "TALVOART.DAT"; }

// The layer creates the file; the articles go in through one bare
// transaction, which spares the set-up 32 767 synchronous commits.
void Setup() {
    record_files::MakeHostDirectory("bench-record-check");
    record_files::DefineNumbered("TALVOART.DAT");
    HostRecordClose(HostRecordOpen("TALVOART.DAT", kLength, 0, 0));

    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(ArticleFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), "open");
    Check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; BEGIN", nullptr, nullptr, nullptr), "begin");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO records (data, k0_0) VALUES (?1, ?2)", -1, &insert, nullptr), "prepare");
    std::vector<char> record(kLength, 0);
    for (int n = 1; n <= kArticles; ++n) {
        int16_t number = static_cast<int16_t>(n);
        std::memcpy(record.data(), &number, 2);
        std::snprintf(record.data() + 30, 40, "Topic of article %d", n);
        size_t text = n % 50 == 0 ? 8001 : 300 + (n * 37) % 3000;
        std::memset(record.data() + 113, 'a' + n % 26, text);
        record[113 + text] = 0;
        sqlite3_bind_blob(insert, 1, record.data(), static_cast<int>(114 + text), SQLITE_STATIC);
        sqlite3_bind_int(insert, 2, n);
        Check(sqlite3_step(insert), "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), "commit");
    sqlite3_close(db);
    std::printf("article file: %d articles, %.1f MB\n", kArticles,
                static_cast<double>(fs::file_size(ArticleFile())) / 1e6);
}

void BM_OpenWithFullCheck(benchmark::State& state) {
    for (auto _ : state) HostRecordClose(HostRecordOpen("TALVOART.DAT", kLength, 0, 0));
}
BENCHMARK(BM_OpenWithFullCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

void Pragma(benchmark::State& state, const char* sql) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(ArticleFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), "open");
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        Check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), "prepare");
        if (sqlite3_step(stmt) != SQLITE_ROW ||
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok") != 0)
            state.SkipWithError("the file does not pass");
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

void BM_IntegrityCheck(benchmark::State& state) { Pragma(state, "PRAGMA integrity_check"); }
BENCHMARK(BM_IntegrityCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_QuickCheck(benchmark::State& state) { Pragma(state, "PRAGMA quick_check"); }
BENCHMARK(BM_QuickCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareOpen(benchmark::State& state) {
    for (auto _ : state) {
        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(ArticleFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), "open");
        Check(sqlite3_exec(db, "SELECT count(*) FROM records", nullptr, nullptr, nullptr), "count");
        sqlite3_close(db);
    }
}
BENCHMARK(BM_BareOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

// The table after the runs, in milliseconds.
void PrintTable(const TimesReporter& times) {
    auto ms = [&](const char* name) { return times.Nanoseconds(name) / 1e6; };
    double open = ms("BM_OpenWithFullCheck"), full = ms("BM_IntegrityCheck"), quick = ms("BM_QuickCheck"),
           bare = ms("BM_BareOpen");
    std::printf("\nstart-up check of %d articles (warm cache)\n", kArticles);
    std::printf("%-34s %10.1f ms\n", "open with the full check", open);
    std::printf("%-34s %10.1f ms\n", "integrity_check alone", full);
    std::printf("%-34s %10.1f ms\n", "quick_check alone", quick);
    std::printf("%-34s %10.1f ms\n", "bare open and count", bare);
    if (quick > 0) std::printf("%-34s %10.2fx\n", "full check / quick check", full / quick);
    if (bare > 0) std::printf("%-34s %10.2fx\n", "open with check / bare open", open / bare);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Setup();
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter);
    record_files::RemoveHostDirectory();
    benchmark::Shutdown();
    return 0;
}
