// Distribution archives as the installer sees them: the member list read
// from the record chain (46 bytes a record, no member data), the extraction
// of one member by the archiver, and the progress formula.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidings::flow {

inline constexpr size_t kMaxMembers = 800;
inline constexpr size_t kMemberNameLength = 79;  // a member table slot holds this many
inline constexpr size_t kNameBuffer = 251;

// One archive being listed.  Not copyable; closes its file when destroyed or
// when the list ends.
class ArchiveReader {
public:
    ArchiveReader() = default;
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Opens `path` and accepts it when its first 64 bytes begin with the
    // local-header signature; false otherwise (and the file is closed).
    bool Open(const std::string& path);
    // The next member name, nothing at the end of the chain (the archive is
    // then closed).  A name cut short by the file's end is the error
    // "NXTZFN: Error reading file name!" in *error.
    std::optional<std::string> NXTZFN(std::string* error);
    // Whether the chain ended on the end-of-central-directory record, and
    // the member count that record gives.
    bool endedOnDirectoryEnd() const { return endedOnDirectoryEnd_; }
    uint32_t directoryCount() const { return directoryCount_; }
    // Bytes read from the archive so far (records and names only).
    uint64_t bytesRead() const { return bytesRead_; }

private:
    void Close();
    long Read(void* buffer, size_t size, uint64_t at);

    int fd_ = -1;
    uint64_t offset_ = 0;
    uint64_t bytesRead_ = 0;
    bool endedOnDirectoryEnd_ = false;
    uint32_t directoryCount_ = 0;
};

// The member names of an archive, each cut to 79 characters, or the fatal
// text: "INVALID ZIP FILE: %s" for a file that is not an archive or whose
// chain does not end on the directory end with the count that end gives;
// "TOO MANY FILES IN %s" past 800 members; "NXTZFN: Error reading file
// name!".  `name` is the archive's name as the messages show it.
struct MemberList {
    std::vector<std::string> members;
    std::string error;  // empty when the list is whole
};
MemberList ListMembers(const std::string& path, const std::string& name);

// Runs "./pkunzip.exe -# -o -d ARCHIVE MEMBER" in the current directory and
// waits for it: its exit status, or -1 when it cannot be started or does
// not end normally.  Its output is discarded (it would draw over the screen).
int ExtractMember(const std::string& archive, const std::string& member);

// The progress display: archives weigh 5 units and members 1; `position`
// counts archives up to `archives`, members after them.
struct Progress {
    unsigned units;
    unsigned total;
    unsigned percent;    // rounded, at least 1
    unsigned halfCells;  // of the 24-cell bar, 48 in all
};
Progress ProgressAt(unsigned position, unsigned archives, unsigned files);

}  // namespace tidings::flow
