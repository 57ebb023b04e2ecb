// The host's file routines for modules.  Every path a module names is a DOS
// path confined to the host directory: a path that could leave it (a drive,
// an absolute path, "..", a link pointing outside) makes the routine fail
// and leaves one line in the host's log, so that a mistyped setting shows
// up there instead of reaching another board's files.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/files.hpp>

#include <dos/file_seam.hpp>
#include <dos/find.hpp>
#include <dos/path.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string Shown(const char* path) { return path ? "\"" + std::string(path) + "\"" : "a null path"; }

// The path inside the host directory, or nothing after logging why not.
std::optional<fs::path> Resolve(const char* routine, const char* path) {
    if (!path) {
        tessera::Log(std::string(routine) + ": refused a null path");
        errno = EINVAL;
        return std::nullopt;
    }
    auto resolved = dos::ResolveConfined(tessera::HostDirectory(), path);
    if (!resolved) {
        tessera::Log(std::string(routine) + ": " + resolved.status().message() +
                     "; refused, a module's paths stay inside the host directory");
        errno = EACCES;
        return std::nullopt;
    }
    return std::move(*resolved);
}

// The C mode for fopen: "r", "w" or "a", then any of "b", "t" and "+" (and
// "x" after "w").  Text and binary are the same on Linux; "e" keeps the file
// from the child programs the host starts.
std::optional<std::string> OpenMode(const char* mode) {
    if (!mode || !*mode || !std::strchr("rwa", mode[0])) return std::nullopt;
    std::string out(1, mode[0]);
    bool plus = false, exclusive = false;
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == 'b' || *c == 't') continue;
        if (*c == '+' && !plus) {
            plus = true;
        } else if (*c == 'x' && mode[0] == 'w' && !exclusive) {
            exclusive = true;
        } else {
            return std::nullopt;
        }
    }
    if (plus) out += '+';
    if (exclusive) out += 'x';
    return out + "e";
}

// Searches live here, not in the caller's HostFindData: DOS has no call that
// ends a search, so a module may drop one half-way.  The oldest are dropped
// beyond a limit, and a state the table does not hold is never followed.
struct Search {
    dos::FileSearch entries;
};
constexpr size_t kMaximumSearches = 64;
std::list<std::unique_ptr<Search>> g_searches;

void Forget(Search* search) {
    g_searches.remove_if([search](const std::unique_ptr<Search>& s) { return s.get() == search; });
}

// Fills the caller's record with the next entry that fits it; false at the end.
bool TakeNext(Search& search, HostFindData* data) {
    while (auto entry = search.entries.Next()) {
        if (entry->name.size() >= sizeof data->name) continue;  // no 8.3 name can designate it
        data->size = entry->size;
        data->time = entry->stamp.time;
        data->date = entry->stamp.date;
        data->attribute = entry->attribute;
        std::memset(data->name, 0, sizeof data->name);
        std::memcpy(data->name, entry->name.data(), entry->name.size());
        return true;
    }
    return false;
}

}  // namespace

namespace tessera {

std::optional<fs::path> ResolveHostPath(std::string_view dosPath) {
    auto resolved = dos::ResolveConfined(HostDirectory(), dosPath);
    if (!resolved) return std::nullopt;
    return std::move(*resolved);
}

}  // namespace tessera

extern "C" {

FILE* HostFileOpen(const char* path, const char* mode) {
    auto openMode = OpenMode(mode);
    if (!openMode) {
        tessera::Log("HostFileOpen: refused the mode " + Shown(mode) + " for " + Shown(path));
        errno = EINVAL;
        return nullptr;
    }
    auto resolved = Resolve("HostFileOpen", path);
    if (!resolved) return nullptr;
    // fopen opens a directory for reading on Linux; DOS never does.
    std::error_code ec;
    if (fs::is_directory(*resolved, ec)) {
        errno = EISDIR;
        return nullptr;
    }
    return dos::seam::Open(*resolved, openMode->c_str());
}

int HostFileClose(FILE* file) { return file ? dos::seam::Close(file) : EOF; }

int HostFileRemove(const char* path) {
    auto resolved = Resolve("HostFileRemove", path);
    if (!resolved) return -1;
    // unlink, not remove: DOS removes files only, never a directory.
    return dos::seam::RemoveFile(*resolved) ? 0 : -1;
}

int HostFileRename(const char* from, const char* to) {
    auto source = Resolve("HostFileRename", from);
    if (!source) return -1;
    auto target = Resolve("HostFileRename", to);
    if (!target) return -1;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*target, ec)) && fs::equivalent(*source, *target, ec)) {
        // The target names the source in another case: only the case
        // changes, to the name as written.
        auto parsed = dos::ParseDosPath(to);
        if (!parsed || parsed->components.empty()) return -1;
        *target = target->parent_path() / parsed->components.back();
        return dos::seam::Rename(*source, *target) ? 0 : -1;
    }
    // DOS never replaces a file by renaming onto it.
    if (dos::seam::RenameExclusive(*source, *target)) return 0;
    if (errno != EINVAL) return -1;
    // A file system without the flag: check first, then rename.
    if (fs::exists(fs::symlink_status(*target, ec))) {
        errno = EEXIST;
        return -1;
    }
    return dos::seam::Rename(*source, *target) ? 0 : -1;
}

int HostFileReplace(const char* from, const char* to) {
    auto source = Resolve("HostFileReplace", from);
    if (!source) return -1;
    auto target = Resolve("HostFileReplace", to);
    if (!target) return -1;
    if (!dos::seam::Rename(*source, *target)) return -1;
    // The new name must reach the disk too, or a crash could bring the old
    // file back after the caller was told it was replaced.
    int dir = open(target->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

int HostFileCommit(FILE* file) {
    return file && dos::seam::Commit(file) ? 0 : -1;
}

int HostMakeDirectory(const char* path) {
    auto resolved = Resolve("HostMakeDirectory", path);
    if (!resolved) return -1;
    return dos::seam::MakeDirectory(*resolved) ? 0 : -1;
}

int HostFileExists(const char* path) {
    auto resolved = Resolve("HostFileExists", path);
    if (!resolved) return 0;
    std::error_code ec;
    return fs::exists(*resolved, ec) ? 1 : 0;
}

int HostFindFirst(const char* pattern, int attributes, HostFindData* data) {
    if (!data) return -1;
    data->state = nullptr;
    if (!pattern) {
        tessera::Log("HostFindFirst: refused a null pattern");
        return -1;
    }
    auto split = dos::SplitSearchPattern(pattern);
    auto folder = Resolve("HostFindFirst", split.folder.c_str());
    if (!folder) return -1;
    auto entries = dos::FileSearch::Start(*folder, split.name, static_cast<uint8_t>(attributes));
    if (!entries) {
        errno = ENOENT;
        return -1;
    }
    auto search = std::make_unique<Search>(Search{std::move(*entries)});
    if (!TakeNext(*search, data)) {
        errno = ENOENT;
        return -1;
    }
    if (g_searches.size() >= kMaximumSearches) g_searches.pop_front();
    data->state = search.get();
    g_searches.push_back(std::move(search));
    return 0;
}

int HostFindNext(HostFindData* data) {
    if (!data || !data->state) return -1;
    Search* search = nullptr;
    for (auto& s : g_searches)
        if (s.get() == data->state) search = s.get();
    if (!search) {
        data->state = nullptr;
        return -1;
    }
    if (TakeNext(*search, data)) return 0;
    Forget(search);
    data->state = nullptr;
    errno = ENOENT;
    return -1;
}

}  // extern "C"
