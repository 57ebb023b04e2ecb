// A harness board with TALVO installed and its article file filled before
// the module opens it, for the benchmarks that walk large boards.
//
// TALVO.DLL, TALVO.MDF and TALVO.MSG are taken from the build tree beside
// the benchmark (../lib, ../modules), or from TALVO_DLL, TALVO_MDF and
// TALVO_MSG in the environment; build the talvo target first.
//
// The files are filled with SQLite directly, in one transaction: through
// the record layer every insert is a durable commit of its own, which on a
// disk takes minutes for 32 767 articles.
#pragma once

#include <host/host.h>
#include <tessera/harness.hpp>
#include <tessera/records.hpp>

#include <sqlite3.h>

#include <board_test/stored_records.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace talvo_board {

namespace fs = std::filesystem;

// The records as the module stores them, as the module's tests see them.
using board_test::StoredArticle;
using board_test::StoredUser;

inline fs::path Beside(const char* variable, const char* relative) {
    if (const char* set = std::getenv(variable)) return set;
    return fs::canonical("/proc/self/exe").parent_path() / relative;
}

inline bool Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
}

// Adds `rows` rows to a record file the record layer has created: `bind`
// binds row i's record bytes (?1) and key 0 (?2).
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

// Fills the board's record files in `dir` (made already, empty) with
// `articles` articles shown to both kinds of callers, numbered from 1, and a
// user record for each of `seen` (user ID, LastSeen).
inline bool FillRecords(const fs::path& dir, int articles, const std::vector<std::pair<std::string, int16_t>>& seen) {
    auto article = std::make_unique<StoredArticle>();
    bool filled = Fill(dir / "TALVOART.DAT", articles, [&](sqlite3_stmt* s, int i) {
        StoredArticle& a = *article;
        a = {};
        a.number = static_cast<int16_t>(i + 1);
        a.date = board_test::Date(2026, 12, 20);
        a.flags = board_test::kShowCS | board_test::kShowAA;  // shown to both kinds of callers
        a.lifetime = 30;
        std::strcpy(a.classKey, "(NONE)");
        std::snprintf(a.topic, sizeof a.topic, "Topic of article %d", i + 1);
        std::strcpy(a.from, "Author");
        std::string text(200 + i % 300, 'x');
        std::memcpy(a.text, text.data(), text.size());
        sqlite3_bind_blob(s, 1, &a, static_cast<int>(114 + text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, a.number);
    });
    return filled && Fill(dir / "TALVOUSR.DAT", static_cast<int>(seen.size()), [&](sqlite3_stmt* s, int i) {
        StoredUser u{};
        std::snprintf(u.id, sizeof u.id, "%s", seen[i].first.c_str());
        u.lastSeen = seen[i].second;
        sqlite3_bind_blob(s, 1, &u, sizeof u, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, u.id, -1, SQLITE_TRANSIENT);
    });
}

// Installs TALVO on `h` (not yet started) with `articles` articles shown to
// both kinds of callers, numbered from 1, and a user record for each of
// `seen` (user ID, LastSeen).  The caller adds the users and starts.
inline bool Install(tessera::test::Harness& h, int articles,
                    const std::vector<std::pair<std::string, int16_t>>& seen) {
    fs::path dll = Beside("TALVO_DLL", "../lib/TALVO.DLL");
    fs::path mdf = Beside("TALVO_MDF", "../modules/TALVO.MDF");
    fs::path msg = Beside("TALVO_MSG", "../modules/TALVO.MSG");
    for (const fs::path& p : {dll, mdf, msg})
        if (!fs::exists(p)) {
            std::fprintf(stderr, "missing %s (build the talvo target, or set TALVO_DLL/TALVO_MDF/TALVO_MSG)\n",
                         p.c_str());
            return false;
        }
    h.copyIn(msg, "TALVO.MSG");
    h.installModule(mdf, dll);
    // The record layer creates the files from the module's key lines; the
    // rows come in afterwards, before the module opens them.
    if (!tessera::records::LoadDefinitions(h.dir() / "TALVO.MDF").ok()) return false;
    fs::current_path(h.dir());
    for (auto [name, length] : {std::pair{"TALVOART.DAT", 8115u}, std::pair{"TALVOUSR.DAT", 32u}}) {
        HostRecordFile* f = HostRecordOpen(name, length, 0, 0);
        if (!f) return false;
        HostRecordClose(f);
    }
    return FillRecords(h.dir(), articles, seen);
}

}  // namespace talvo_board
