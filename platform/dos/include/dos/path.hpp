// DOS paths on Linux.  A DOS path uses backslashes (forward slashes are
// taken too), may begin with a drive "X:", and names files without regard
// to case.  Resolution turns it into a Linux path: every component that
// exists is matched against its directory's listing without regard to case
// (an exact match wins over the others), and the first component that does
// not exist, and everything after it, is kept as written, so that a new file
// is created under the name its creator gave.
#pragma once

#include <base/status.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

class DriveTable;

struct ParsedPath {
    char drive = 0;       // upper-case drive letter, 0 when the path has none
    bool rooted = false;  // a separator follows the drive (or begins the path)
    // The components as written; empty ones and "." are dropped, ".." kept.
    std::vector<std::string> components;
};

// Fails (InvalidArgument) on a NUL character and on a ":" anywhere but
// after a leading drive letter.
base::Result<ParsedPath> ParseDosPath(std::string_view text);

// Compares two names the way DOS does: ASCII letters without regard to case.
bool SameName(std::string_view a, std::string_view b);

// The name of the entry of `directory` that `name` designates: `name` itself
// when an entry of exactly that name exists, else the first (in byte order)
// of the entries that differ from it only in case, else `name` unchanged.
std::string MatchName(const std::filesystem::path& directory, std::string_view name);

// Resolves against a drive table: a drive letter selects its folder (a
// letter the table does not hold is NotFound), no letter the current drive;
// a path that is not rooted starts at the drive's current directory.  ".."
// climbs, but not above the drive's folder (InvalidArgument).  With no
// current drive, a path without a letter is relative to the process's
// working directory and may not be rooted.
base::Result<std::filesystem::path> ResolvePath(const DriveTable& drives, std::string_view dosPath);

// Resolves relative to `root` and refuses (Refused) whatever could leave it:
// a drive letter, a rooted path, any ".." component, and a symbolic link on
// the way that points outside `root` or nowhere.  The empty path and "."
// name `root` itself.  The result is `root` joined with the matched names;
// it is as relative or absolute as `root` is.
base::Result<std::filesystem::path> ResolveConfined(const std::filesystem::path& root, std::string_view dosPath);

// The same walk as ResolvePath and ResolveConfined, returning the names
// below the drive's folder (or `root`) rather than the joined path.  The
// drive table keeps current directories in this form.
struct ResolvedNames {
    char drive = 0;  // the drive the path went to, 0 when there was none
    std::filesystem::path path;
    std::vector<std::string> names;  // below the drive's folder
};
base::Result<ResolvedNames> ResolveNames(const DriveTable& drives, std::string_view dosPath);

}  // namespace dos
