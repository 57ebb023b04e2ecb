// `tessera check` runs the full integrity check on every store of the board
// and names what fails; `tessera recover FILE` rebuilds one damaged record
// file from what can still be read.  Both read the files directly, so check
// also works beside a running board, while recover insists that it is down
// (the board keeps its record files open and would go on writing the old
// one).
#include "store_check.hpp"

#include "control.hpp"
#include "text_convert.hpp"

#include <tessera/accounts.hpp>
#include <tessera/board_settings.hpp>
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/postgres.hpp>
#include <tessera/records.hpp>
#include <tessera/salvage.hpp>
#include <tessera/services.hpp>
#include <tessera/sqlite.hpp>
#include <dos/letter_case.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace tessera::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMailStoreName = "TSSMAIL.DAT";

using dos::Upper;

bool HasExtension(const fs::path& p, const char* extension) { return Upper(p.extension().string()) == extension; }

// The definition files of the board, in name order.
std::vector<fs::path> DefinitionFiles() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && HasExtension(it->path(), ".MDF")) out.push_back(it->path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// The record files the definition files describe, as modules name them,
// each with the first definition file that names it.
std::map<std::string, std::string> DescribingFiles() {
    std::map<std::string, std::string> names;
    for (auto& mdf : DefinitionFiles()) {
        std::ifstream in(mdf);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string label1, label2, file;
            words >> label1 >> label2 >> file;
            if (Upper(label1) == "RECORD" && Upper(label2) == "KEY:" && !file.empty())
                names.emplace(Upper(file), mdf.filename().string());
        }
    }
    return names;
}

std::set<std::string> DescribedRecordFiles() {
    std::set<std::string> names;
    for (auto& [name, mdf] : DescribingFiles()) names.insert(name);
    return names;
}

bool IsOwnStore(const std::string& upperName) {
    return upperName == Upper(kAccountStoreName) || upperName == kMailStoreName;
}

// Record files of the host directory that no definition names any more
// (a module removed, a file renamed by hand): they carry the record files'
// mark in their header.
std::set<std::string> OtherRecordFiles(const std::set<std::string>& described) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = Upper(it->path().filename().string());
        if (!it->is_regular_file(ec) || !HasExtension(it->path(), ".DAT") || IsOwnStore(name) || described.count(name))
            continue;
        if (records::CheckDatabase(it->path(), true) != "NOT A RECORD FILE") out.insert(name);
    }
    return out;
}

void Row(const std::string& name, const std::string& state) {
    std::cout << name << std::string(name.size() < 14 ? 14 - name.size() : 1, ' ') << state << "\n";
}

int CheckOwnStores();

// The record files of a board in the shared store: each file's table
// against its description, and its count.  The tables' own consistency is
// the database server's.
int CheckSharedRecordFiles(const BoardSettings& settings) {
    auto c = pg::ConnectStore(settings, HostDirectory());
    if (!c) {
        Row("record files", c.status().message());
        return 1;
    }
    std::string failure;
    auto checked = records::CheckSharedFiles(*c, &failure);
    if (!failure.empty()) {
        Row("record files", "CANNOT READ THE SHARED STORE'S CATALOGUE: " + failure);
        return 1;
    }
    int problems = 0;
    std::set<std::string> seen;
    for (auto& f : checked) {
        seen.insert(f.name);
        Row(f.name, f.problem.empty() ? "ok, " + std::to_string(f.records) + " records (shared store)" : f.problem);
        if (!f.problem.empty()) ++problems;
    }
    for (auto& name : DescribedRecordFiles())
        if (!seen.count(name)) Row(name, "not created yet (shared store)");
    return problems;
}

int Check() {
    int problems = 0;
    BoardSettings settings = ReadBoardSettings("VAVIVA.CFG", nullptr);
    if (!settings.recordStore.empty()) return CheckSharedRecordFiles(settings) + CheckOwnStores();
    auto described = DescribedRecordFiles();
    auto others = OtherRecordFiles(described);
    std::set<std::string> recordFiles = described;
    recordFiles.insert(others.begin(), others.end());
    for (auto& name : recordFiles) {
        auto path = ResolveHostPath(name);
        std::error_code ec;
        if (!path || !fs::exists(*path, ec)) {
            Row(name, "not created yet");
            continue;
        }
        uint64_t records = 0;
        std::string problem = records::CheckDatabase(*path, true, &records);
        if (problem.empty()) {
            Row(name, "ok, " + std::to_string(records) + " records");
        } else {
            Row(name, problem);
            std::cout << "    tessera recover " << name << " copies what can be read into a fresh file\n";
            ++problems;
        }
    }
    return problems + CheckOwnStores();
}

