// The new-article notices on boards of 100, 10 000 and 32 767 articles: a
// terminal caller's logon (the logon notice), his U, and an editor's
// client/server logon (the client notice), each for a caller who has seen
// every article, so that none of them has anything to show.  The table
// after the runs gives each one's time on the two large boards over its
// time on the board of 100 (goal: at most 2x on 32 767).  Nothing is
// asserted.
//
// TALVO.DLL, TALVO.MDF and TALVO.MSG are taken from the build tree beside
// this program (../lib, ../modules), or from TALVO_DLL, TALVO_MDF and
// TALVO_MSG in the environment; build the talvo target first.
//
// The boards are filled with SQLite directly, in one transaction: through
// the record layer every insert is a durable commit of its own, which on
// a disk takes minutes for 32 767 articles.
#include <host/host.h>
#include <tessera/harness.hpp>
#include <tessera/records.hpp>

#include "run_times.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tessera::test::Harness;

namespace {

constexpr int kSizes[] = {100, 10000, 32767};
constexpr int kTerminal = 1, kClient = 2;

#pragma pack(push, 1)
struct StoredArticle {
    int16_t number;
    uint16_t date, time;
    uint8_t flags, reserved;
    int16_t lifetime;
    int32_t color;
    char classKey[16], topic[40], from[30], attach[13], text[8002];
};
struct StoredUser {
    char id[30];
    int16_t lastSeen;
};
#pragma pack(pop)

fs::path Beside(const char* variable, const char* relative) {
    if (const char* set = std::getenv(variable)) return set;
    return fs::canonical("/proc/self/exe").parent_path() / relative;
}

bool Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
}

// Adds rows (record bytes, key 0 as bound by `bindKey`) to a record file
// the record layer has created and closed.
template <class Bind>
bool Fill(const fs::path& file, int rows, Bind bind) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_stmt* insert = nullptr;
    bool ok = Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO records (data, k0_0) VALUES (?1, ?2)", -1, &insert, nullptr) ==
                  SQLITE_OK;
    for (int i = 0; ok && i < rows; ++i) {
        bind(insert, i);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && Exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// A started board of `articles` articles whose callers Reader (terminal)
// and Editor (client, editor key) have seen them all.
std::unique_ptr<Harness> Board(int articles) {
    fs::path dll = Beside("TALVO_DLL", "../lib/TALVO.DLL");
    fs::path mdf = Beside("TALVO_MDF", "../modules/TALVO.MDF");
    fs::path msg = Beside("TALVO_MSG", "../modules/TALVO.MSG");
    for (const fs::path& p : {dll, mdf, msg})
        if (!fs::exists(p)) {
            std::fprintf(stderr, "missing %s (build the talvo target, or set TALVO_DLL/TALVO_MDF/TALVO_MSG)\n",
                         p.c_str());
            return nullptr;
        }
    auto h = std::make_unique<Harness>();
    h->copyIn(msg, "TALVO.MSG");
    h->installModule(mdf, dll);
    h->addUser({.id = "Reader", .className = "NORMAL"});
    h->addUser({.id = "Editor", .className = "NORMAL", .keys = {"NEWSEDIT"}, .flags = HOST_USER_CLIENT});
    // The record layer creates the files from the module's key lines;
    // their rows come in afterwards, before the module opens them.
    if (!tessera::records::LoadDefinitions(h->dir() / "TALVO.MDF").ok()) return nullptr;
    fs::current_path(h->dir());
    for (auto [name, length] : {std::pair{"TALVOART.DAT", 8115u}, std::pair{"TALVOUSR.DAT", 32u}}) {
        HostRecordFile* f = HostRecordOpen(name, length, 0, 0);
        if (!f) return nullptr;
        HostRecordClose(f);
    }
    auto article = std::make_unique<StoredArticle>();
    bool filled = Fill(h->dir() / "TALVOART.DAT", articles, [&](sqlite3_stmt* s, int i) {
        StoredArticle& a = *article;
        a = {};
        a.number = static_cast<int16_t>(i + 1);
        a.date = static_cast<uint16_t>(((2026 - 1980) << 9) | (12 << 5) | 20);
        a.flags = 0x08 | 0x10;
        a.lifetime = 30;
        std::strcpy(a.classKey, "(NONE)");
        std::snprintf(a.topic, sizeof a.topic, "Topic of article %d", i + 1);
        std::strcpy(a.from, "Author");
        std::string text(200 + i % 300, 'x');
        std::memcpy(a.text, text.data(), text.size());
        sqlite3_bind_blob(s, 1, &a, static_cast<int>(114 + text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, a.number);
    });
    const char* ids[] = {"Reader", "Editor"};
    filled = filled && Fill(h->dir() / "TALVOUSR.DAT", 2, [&](sqlite3_stmt* s, int i) {
        StoredUser u{};
        std::strcpy(u.id, ids[i]);
        u.lastSeen = static_cast<int16_t>(articles);
        sqlite3_bind_blob(s, 1, &u, sizeof u, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, ids[i], -1, SQLITE_TRANSIENT);
    });
    if (!filled || !h->start()) {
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
