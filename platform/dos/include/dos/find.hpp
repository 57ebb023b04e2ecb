// Find-first/find-next over a Linux folder with DOS wildcards, giving each
// entry as DOS sees it: name, size, packed time stamp and attribute byte.
#pragma once

#include <dos/fat_time.hpp>
#include <base/status.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

enum : uint8_t {
    kAttributeReadOnly = 0x01,   // the owner may not write it
    kAttributeHidden = 0x02,     // a Linux dot name
    kAttributeSystem = 0x04,     // never set on Linux
    kAttributeDirectory = 0x10,
    kAttributeArchive = 0x20,    // every plain file
};

struct FoundEntry {
    std::string name;    // as on disk
    uint32_t size = 0;   // bytes; 0xFFFFFFFF for anything larger
    FatTimestamp stamp;
    uint8_t attribute = 0;
};

// The entry as DOS would describe it, following a symbolic link.
base::Result<FoundEntry> DescribeEntry(const std::filesystem::path& path);

// A DOS search pattern split at its last separator: "DATA\*.TXT" gives
// "DATA\" and "*.TXT"; "C:*.ZIP" gives "C:" and "*.ZIP".  The folder keeps
// its separator so that "\*.*" stays rooted.
struct SearchPattern {
    std::string folder;
    std::string name;
};
SearchPattern SplitSearchPattern(std::string_view pattern);

// The matching entries of a folder, read when the search starts and handed
// out in byte order of their names.  Plain files (read-only or not) are
// always included; hidden and system entries and directories only when
// `attributes` has their bit, as DOS does.  "." and ".." are never listed.
class FileSearch {
public:
    // NotFound when `folder` is not a directory, or no entry matches.
    static base::Result<FileSearch> Start(const std::filesystem::path& folder, std::string_view pattern,
                                    uint8_t attributes);
    // Gives the next entry, nothing after the last.
    std::optional<FoundEntry> Next();

private:
    std::vector<FoundEntry> entries_;
    size_t next_ = 0;
};

}  // namespace dos
