// Which files the host may send to a caller on a module's word.
#include <tessera/downloads.hpp>

#include <tessera/accounts.hpp>
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/session.hpp>
#include <tessera/text.hpp>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace tessera {
namespace {

namespace fs = std::filesystem;

// The host's files other than the record files; the control socket's name
// is the server's (server/control.hpp).
constexpr const char* kHostStores[] = {kAccountStoreName, "TSSMAIL.DAT", "VAVIVA.CFG", "TSSCTL.SOK"};

// The file names of every "Record key:" line of the definition files, as
// written there (a DOS path).  Read afresh each time: an operator may add a
// module's definition while the board runs, and downloads are rare.
std::vector<std::string> RecordFileNames() {
    std::vector<std::string> names;
    const std::string label = "RECORD KEY:";
    for (const fs::path& mdf : DefinitionFiles()) {
        std::ifstream in(mdf);
        for (std::string line; std::getline(in, line);) {
            std::string t = TrimSpace(line);
            if (Upper(t.substr(0, label.size())) != label) continue;
            std::string rest = TrimSpace(t.substr(label.size()));
            std::string name = rest.substr(0, rest.find_first_of(" \t"));
            if (!name.empty()) names.push_back(name);
        }
    }
    return names;
}

// The last component of a DOS path, in upper case.
std::string BaseName(std::string_view dosPath) {
    size_t slash = dosPath.find_last_of("\\/:");
    return Upper(slash == std::string_view::npos ? dosPath : dosPath.substr(slash + 1));
}

bool SameFile(const struct stat& a, const fs::path& other) {
    struct stat b {};
    return stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool IsHostStore(const fs::path& file) {
    std::vector<std::string> stores(std::begin(kHostStores), std::end(kHostStores));
    for (std::string& name : RecordFileNames()) stores.push_back(std::move(name));

    // By name: the database's journals and anything else kept under a
    // store's name ("TSSUSERS.DAT-wal") carry the same records.
    std::string name = Upper(file.filename().string());
    for (const std::string& store : stores) {
        std::string base = BaseName(store);
        if (!base.empty() && name.compare(0, base.size(), base) == 0) return true;
    }
    // By identity: the same file under a name that does not show it.
    struct stat target {};
    if (stat(file.c_str(), &target) != 0) return false;
    for (const std::string& store : stores) {
        auto path = ResolveHostPath(store);
        if (path && SameFile(target, *path)) return true;
    }
    return false;
}

SendableFile ResolveSendable(std::string_view dosPath) {
    SendableFile s;
    std::string shown(dosPath.substr(0, 80));
    auto path = ResolveHostPath(dosPath);
    if (!path) {
        s.problem = "the file \"" + shown + "\" is outside the host directory";
        return s;
    }
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) {
        s.problem = "there is no file \"" + shown + "\"";
        return s;
    }
    if (IsHostStore(*path)) {
        s.problem = "\"" + shown + "\" is one of the host's own files";
        return s;
    }
    s.path = std::move(*path);
    return s;
}

}  // namespace tessera