// The accounts and the mail, and the report on texts; the count of stores
// that fail.
int CheckOwnStores() {
    int problems = 0;
    auto config = ResolveHostPath("VAVIVA.CFG");
    bool shared = config && !ReadBoardSettings(*config, nullptr).recordStore.empty();
    for (const char* store : {kAccountStoreName, kMailStoreName}) {
        const char* what = store == kMailStoreName ? " (mail)" : " (accounts)";
        if (shared) {
            // The board's hosts keep them in their shared store, not here.
            Row(store, std::string("in the shared store (RecordStore=)") + what);
            continue;
        }
        auto path = ResolveHostPath(store);
        std::error_code ec;
        if (!path || !fs::exists(*path, ec)) {
            // Only a new board may lack its accounts: the start refuses the others.
            if (store == kAccountStoreName && !MissingAccountsProblem().empty()) {
                Row(store, std::string("MISSING while the board holds other stores") + what);
                std::cout << "    put it back, or start afresh: tessera recover " << store
                          << " makes an empty account store\n";
                ++problems;
                continue;
            }
            Row(store, std::string("not created yet") + what);
            continue;
        }
        std::string problem = records::CheckDatabase(*path, false);
        Row(store, (problem.empty() ? std::string("ok") : problem) + what);
        if (!problem.empty()) {
            std::cout << "    tessera recover " << store << " copies what can be read into a fresh file\n";
            ++problems;
        }
    }
    // Texts outside the code page are read wrongly, not lost: a report.
    ReportTexts();
    return problems;
}

int CheckAll() {
    int problems = Check();
    if (problems) std::cout << problems << (problems == 1 ? " store fails" : " stores fail") << " the check\n";
    return problems ? 1 : 0;
}

void RemoveWithJournal(const fs::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix, ec);
}

// The tables of an empty store as the host makes it, in the order made,
// described for reading the same tables of a damaged one.
std::vector<salvage::Table> TablesOf(sqlite3* db) {
    std::vector<salvage::Table> tables;
    sqlite::Statement list(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' "
                               "ESCAPE '!' ORDER BY rowid");
    while (list.step() == SQLITE_ROW) tables.push_back({list.column(0), list.column(0), {}});
    for (auto& t : tables) {
        sqlite::Statement info(db, "SELECT name, type, pk, dflt_value FROM pragma_table_info(?1) ORDER BY cid");
        info.text(1, t.name);
        std::vector<std::string> names, types, defaults;
        std::vector<int64_t> pks;
        while (info.step() == SQLITE_ROW) {
            names.push_back(info.column(0));
            types.push_back(Upper(info.column(1)));
            pks.push_back(info.number(2));
            defaults.push_back(info.column(3));
        }
        int keys = static_cast<int>(std::count_if(pks.begin(), pks.end(), [](int64_t k) { return k > 0; }));
        for (size_t i = 0; i < names.size(); ++i) {
            std::string column = "\"" + names[i] + "\"";
            // A rowid alias is not in the stored row: read as the rowid.
            if (keys == 1 && pks[i] == 1 && types[i] == "INTEGER") column += " INTEGER PRIMARY KEY";
            // Rows older than a column added later do not hold it.
            if (!defaults[i].empty()) column += " DEFAULT " + defaults[i];
            t.columns.push_back(column);
        }
    }
    return tables;
}

struct StoreRecovery {
    std::vector<std::pair<std::string, uint64_t>> copied;  // by table
    uint64_t unreadableAt = 0;
    uint64_t refused = 0;
    std::string unreadable;
};

