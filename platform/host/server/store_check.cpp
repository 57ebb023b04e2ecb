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
#include <tessera/files.hpp>
#include <tessera/records.hpp>
#include <dos/letter_case.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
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

// The record files the definition files describe, as modules name them.
std::set<std::string> DescribedRecordFiles() {
    std::set<std::string> names;
    for (auto& mdf : DefinitionFiles()) {
        std::ifstream in(mdf);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string label1, label2, file;
            words >> label1 >> label2 >> file;
            if (Upper(label1) == "RECORD" && Upper(label2) == "KEY:" && !file.empty()) names.insert(Upper(file));
        }
    }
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

int Check() {
    int problems = 0;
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
    for (const char* store : {kAccountStoreName, kMailStoreName}) {
        const char* what = store == kMailStoreName ? " (mail)" : " (accounts)";
        auto path = ResolveHostPath(store);
        std::error_code ec;
        if (!path || !fs::exists(*path, ec)) {
            Row(store, std::string("not created yet") + what);
            continue;
        }
        std::string problem = records::CheckDatabase(*path, false);
        if (!problem.empty()) ++problems;
        Row(store, (problem.empty() ? std::string("ok") : problem) + what);
    }
    // Texts outside the code page are read wrongly, not lost: a report.
    ReportTexts();
    if (problems) std::cout << problems << (problems == 1 ? " store fails" : " stores fail") << " the check\n";
    return problems ? 1 : 0;
}

int Recover(const std::string& name) {
    if (SendControl("who")) {
        std::cerr << "tessera: the board is running: shut it down first (tessera shutdown)\n";
        return 1;
    }
    auto path = ResolveHostPath(name);
    std::error_code ec;
    if (!path || !fs::exists(*path, ec)) {
        std::cerr << "tessera: no record file " << name << " in the host directory\n";
        return 1;
    }
    if (IsOwnStore(Upper(path->filename().string()))) {
        std::cerr << "tessera: " << name << " is not a record file; recover rebuilds the modules' record files\n";
        return 1;
    }
    // Their key lines serve a file that lost its own description.
    for (auto& mdf : DefinitionFiles()) (void)records::LoadDefinitions(mdf);
    records::Recovery r;
    base::Status s = records::Recover(*path, name, r);
    if (!s.ok()) {
        std::cerr << "tessera: " << s.message() << "\n";
        return 1;
    }
    std::cout << path->filename().string() << ": " << r.copied << " records copied into a fresh file";
    if (r.counted >= 0) std::cout << " (the damaged file counted " << r.counted << ")";
    std::cout << "\n";
    if (r.unreadableAt) std::cout << "  reading failed at " << r.unreadableAt << " place(s); what lay there is lost\n";
    if (r.refused)
        std::cout << "  " << r.refused << " record(s) left out: too short for their keys, or repeating a unique key\n";
    std::cout << "  the damaged file is kept as " << r.keptAs.filename().string() << "\n";
    std::string problem = records::CheckDatabase(*path, true);
    std::cout << "  the fresh file: " << (problem.empty() ? "ok" : problem) << "\n";
    return problem.empty() ? 0 : 1;
}

}  // namespace

bool IsStoreCommand(const std::string& word) { return word == "check" || word == "recover"; }

int RunStoreCommand(const std::vector<std::string>& args) {
    if (args[0] == "check" && args.size() == 1) return Check();
    if (args[0] == "recover" && args.size() == 2) return Recover(args[1]);
    std::cerr << "usage: tessera [-d HOSTDIR] check\n"
                 "       tessera [-d HOSTDIR] recover FILE\n";
    return 2;
}

}  // namespace tessera::server
