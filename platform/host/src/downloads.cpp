// Which files the host may send to a caller on a module's word.
#include <tessera/downloads.hpp>

#include <tessera/accounts.hpp>
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/session.hpp>
#include <tessera/text.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tessera {
namespace {

namespace fs = std::filesystem;

// The host's files other than the record files; the control socket's name
// is the server's (server/control.hpp).
constexpr const char* kHostStores[] = {kAccountStoreName, "TSSMAIL.DAT", "VAVIVA.CFG", "TSSCTL.SOK",
                                       "TSSRUN.LCK",  // the running board's lock, with its PID
                                       "SSHHOST.KEY", "SSHHOSTR.KEY"};  // the SSH door's host keys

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

std::vector<std::string> StoreNames() {
    std::vector<std::string> stores(std::begin(kHostStores), std::end(kHostStores));
    for (std::string& name : RecordFileNames()) stores.push_back(std::move(name));
    return stores;
}

// The last component of a DOS path, in upper case.
std::string BaseName(std::string_view dosPath) {
    size_t slash = dosPath.find_last_of("\\/:");
    return Upper(slash == std::string_view::npos ? dosPath : dosPath.substr(slash + 1));
}

bool BeginsWith(const std::string& upperName, const std::string& upperBase) {
    return !upperBase.empty() && upperName.compare(0, upperBase.size(), upperBase) == 0;
}

// By name: the database's journals and anything else kept under a store's
// name ("TSSUSERS.DAT-wal") carry the same records.
bool HasStoreName(const fs::path& file, const std::vector<std::string>& stores) {
    std::string name = Upper(file.filename().string());
    for (const std::string& store : stores)
        if (BeginsWith(name, BaseName(store))) return true;
    return false;
}

bool SameFile(const struct stat& a, const fs::path& other) {
    struct stat b {};
    return stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// By identity: the file is a store or one the database keeps beside it,
// under a name that does not show it.  What lies beside a store is found
// in its folder as it is now, so that a journal the database made a moment
// ago, under whatever name it chose, is matched as well.
bool IsStoreFile(const struct stat& target, const std::vector<std::string>& stores) {
    std::map<fs::path, std::vector<std::string>> byFolder;
    for (const std::string& store : stores) {
        auto path = ResolveHostPath(store);
        if (!path) continue;
        if (SameFile(target, *path)) return true;
        byFolder[path->parent_path()].push_back(BaseName(store));
    }
    for (const auto& [folder, bases] : byFolder) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = Upper(it->path().filename().string());
            for (const std::string& base : bases)
                if (BeginsWith(name, base) && SameFile(target, it->path())) return true;
        }
    }
    return false;
}

// True when `inner` lies in or is `outer` (both canonical).
bool Within(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator of `outer`
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

// Where an open descriptor leads, as the kernel tells it.
std::optional<fs::path> OpenedPath(int fd) {
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) return std::nullopt;
    return real;
}

}  // namespace

OpenedFile::~OpenedFile() {
    if (fd_ >= 0) close(fd_);
}

uint64_t OpenedFile::size() const {
    struct stat st {};
    return fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool IsHostStore(const fs::path& file) {
    std::vector<std::string> stores = StoreNames();
    if (HasStoreName(file, stores)) return true;
    std::error_code ec;
    fs::path real = fs::canonical(file, ec);
    if (!ec && HasStoreName(real, stores)) return true;
    struct stat target {};
    return stat(file.c_str(), &target) == 0 && IsStoreFile(target, stores);
}

SendableFile ResolveSendable(std::string_view dosPath) {
    SendableFile s;
    std::string shown(dosPath.substr(0, 80));
    const std::string outside = "the file \"" + shown + "\" is outside the host directory";
    const std::string missing = "there is no file \"" + shown + "\"";
    const std::string own = "\"" + shown + "\" is one of the host's own files";
    auto path = ResolveHostPath(dosPath);
    if (!path) {
        s.problem = outside;
        return s;
    }
    // Opened once, and everything below asks the descriptor: a name turned
    // to another file after the look at it changes nothing of what is sent.
    // Not blocking: a FIFO under the name would hold the board up here.
    int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        s.problem = missing;
        return s;
    }
    auto file = std::make_shared<OpenedFile>(fd, *path);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        s.problem = missing;
        return s;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::error_code ec;
    fs::path root = fs::canonical(HostDirectory(), ec);
    auto real = OpenedPath(fd);
    if (ec || !real || !Within(root, *real)) {
        s.problem = outside;
        return s;
    }
    std::vector<std::string> stores = StoreNames();
    if (HasStoreName(*path, stores) || HasStoreName(*real, stores) || IsStoreFile(st, stores)) {
        s.problem = own;
        return s;
    }
    s.file = std::move(file);
    return s;
}

std::shared_ptr<const OpenedFile> OpenOwnFile(const fs::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    return std::make_shared<OpenedFile>(fd, path);
}

}  // namespace tessera
