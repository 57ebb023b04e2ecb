// pkunzip.exe: the archiver the installer runs, one member at a time, from
// the host directory it installs into.
//
//   pkunzip.exe [-#] [-o] [-d] ARCHIVE [MEMBER...]
//
// Nothing an archive says may reach outside the current directory: names
// that climb, begin at a root or a drive, symbolic links, and data longer
// than the member declares are refused before a byte is written.  A member
// is written under a temporary name beside its target and renamed over it
// only once it is whole, so a failed extraction leaves the installed file
// as it was.
#include <dos/path.hpp>
#include <dos/wildcard.hpp>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exit statuses; the installer shows the number to the operator.
enum Exit : int {
    kOk = 0,
    kUsage = 1,
    kNoArchive = 2,       // the archive is not there or cannot be opened
    kDamaged = 3,         // not an archive, or a member fails its check
    kNoMember = 4,        // a named member is not in the archive
    kWriteFailed = 5,     // the file system refused the member
    kRefused = 6,         // the member's name or kind is not allowed
    kNotOverwritten = 7,  // the file exists and -o was not given
};

constexpr const char* kUsageText =
    "usage: pkunzip.exe [-#] [-o] [-d] ARCHIVE [MEMBER...]\n"
    "Extracts the named members (all when none is named) of ARCHIVE into the\n"
    "current directory. Member names are matched without regard to case and\n"
    "may hold the wildcards * and ?.\n"
    "  -#  quiet: report nothing but errors (the installer draws its own\n"
    "      progress)\n"
    "  -o  overwrite files that already exist\n"
    "  -d  create the directories the member names hold; without it every\n"
    "      member is written by its last name into the current directory\n"
    "Exit status: 0 done; 1 bad command line; 2 archive not found or not\n"
    "readable; 3 archive damaged; 4 member not found; 5 write failed;\n"
    "6 member refused (a name that leaves the current directory, a symbolic\n"
    "link, or more data than the member declares); 7 file exists and -o was\n"
    "not given. The first failure ends the run with its status.\n";

struct Options {
    bool quiet = false;
    bool overwrite = false;
    bool directories = false;
    std::string archive;
    std::vector<std::string> members;
};

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        for (const char* flag = argv[i] + 1; *flag; ++flag) {
            switch (*flag) {
                case '#': options.quiet = true; break;
                case 'o': case 'O': options.overwrite = true; break;
                case 'd': case 'D': options.directories = true; break;
                default: return std::nullopt;
            }
        }
    }
    if (i >= argc) return std::nullopt;
    options.archive = argv[i++];
    for (; i < argc; ++i) options.members.push_back(argv[i]);
    return options;
}

// An archive's name, cut into the components it writes to.  Empty when the
// name may not be written: it climbs, is rooted, names a drive, or holds
// characters no file name holds.
std::vector<std::string> SafeComponents(std::string_view name) {
    std::vector<std::string> parts;
    if (name.empty() || name.front() == '/' || name.front() == '\\') return {};
    std::string part;
    auto flush = [&]() -> bool {
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
        return true;
    };
    for (char c : name) {
        if (c == '\0' || c == ':') return {};
        if (c == '/' || c == '\\') {
            if (!flush()) return {};
        } else {
            part += c;
        }
    }
    if (!flush()) return {};
    return parts;
}

bool IsSymbolicLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

bool IsExecutable(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0;
}

class Extractor {
public:
    Extractor(zip_t* archive, const Options& options) : archive_(archive), options_(options) {}

    int Extract(zip_uint64_t index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, index, 0, &stat) != 0) return Fail(kDamaged, "unreadable member", "");
        std::string name = stat.name ? stat.name : "";
        if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
            return options_.directories ? MakeDirectory(name) : kOk;
        }
        if (IsSymbolicLink(archive_, index)) return Fail(kRefused, "symbolic link refused", name);
        std::vector<std::string> parts = SafeComponents(name);
        if (parts.empty()) return Fail(kRefused, "name leaves the current directory", name);
        if (!options_.directories) parts.erase(parts.begin(), parts.end() - 1);

        std::string relative;
        for (size_t i = 0; i < parts.size(); ++i) relative += (i ? "\\" : "") + parts[i];
        // The confined walk matches existing names without regard to case and
        // refuses a directory on the way that is a link leading elsewhere.
        if (parts.size() > 1) {
            std::string folder = relative.substr(0, relative.rfind('\\'));
            auto resolved = dos::ResolveConfined(".", folder);
            if (!resolved) return Fail(kRefused, resolved.status().message(), name);
            std::error_code ec;
            fs::create_directories(*resolved, ec);
            if (ec) return Fail(kWriteFailed, ec.message(), name);
        }
        auto target = dos::ResolveConfined(".", relative);
        if (!target) return Fail(kRefused, target.status().message(), name);
        std::error_code ec;
        auto status = fs::symlink_status(*target, ec);
        if (fs::is_directory(status)) return Fail(kWriteFailed, "a directory of that name exists", name);
        if (fs::exists(status) && !options_.overwrite) return Fail(kNotOverwritten, "file exists", name);

        if (!options_.quiet) std::cout << "  Inflating: " << relative << "\n";
        return Write(index, stat, *target, name);
    }

