/*
 * Describes Linux directory entries in DOS terms and searches a folder by wildcard. Start does all
 * the reading: it filters by name, then by attribute, sorts, and keeps the finished list, which
 * Next hands out one by one. Files created or deleted after Start therefore do not change a
 * running search.
 */
#include <dos/find.hpp>

#include <dos/wildcard.hpp>

#include <algorithm>
#include <limits>

namespace fs = std::filesystem;

namespace dos {

using base::Result;
using base::Status;

Result<FoundEntry> DescribeEntry(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return Status::NotFound(path.string() + " does not exist");
    FoundEntry entry;
    entry.name = path.filename().string();
    if (fs::is_directory(status)) {
        entry.attribute = kAttributeDirectory;
    } else {
        entry.attribute = kAttributeArchive;
        auto size = fs::file_size(path, ec);
        // Clamped before narrowing, as a 5 GiB file would otherwise show as 1 GiB. When the size
        // cannot be read, it stays 0.
        if (!ec) entry.size = static_cast<uint32_t>(std::min<uintmax_t>(size, std::numeric_limits<uint32_t>::max()));
    }
    // Looks at the owner's permission bit, not at whether this process could write the file.
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) entry.attribute |= kAttributeReadOnly;
    if (!entry.name.empty() && entry.name.front() == '.') entry.attribute |= kAttributeHidden;
    auto moment = fs::last_write_time(path, ec);
    if (!ec) entry.stamp = ToFatTimestamp(moment);
    return entry;
}

SearchPattern SplitSearchPattern(std::string_view pattern) {
    size_t cut = pattern.find_last_of("\\/");
    // The colon counts only when there is no separator: "C:DATA\*.*" is cut at the backslash,
    // giving "C:DATA\" and "*.*".
    if (cut == std::string_view::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
    if (cut == std::string_view::npos) return {"", std::string(pattern)};
    return {std::string(pattern.substr(0, cut + 1)), std::string(pattern.substr(cut + 1))};
}

Result<FileSearch> FileSearch::Start(const fs::path& folder, std::string_view pattern, uint8_t attributes) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return Status::NotFound(folder.string() + " is not a directory");
    const uint8_t wanted = kAttributeHidden | kAttributeSystem | kAttributeDirectory;
    FileSearch search;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == "." || name == ".." || !MatchesWildcard(pattern, name)) continue;
        auto entry = DescribeEntry(it->path());
        if (!entry) continue;  // a link that points nowhere, or an entry gone meanwhile
        // Drops an entry with any special bit the caller did not ask for. A hidden directory
        // (0x12) searched with 0x10 leaves 0x02 and is skipped. Read-only and archive are not in
        // the mask, so they exclude nothing.
        if (entry->attribute & wanted & ~attributes) continue;
        search.entries_.push_back(std::move(*entry));
    }
    // An error midway also ends the loop, so it is checked here lest a partial listing pass for a
    // full one.
    if (ec) return Status::IOError("cannot list " + folder.string() + ": " + ec.message());
    if (search.entries_.empty())
        return Status::NotFound("no entry of " + folder.string() + " matches \"" + std::string(pattern) + "\"");
    std::sort(search.entries_.begin(), search.entries_.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
    return search;
}

std::optional<FoundEntry> FileSearch::Next() {
    if (next_ >= entries_.size()) return std::nullopt;
    // The entry is moved out, so a search can be walked only once.
    return std::move(entries_[next_++]);
}

}  // namespace dos
