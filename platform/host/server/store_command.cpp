// The shared store's schema is the host's: init makes it (a store_meta
// table with the schema's version, then every part's tables, all in one
// transaction), upgrade brings an older one up, import copies a SQLite
// board into it and export writes one back.  Each part of the store knows
// its own tables (tessera/shared_store.hpp); this file knows none of them.
#include "store_command.hpp"

#include "startup.hpp"

#include <tessera/core.hpp>
#include <tessera/postgres.hpp>
#include <tessera/records.hpp>
#include <tessera/shared_store.hpp>

#include <unistd.h>

#include <filesystem>
#include <iostream>

namespace tessera::server {
namespace {

namespace fs = std::filesystem;

constexpr int kSchemaVersion = 1;

// The schema version the store holds; 0 when it holds none yet.
base::Result<int> StoredVersion(pg::Connection& c) {
    auto there = c.Run("SELECT to_regclass('store_meta') IS NOT NULL");
    if (!there.ok()) return there.status();
    if (!there->number(0, 0)) return 0;
    auto version = c.Run("SELECT value FROM store_meta WHERE name = 'schema'");
    if (!version.ok()) return version.status();
    if (version->size() == 0) return 0;
    return std::atoi(version->bytes(0, 0).c_str());
}

// Every part's tables, in one transaction with `first`.
base::Status CreateParts(pg::Connection& c, const std::function<base::Status(pg::Connection&)>& first,
                         std::vector<std::string>& done) {
    return c.Transaction([&](pg::Connection& tx) -> base::Status {
        done.clear();
        if (first) {
            base::Status s = first(tx);
            if (!s.ok()) return s;
        }
        for (const shared::StorePart& part : shared::Parts()) {
            if (!part.create) continue;
            base::Status s = part.create(tx);
            if (!s.ok()) return base::Status::IOError(part.name + ": " + s.message());
            done.push_back(part.name);
        }
        return base::Status::Ok();
    });
}

// libpq's messages come in several indented lines; a log line is one.
std::string OneLine(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

int Init(pg::Connection& c, const std::string& shown) {
    auto version = StoredVersion(c);
    if (!version.ok()) {
        std::cerr << "tessera: " << version.status().message() << "\n";
        return 1;
    }
    if (*version > 0) {
        std::cerr << "tessera: the store " << shown << " is initialised already (schema version " << *version
                  << "); nothing was changed. tessera store upgrade brings an older schema up\n";
        return 1;
    }
    std::vector<std::string> done;
    base::Status made = CreateParts(
        c,
        [](pg::Connection& tx) {
            return tx.Exec("CREATE TABLE store_meta (name text PRIMARY KEY, value text NOT NULL);\n"
                           "INSERT INTO store_meta VALUES ('schema', '" + std::to_string(kSchemaVersion) + "');\n");
        },
        done);
    if (!made.ok()) {
        std::cerr << "tessera: store init: " << made.message() << "; nothing was changed\n";
        return 1;
    }
    std::cout << "store " << shown << ": schema version " << kSchemaVersion << " made\n";
    for (auto& part : done) std::cout << "  " << part << ": tables made\n";
    return 0;
}

int Upgrade(pg::Connection& c, const std::string& shown) {
    auto version = StoredVersion(c);
    if (!version.ok()) {
        std::cerr << "tessera: " << version.status().message() << "\n";
        return 1;
    }
    if (*version == 0) {
        std::cerr << "tessera: the store " << shown << " is not initialised: run tessera store init\n";
        return 1;
    }
    if (*version > kSchemaVersion) {
        std::cerr << "tessera: the store " << shown << " has schema version " << *version
                  << ", newer than this host's " << kSchemaVersion << "; nothing was changed\n";
        return 1;
    }
    // A part that came with a newer host has its tables made here; the
    // parts that have theirs change nothing.
    std::vector<std::string> done;
    base::Status made = CreateParts(c, nullptr, done);
    if (!made.ok()) {
        std::cerr << "tessera: store upgrade: " << made.message() << "; nothing was changed\n";
        return 1;
    }
    std::cout << "store " << shown << ": schema version " << *version << " is the current one; nothing to change\n";
    for (auto& part : done) std::cout << "  " << part << ": up to date\n";
    return 0;
}

int Copy(pg::Connection& c, const std::string& shown, bool import) {
    // A running board would write the files while they are copied.
    auto lock = BoardLock::Acquire(HostDirectory());
    if (!lock) {
        std::cerr << "tessera: " << lock.status().message() << "; stop the board first (tessera shutdown)\n";
        return 1;
    }
    auto version = StoredVersion(c);
    if (!version.ok() || *version == 0) {
        std::cerr << "tessera: the store " << shown << " is not initialised: run tessera store init\n";
        return 1;
    }
    // An export is made in a folder of its own beside the board's files and
    // moved in only when every part has written its files and none of them
    // is there already: a part that fails leaves nothing half-exported, and
    // no file of the operator's is overwritten.
    fs::path target = HostDirectory();
    fs::path staging;
    if (!import) {
        staging = target / (".store-export-" + std::to_string(getpid()));
        std::error_code ec;
        fs::remove_all(staging, ec);
        if (!fs::create_directory(staging, ec)) {
            std::cerr << "tessera: cannot make " << staging.string() << ": " << ec.message() << "\n";
            return 1;
        }
        fs::permissions(staging, fs::perms::owner_all, ec);
    }
    int failed = 0;
    for (const shared::StorePart& part : shared::Parts()) {
        std::string report;
        base::Status s;
        if (import) {
            if (!part.import) continue;
            s = part.import(target, c, report);
        } else {
            if (!part.exportTo) continue;
            s = part.exportTo(c, staging, report);
        }
        if (s.ok()) {
            std::cout << report << "\n";
        } else {
            std::string why = s.message();
            if (why.rfind(part.name + ": ", 0) == 0) why.erase(0, part.name.size() + 2);
            std::cout << part.name << ": " << why << "\n";
            ++failed;
        }
    }
    if (import) return failed ? 1 : 0;
    std::error_code ec;
    std::vector<fs::path> made;
    for (const auto& e : fs::directory_iterator(staging, ec)) made.push_back(e.path().filename());
    std::vector<std::string> there;
    for (const auto& name : made)
        if (fs::exists(target / name, ec)) there.push_back(name.string());
    if (!failed && !there.empty()) {
        std::string names;
        for (const auto& n : there) names += (names.empty() ? "" : ", ") + n;
        std::cout << "export: " << names << " exist(s) already in " << target.string()
                  << ": move them away to export the store here\n";
        failed = 1;
    }
    if (failed) {
        std::cout << "Nothing was written into " << target.string() << ".\n";
    } else {
        for (const auto& name : made) {
            fs::rename(staging / name, target / name, ec);
            if (ec) {
                std::cout << "export: cannot move " << name.string() << " into place: " << ec.message() << "\n";
                failed = 1;
                break;
            }
        }
    }
    fs::remove_all(staging, ec);
    return failed ? 1 : 0;
}

}  // namespace

bool IsSharedStoreCommand(const std::string& word) { return word == "store"; }

int RunSharedStoreCommand(const std::vector<std::string>& args, const BoardSettings& settings) {
    std::string what = args.size() == 2 ? args[1] : "";
    if (what != "init" && what != "upgrade" && what != "import" && what != "export") {
        std::cerr << "usage: tessera [-d HOSTDIR] store init | upgrade | import | export\n"
                     "  init     makes the schema in the store RecordStore= names\n"
                     "  upgrade  brings an older schema up to this host's\n"
                     "  import   copies the board's SQLite files into the store (the board stopped)\n"
                     "  export   writes the store into fresh SQLite files here (the board stopped)\n";
        return 2;
    }
    if (settings.recordStore.empty()) {
        std::cerr << "tessera: the board names no shared store: set RecordStore= in VAVIVA.CFG\n";
        return 1;
    }
    std::string shown = RedactStoreAddress(settings.recordStore);
    auto c = pg::ConnectStore(settings, HostDirectory());
    if (!c) {
        std::cerr << "tessera: " << OneLine(c.status().message()) << "\n";
        return 1;
    }
    if (what == "init") return Init(*c, shown);
    if (what == "upgrade") return Upgrade(*c, shown);
    return Copy(*c, shown, what == "import");
}

bool StartOnSharedStore(const BoardSettings& settings) {
    if (settings.recordStore.empty()) return true;
    std::string shown = RedactStoreAddress(settings.recordStore);
    auto password = pg::StorePassword(settings, HostDirectory());
    if (!password) {
        Log("cannot start: " + password.status().message());
        return false;
    }
    auto c = pg::Connection::Connect(settings.recordStore, *password);
    if (!c) {
        Log("cannot start: " + OneLine(c.status().message()));
        return false;
    }
    auto version = StoredVersion(*c);
    if (!version.ok()) {
        Log("cannot start: the shared store " + shown + ": " + version.status().message());
        return false;
    }
    if (*version == 0) {
        Log("cannot start: the shared store " + shown + " holds no schema yet: run tessera store init");
        return false;
    }
    if (*version > kSchemaVersion) {
        Log("cannot start: the shared store " + shown + " has schema version " + std::to_string(*version) +
            ", newer than this host's " + std::to_string(kSchemaVersion));
        return false;
    }
    records::UseSharedStore(settings.recordStore, *password);
    Log("record files in the shared store " + shown);
    return true;
}

}  // namespace tessera::server