private:
    int MakeDirectory(const std::string& name) {
        std::vector<std::string> parts = SafeComponents(name);
        if (parts.empty()) return Fail(kRefused, "name leaves the current directory", name);
        std::string relative;
        for (size_t i = 0; i < parts.size(); ++i) relative += (i ? "\\" : "") + parts[i];
        auto resolved = dos::ResolveConfined(".", relative);
        if (!resolved) return Fail(kRefused, resolved.status().message(), name);
        std::error_code ec;
        fs::create_directories(*resolved, ec);
        return ec ? Fail(kWriteFailed, ec.message(), name) : kOk;
    }

    int Write(zip_uint64_t index, const zip_stat_t& stat, const fs::path& target, const std::string& name) {
        bool sized = stat.valid & ZIP_STAT_SIZE;
        zip_file_t* member = zip_fopen_index(archive_, index, 0);
        if (!member) return Fail(kDamaged, zip_strerror(archive_), name);

        fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        std::string temp = (folder / ("." + target.filename().string() + ".pkunzip-XXXXXX")).string();
        int fd = mkstemp(temp.data());
        if (fd < 0) {
            zip_fclose(member);
            return Fail(kWriteFailed, std::strerror(errno), name);
        }
        auto abandon = [&](int code, const std::string& why) {
            close(fd);
            unlink(temp.c_str());
            zip_fclose(member);
            return Fail(code, why, name);
        };

        char buffer[16384];
        zip_uint64_t total = 0;
        for (;;) {
            zip_int64_t got = zip_fread(member, buffer, sizeof buffer);
            if (got < 0) return abandon(kDamaged, zip_file_strerror(member));
            if (got == 0) break;
            total += static_cast<zip_uint64_t>(got);
            if (sized && total > stat.size) return abandon(kRefused, "more data than the member declares");
            for (zip_int64_t done = 0; done < got;) {
                ssize_t wrote = write(fd, buffer + done, static_cast<size_t>(got - done));
                if (wrote < 0) {
                    if (errno == EINTR) continue;
                    return abandon(kWriteFailed, std::strerror(errno));
                }
                done += wrote;
            }
        }
        if (sized && total != stat.size) return abandon(kDamaged, "member shorter than it declares");
        if (fchmod(fd, IsExecutable(archive_, index) ? 0755 : 0644) != 0 || fsync(fd) != 0) {
            return abandon(kWriteFailed, std::strerror(errno));
        }
        if (close(fd) != 0) {
            fd = -1;
            unlink(temp.c_str());
            zip_fclose(member);
            return Fail(kWriteFailed, std::strerror(errno), name);
        }
        // The CRC is checked when the member is closed.
        if (int closed = zip_fclose(member); closed != 0) {
            unlink(temp.c_str());
            return Fail(kDamaged, zip_error_strerror(zip_get_error(archive_)), name);
        }
        if (stat.valid & ZIP_STAT_MTIME) {
            struct timeval times[2] = {{stat.mtime, 0}, {stat.mtime, 0}};
            utimes(temp.c_str(), times);
        }
        if (rename(temp.c_str(), target.c_str()) != 0) {
            int error = errno;
            unlink(temp.c_str());
            return Fail(kWriteFailed, std::strerror(error), name);
        }
        return kOk;
    }

    int Fail(int code, const std::string& why, const std::string& name) {
        std::cerr << "pkunzip.exe: " << (name.empty() ? "" : name + ": ") << why << "\n";
        return code;
    }

    zip_t* archive_;
    const Options& options_;
};

bool Wanted(const Options& options, std::string_view name, std::vector<bool>& seen) {
    if (options.members.empty()) return true;
    bool wanted = false;
    for (size_t i = 0; i < options.members.size(); ++i) {
        const std::string& pattern = options.members[i];
        // Names with directories compare whole; a bare pattern also matches
        // the last name of a member, as a DOS caller would name it.
        std::string normal(name);
        for (char& c : normal) c = c == '\\' ? '/' : c;
        std::string want = pattern;
        for (char& c : want) c = c == '\\' ? '/' : c;
        std::string_view last = normal;
        if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
        bool match = dos::HasWildcards(want)
                         ? dos::MatchesWildcard(want, last)
                         : dos::SameName(want, normal) || (want.find('/') == std::string::npos && dos::SameName(want, last));
        if (match) {
            seen[i] = true;
            wanted = true;
        }
    }
    return wanted;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = ParseArguments(argc, argv);
    if (!options) {
        std::cerr << kUsageText;
        return kUsage;
    }
    std::error_code ec;
    if (!fs::is_regular_file(options->archive, ec)) {
        std::cerr << "pkunzip.exe: " << options->archive << ": archive not found\n";
        return kNoArchive;
    }
    int error = 0;
    zip_t* archive = zip_open(options->archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        // The file is there: only the system refusing to open or read it is
        // "not readable".  Whatever else the library stumbles on (its "No
        // such file" included, which it says of a size that points at a
        // zip64 record the archive lacks) is in the archive's bytes.
        const bool unreadable = error == ZIP_ER_OPEN || error == ZIP_ER_READ;
        std::cerr << "pkunzip.exe: " << options->archive << ": " << (unreadable ? "" : "archive damaged: ")
                  << zip_error_strerror(&why) << "\n";
        zip_error_fini(&why);
        return unreadable ? kNoArchive : kDamaged;
    }

    Extractor extractor(archive, *options);
    std::vector<bool> seen(options->members.size(), false);
    int result = kOk;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && result == kOk; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (!name) {
            result = kDamaged;
            break;
        }
        if (Wanted(*options, name, seen)) result = extractor.Extract(static_cast<zip_uint64_t>(i));
    }
    if (result == kOk) {
        for (size_t i = 0; i < seen.size(); ++i) {
            if (!seen[i]) {
                std::cerr << "pkunzip.exe: " << options->members[i] << ": member not found in "
                          << options->archive << "\n";
                result = kNoMember;
                break;
            }
        }
    }
    zip_discard(archive);
    return result;
}
