#include <flow/archive.hpp>

#include <dos/process.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tidings::flow {
namespace {

// Built byte by byte, low byte first, so the result does not depend on the host's byte order: 0x34
// 0x12 gives 0x1234.
uint16_t Word(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Long(const unsigned char* p) { return Word(p) | static_cast<uint32_t>(Word(p + 2)) << 16; }

constexpr size_t kRecord = 46;
constexpr size_t kDirectoryEnd = 22;  // the end record without its comment

}  // namespace

ArchiveReader::~ArchiveReader() { Close(); }

void ArchiveReader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Returns fewer bytes than asked for at the end of the file or on an error, so callers compare the
// result with the size they need. pread takes its position from the argument, which leaves offset_
// the only cursor.
long ArchiveReader::Read(void* buffer, size_t size, uint64_t at) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd_, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    bytesRead_ += done;
    return static_cast<long>(done);
}

bool ArchiveReader::Open(const std::string& path) {
    Close();
    offset_ = 0;
    bytesRead_ = 0;
    endedOnDirectoryEnd_ = false;
    directoryCount_ = 0;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    unsigned char head[64];
    if (Read(head, sizeof head, 0) != sizeof head || std::memcmp(head, "PK\3\4", 4) != 0) {
        Close();
        return false;
    }
    return true;
}

std::optional<std::string> ArchiveReader::NXTZFN(std::string* error) {
    while (fd_ >= 0) {
        unsigned char record[kRecord];
        long got = Read(record, kRecord, offset_);
        // The directory end may be shorter than a record when its comment is.
        if (got >= static_cast<long>(kDirectoryEnd) && record[2] == 5 && record[3] == 6) {
            // The walk ends on the two marker bytes alone, but the flag also requires the leading
            // "PK". Close leaves both values as they are, so they can be read after the last name.
            endedOnDirectoryEnd_ = std::memcmp(record, "PK", 2) == 0;
            directoryCount_ = Word(record + 10);
            break;
        }
        if (got != static_cast<long>(kRecord)) break;
        if (record[2] == 3 && record[3] == 4) {
            // Skips the 30 fixed bytes, the name, the extra field and the packed data. A name of
            // 8, no extra field and 100 packed bytes advance the offset by 138.
            offset_ += 30 + Word(record + 26) + Word(record + 28) + static_cast<uint64_t>(Long(record + 18));
            continue;
        }
        if (record[2] == 1 && record[3] == 2) {
            size_t length = Word(record + 28);
            std::string name(length, '\0');
            if (Read(name.data(), length, offset_ + kRecord) != static_cast<long>(length)) {
                if (error) *error = "NXTZFN: Error reading file name!";
                Close();
                return std::nullopt;
            }
            // Only the returned name is shortened; the step to the next record below still uses
            // the full length.
            if (name.size() > kNameBuffer) name.resize(kNameBuffer);
            offset_ += kRecord + length + Word(record + 30) + Word(record + 32);
            return name;
        }
        break;
    }
    Close();
    return std::nullopt;
}

MemberList ListMembers(const std::string& path, const std::string& name) {
    MemberList list;
    ArchiveReader reader;
    if (!reader.Open(path)) {
        list.error = "INVALID ZIP FILE: " + name;
        return list;
    }
    std::string error;
    while (auto member = reader.NXTZFN(&error)) {
        // Tested before the push, so exactly kMaxMembers names are accepted and one more is an
        // error.
        if (list.members.size() == kMaxMembers) {
            list.error = "TOO MANY FILES IN " + name;
            return list;
        }
        if (member->size() > kMemberNameLength) member->resize(kMemberNameLength);
        list.members.push_back(*member);
    }
    if (!error.empty()) {
        list.error = error;
        return list;
    }
    // A chain that breaks off early would install part of the release as if
    // it were all of it.
    if (!reader.endedOnDirectoryEnd() || reader.directoryCount() != list.members.size()) {
        list.error = "INVALID ZIP FILE: " + name;
    }
    return list;
}

int ExtractMember(const std::string& archive, const std::string& member) {
    // A program the system found but could not run ends as 127.
    return dos::RunProgram("./pkunzip.exe", {"-#", "-o", "-d", archive, member}, {}, dos::Streams::kQuiet);
}

Progress ProgressAt(unsigned position, unsigned archives, unsigned files) {
    Progress p{};
    // An archive counts 5 units and a file 1. With 2 archives and 10 files, position 3 is 10 + 1 =
    // 11 of 20 units: 55 percent and 26 half cells.
    p.units = position <= archives ? 5 * position : 5 * archives + (position - archives);
    p.total = 5 * archives + files;
    if (p.total == 0) return {0, 0, 1, 0};
    p.percent = (p.units * 100 + p.total / 2) / p.total;
    if (p.percent < 1) p.percent = 1;
    p.halfCells = (p.units * 48 + p.total / 2) / p.total;
    return p;
}

}  // namespace tidings::flow
