/*
 * Turns DOS path text into host paths: the text is parsed into a drive, a rooted flag and
 * components, these are walked down from a root folder while names are matched on disk without
 * regard to case, and the names are joined again. ResolveNames and ResolvePath take the root from
 * the drive table and let ".." climb as far as that root. ResolveConfined is given its root,
 * refuses drives, rooted paths and "..", and checks symbolic links after the walk. Matching reads
 * the disk, so a result depends on what exists at the time of the call.
 */
#include <dos/path.hpp>

#include <dos/drives.hpp>
#include <dos/letter_case.hpp>

namespace fs = std::filesystem;

namespace dos {

using base::Result;
using base::Status;
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// True when `inner` (canonical) lies in or is `outer` (canonical).
bool Within(const fs::path& outer, const fs::path& inner) {
    // Whole components are compared, so "/a/b" does not hold "/a/bc", which a comparison of text
    // prefixes would accept.
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator of `outer`
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

fs::path Joined(const fs::path& root, const std::vector<std::string>& names) {
    fs::path p = root;
    for (auto& n : names) p /= n;
    return p;
}

// Walks `components` down from root/names.  Each component is matched only
// while the folder above it exists; from the first missing one on, names
// are kept as written.
Status Walk(const fs::path& root, std::vector<std::string>& names, const ParsedPath& parsed,
            std::string_view text, bool confined) {
    for (auto& component : parsed.components) {
        // names may already hold the current directory, so from {"Talvo"} the path "..\X" gives
        // {"X"}. When confined, ".." is refused even where the path would end inside the root.
        if (component == "..") {
            if (confined) return Status::Refused(Quoted(text) + " names a parent directory");
            if (names.empty()) return Status::InvalidArgument(Quoted(text) + " climbs above the root of its drive");
            names.pop_back();
            continue;
        }
        fs::path folder = Joined(root, names);
        std::error_code ec;
        // An error from is_directory counts as "not a folder", so the component is kept as
        // written.
        names.push_back(fs::is_directory(folder, ec) ? MatchName(folder, component) : component);
    }
    return Status::Ok();
}

// Refuses a symbolic link among the existing components that leads outside
// root, or nowhere (writing through a dangling link would create its target).
Status CheckLinks(const fs::path& root, const std::vector<std::string>& names, std::string_view text) {
    std::error_code ec;
    fs::path canonicalRoot;
    fs::path p = root;
    for (auto& n : names) {
        p /= n;
        auto s = fs::symlink_status(p, ec);
        if (ec || !fs::exists(s)) return Status::Ok();
        if (!fs::is_symlink(s)) continue;
        // The root is made canonical once, at the first link met, since target is canonical and
        // the two could not be compared otherwise.
        if (canonicalRoot.empty()) {
            canonicalRoot = fs::canonical(root, ec);
            if (ec) return Status::IOError("cannot read the folder " + root.string() + ": " + ec.message());
        }
        // canonical follows a whole chain of links and fails when its end does not exist, which is
        // how a dangling link is noticed.
        fs::path target = fs::canonical(p, ec);
        if (ec) return Status::Refused(Quoted(text) + " goes through a link that points nowhere");
        if (!Within(canonicalRoot, target))
            return Status::Refused(Quoted(text) + " goes through a link that points outside " + root.string());
    }
    return Status::Ok();
}

}  // namespace

// Works on the text alone, without touching the disk. "C:TALVO\..\X" gives drive 'C', not rooted,
// and the components "TALVO", ".." and "X"; ".." is left for Walk to judge.
Result<ParsedPath> ParseDosPath(std::string_view text) {
    ParsedPath parsed;
    // A string_view can carry a NUL, but system calls end a path there, so the path opened would
    // differ from the one examined.
    if (text.find('\0') != std::string_view::npos)
        return Status::InvalidArgument("a path holds a NUL character");
    std::string_view rest = text;
    if (rest.size() >= 2 && rest[1] == ':') {
        if (!std::isalpha(static_cast<unsigned char>(rest[0])))
            return Status::InvalidArgument(Quoted(text) + " has a bad drive letter");
        parsed.drive = Upper(rest[0]);
        rest.remove_prefix(2);
    }
    if (rest.find(':') != std::string_view::npos)
        return Status::InvalidArgument(Quoted(text) + " holds a \":\" that is not after a drive letter");
    // Taken before the loop, which drops the empty part in front of a leading separator and so
    // loses this fact.
    parsed.rooted = !rest.empty() && IsSeparator(rest.front());
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        std::string_view part = rest.substr(0, end);
        if (!part.empty() && part != ".") parsed.components.emplace_back(part);
        // The last part has no separator after it, and removing more than rest holds is undefined.
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
    }
    return parsed;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

std::string MatchName(const fs::path& directory, std::string_view name) {
    std::error_code ec;
    // An exact spelling wins over other cases. symlink_status does not follow links, so a dangling
    // link counts as present and keeps its name for CheckLinks.
    if (fs::exists(fs::symlink_status(directory / name, ec))) return std::string(name);
    std::string best;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        // Directory order is unspecified, so the smallest name in byte order is kept to make the
        // choice stable: "Mix" finds "MIX" before "mix".
        if (SameName(candidate, name) && (best.empty() || candidate < best)) best = std::move(candidate);
    }
    return best.empty() ? std::string(name) : best;
}

Result<ResolvedNames> ResolveNames(const DriveTable& drives, std::string_view dosPath) {
    auto parsed = ParseDosPath(dosPath);
    if (!parsed) return parsed.status();
    ResolvedNames out;
    out.drive = parsed->drive ? parsed->drive : drives.CurrentDrive();
    fs::path root;
    if (out.drive == 0) {
        if (parsed->rooted) return Status::InvalidArgument(Quoted(dosPath) + " is rooted, but there is no current drive");
        // Without any drive, relative paths start at the working directory of the process.
        root = ".";
    } else {
        auto folder = drives.Folder(out.drive);
        if (!folder) return Status::NotFound(Quoted(dosPath) + ": there is no drive " + out.drive + ":");
        root = *folder;
        // Folder has already found this drive. Its current names go in before the walk, so that
        // ".." can climb out of them.
        if (!parsed->rooted) out.names = *drives.CurrentNames(out.drive);
    }
    Status s = Walk(root, out.names, *parsed, dosPath, false);
    if (!s.ok()) return s;
    out.path = Joined(root, out.names);
    return out;
}

Result<fs::path> ResolvePath(const DriveTable& drives, std::string_view dosPath) {
    auto names = ResolveNames(drives, dosPath);
    if (!names) return names.status();
    return std::move(names->path);
}

Result<fs::path> ResolveConfined(const fs::path& root, std::string_view dosPath) {
    auto parsed = ParseDosPath(dosPath);
    if (!parsed) return parsed.status();
    if (parsed->drive) return Status::Refused(Quoted(dosPath) + " names a drive");
    if (parsed->rooted) return Status::Refused(Quoted(dosPath) + " is an absolute path");
    std::vector<std::string> names;
    Status s = Walk(root, names, *parsed, dosPath, true);
    // The links are checked under the names Walk matched: "out" has to become "OUT" before the
    // link of that name can be seen.
    if (s.ok()) s = CheckLinks(root, names, dosPath);
    if (!s.ok()) return s;
    return Joined(root, names);
}

}  // namespace dos