// Copies the rows of every table of `tables` that the damaged store still
// gives into `fresh`, by rowid, so that mail keeps its numbers.
std::string CopyRows(sqlite3* damaged, sqlite3* fresh, const std::vector<salvage::Table>& tables,
                     const salvage::ReadableCopy& copy, StoreRecovery& out) {
    std::string failure;
    for (auto& t : tables) {
        uint64_t copied = 0;
        if (copy.has(t.as)) {
            std::string names;
            bool alias = false;
            for (auto& c : t.columns) {
                names += (names.empty() ? "" : ", ") + c.substr(0, c.find('"', 1) + 1);
                alias = alias || c.find(" INTEGER PRIMARY KEY") != std::string::npos;
            }
            size_t count = t.columns.size();
            // With a rowid alias the rowid is in the row already.
            std::string sql = "INSERT INTO \"" + t.name + "\" (" + (alias ? "" : "rowid, ") + names + ") VALUES (";
            for (size_t i = 0; i < count + (alias ? 0 : 1); ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 1);
            sql += ")";
            sqlite::Statement insert(fresh, sql);
            std::string readFailure;
            out.unreadableAt += salvage::Walk(
                damaged, t.as, names, 0,
                [&](sqlite3_stmt* row) {
                    // A cell in the zeroed tail of a cut page reads as a
                    // row of nothing but NULLs: no row the host stores.
                    // (A column with a default reads as the default.)
                    bool empty = true;
                    size_t looked = 0;
                    for (size_t i = 1; i <= count && empty; ++i)
                        if (t.columns[i - 1].find(" INTEGER PRIMARY KEY") == std::string::npos &&
                            t.columns[i - 1].find(" DEFAULT ") == std::string::npos) {
                            ++looked;
                            empty = sqlite3_column_type(row, static_cast<int>(i)) == SQLITE_NULL;
                        }
                    if (empty && looked) {
                        ++out.refused;
                        return true;
                    }
                    for (size_t i = alias ? 1 : 0; i <= count; ++i)
                        sqlite3_bind_value(insert.get(), static_cast<int>(alias ? i : i + 1), sqlite3_column_value(row, static_cast<int>(i)));
                    int rc = insert.step();
                    sqlite3_reset(insert.get());
                    sqlite3_clear_bindings(insert.get());
                    if (rc == SQLITE_DONE) ++copied;
                    else if ((rc & 0xff) == SQLITE_CONSTRAINT || (rc & 0xff) == SQLITE_MISMATCH) ++out.refused;
                    else {
                        failure = sqlite::ErrorText(fresh, rc);
                        return false;
                    }
                    return true;
                },
                readFailure);
            if (failure.empty() && !readFailure.empty()) failure = readFailure;
            if (!failure.empty()) return failure;
        }
        out.copied.emplace_back(t.name, copied);
    }
    return failure;
}

// The accounts and the mail are no record files: their empty form comes
// from the host, and every row of every table comes over as it is.
int RecoverStore(const fs::path& path, bool accounts) {
    std::string name = path.filename().string();
    fs::path fresh = path.string() + ".fresh";
    RemoveWithJournal(fresh);
    auto fail = [&](const std::string& what) {
        RemoveWithJournal(fresh);
        std::cerr << "tessera: " << name << ": " << what << "\n";
        return 1;
    };
    if (accounts) {
        auto made = AccountStore::Open(fresh);
        if (!made) return fail(made.status().message());
    } else {
        auto made = sqlite::Connection::Open(fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        base::Status ready = made ? made->MakeDurable() : made.status();
        if (ready.ok()) ready = made->Exec(MailSchema());
        if (!ready.ok()) return fail(fresh.string() + ": " + ready.message());
    }
    auto target = sqlite::Connection::Open(fresh, SQLITE_OPEN_READWRITE);
    if (!target) return fail(fresh.string() + ": " + target.status().message());
    std::vector<salvage::Table> tables = TablesOf(target->get());

    std::error_code ec;
    bool there = fs::exists(path, ec);
    StoreRecovery r;
    std::unique_ptr<salvage::ReadableCopy> copy;
    if (there) {
        auto made = salvage::ReadableCopy::Make(path, path.string() + ".read", tables);
        if (made) copy = std::move(*made);
        else r.unreadable = made.status().message();
    }
    if (copy) {
        if (base::Status begun = target->Exec("BEGIN"); !begun.ok()) return fail(begun.message());
        if (std::string failure = CopyRows(copy->db(), target->get(), tables, *copy, r); !failure.empty())
            return fail(failure);
        if (base::Status done = target->Exec("COMMIT"); !done.ok()) return fail(done.message());
    }
    target->Close();
    bool read = copy != nullptr;
    copy.reset();

    fs::path kept;
    if (there) {
        auto aside = salvage::KeepAside(path);
        if (!aside) return fail(aside.status().message());
        kept = *aside;
    }
    fs::rename(fresh, path, ec);
    if (ec) return fail("cannot give the fresh file its name: " + ec.message());
    if (accounts) chmod(path.c_str(), 0600);

    const char* what = accounts ? "account store" : "mail store";
    if (!there) {
        std::cout << name << ": there was none; an empty " << what << " is made";
    } else if (read) {
        uint64_t total = 0;
        std::string each;
        for (auto& [table, n] : r.copied) {
            total += n;
            each += (each.empty() ? "" : ", ") + table + " " + std::to_string(n);
        }
        std::cout << name << ": " << total << " rows copied into a fresh file (" << each << ")";
    } else {
        std::cout << name << ": nothing could be read (" << r.unreadable << "); an empty " << what << " is made";
    }
    std::cout << "\n";
    if (accounts && (!read || r.copied.empty() || r.copied.front().second == 0))
        std::cout << "  every account is gone; the next start makes a new Sysop account\n";
    if (r.unreadableAt) std::cout << "  reading failed at " << r.unreadableAt << " place(s); what lay there is lost\n";
    if (r.refused) std::cout << "  " << r.refused << " row(s) left out: they no longer fit the store\n";
    if (there) std::cout << "  the damaged file is kept as " << kept.filename().string() << "\n";
    std::string problem = records::CheckDatabase(path, false);
    std::cout << "  the fresh file: " << (problem.empty() ? "ok" : problem) << "\n";
    return problem.empty() ? 0 : 1;
}

int Recover(const std::string& name) {
    if (SendControl("who")) {
        std::cerr << "tessera: the board is running: shut it down first (tessera shutdown)\n";
        return 1;
    }
    auto path = ResolveHostPath(name);
    std::error_code ec;
    std::string upper = path ? Upper(path->filename().string()) : std::string();
    // A missing account store is how an operator starts a board afresh.
    if (path && upper == Upper(kAccountStoreName)) return RecoverStore(*path, true);
    if (!path || !fs::exists(*path, ec)) {
        std::cerr << "tessera: no record file " << name << " in the host directory\n";
        return 1;
    }
    if (upper == kMailStoreName) return RecoverStore(*path, false);
    // Their key lines serve a file that lost its own description.
    for (auto& mdf : DefinitionFiles()) (void)records::LoadDefinitions(mdf);
    records::Recovery r;
    base::Status s = records::Recover(*path, name, r);
    if (!s.ok()) {
        std::cerr << "tessera: " << s.message() << "\n";
        return 1;
    }
    std::string file = path->filename().string();
    if (!r.unreadable.empty()) {
        auto described = DescribingFiles();
        auto mdf = described.find(Upper(file));
        std::cout << file << ": nothing could be read (" << r.unreadable << "); made afresh, empty, from its definition"
                  << (mdf == described.end() ? std::string() : " in " + mdf->second) << "\n";
    } else {
        std::cout << file << ": " << r.copied << " records copied into a fresh file";
        if (r.counted >= 0) std::cout << " (the damaged file counted " << r.counted << ")";
        std::cout << "\n";
    }
    if (r.unreadableAt) std::cout << "  reading failed at " << r.unreadableAt << " place(s); what lay there is lost\n";
    if (r.refused)
        std::cout << "  " << r.refused << " record(s) left out: too short for their keys, or repeating a unique key\n";
    std::cout << "  the damaged file is kept as " << r.keptAs.filename().string() << "\n";
    std::string problem = records::CheckDatabase(*path, true);
    std::cout << "  the fresh file: " << (problem.empty() ? "ok" : problem) << "\n";
    return problem.empty() ? 0 : 1;
}

}  // namespace

std::string MissingAccountsProblem() {
    auto path = ResolveHostPath(kAccountStoreName);
    std::error_code ec;
    bool there = path && fs::exists(*path, ec);
    if (there && fs::file_size(*path, ec) > 0) return {};
    std::vector<std::string> stores;
    auto described = DescribedRecordFiles();
    for (auto& name : described)
        if (auto p = ResolveHostPath(name); p && fs::exists(*p, ec)) stores.push_back(name);
    for (auto& name : OtherRecordFiles(described)) stores.push_back(name);
    if (auto mail = ResolveHostPath(kMailStoreName); mail && fs::exists(*mail, ec)) stores.push_back(kMailStoreName);
    if (stores.empty()) return {};
    std::string held;
    for (size_t i = 0; i < stores.size() && i < 4; ++i) held += (i ? ", " : "") + stores[i];
    if (stores.size() > 4) held += " and " + std::to_string(stores.size() - 4) + " more";
    return std::string(kAccountStoreName) + ", the account store, " + (there ? "is empty (0 bytes)" : "is missing") +
           " while the board holds " + held + ": put the board's " + kAccountStoreName +
           " back; to start afresh without its accounts, `tessera recover " + kAccountStoreName +
           "` makes an empty account store and the next start a new Sysop account";
}

std::vector<std::string> StartProblems() {
    if (std::string missing = MissingAccountsProblem(); !missing.empty()) return {missing};
    std::vector<std::string> out;
    for (const char* store : {kAccountStoreName, kMailStoreName}) {
        auto path = ResolveHostPath(store);
        std::error_code ec;
        if (!path || !fs::exists(*path, ec)) continue;
        std::string problem = records::CheckDatabase(*path, false);
        if (problem.empty()) continue;
        out.push_back(std::string(store) + (store == kMailStoreName ? " (the mail): " : " (the accounts): ") + problem +
                      "; `tessera recover " + store + "` copies what can still be read into a fresh file");
    }
    return out;
}

bool IsStoreCommand(const std::string& word) { return word == "check" || word == "recover"; }

int RunStoreCommand(const std::vector<std::string>& args) {
    if (args[0] == "check" && args.size() == 1) return CheckAll();
    if (args[0] == "recover" && args.size() == 2) return Recover(args[1]);
    std::cerr << "usage: tessera [-d HOSTDIR] check\n"
                 "       tessera [-d HOSTDIR] recover FILE\n";
    return 2;
}

}  // namespace tessera::server
