/*
 * Opens a compiled message file, checks its tables once and then serves single message texts from
 * it. File::Open runs load under Guard: the trailer at the end of the file leads to the language
 * names, the pointer array and, with several languages, the length table. Later lookups index
 * these tables without checking them again, so locate relies on what load has refused. A request
 * goes from read or text through locate, which picks the version and its place, to readAt, which
 * copies from the mapping or falls back to the descriptor.
 */
#include <textblock/mcv.hpp>

#include "failure.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tidings::mcv {
using namespace textblock_detail;
namespace {

// Puts the number together byte by byte, lowest first, so neither the host's byte order nor the
// alignment of p matters: the hex bytes 10 27 00 00 give 0x2710, which is 10000. Each byte is
// widened before its shift, since a high byte shifted as an int could reach the sign bit.
uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool ReadFully(int fd, void* buffer, size_t size, uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    // pread may deliver fewer bytes than asked for, so the loop goes on from where it stopped; end
    // of file or an error ends it with false.
    while (size) {
        ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

// ---- one file -----------------------------------------------------------------

base::Result<std::unique_ptr<File>> File::Open(const std::filesystem::path& path, const std::string& name,
                                              const LanguageTable* languages) {
    // The constructor is private, so make_unique cannot reach it. When load fails, f is destroyed
    // on return and its destructor gives back the descriptor and mapping obtained so far.
    std::unique_ptr<File> f(new File);
    base::Status status = Guard([&] { f->load(path, name, languages); });
    if (!status.ok()) return status;
    return f;
}

void File::load(const std::filesystem::path& path, const std::string& name, const LanguageTable* languages) {
    File* f = this;
    f->name_ = name;
    f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (f->fd_ < 0 || fstat(f->fd_, &st) != 0 || !S_ISREG(st.st_mode))
        Missing(Format("CANNOT FIND \"%s\"", name.c_str()));

    // Every table must lie within the bytes before the trailer.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const std::string variables = Format("CANNOT READ \"%s\" VARIABLES", name.c_str());
    unsigned char raw[kTrailerSize];
    // The lower limit must be tested first, as the subtraction would wrap for a file under 16
    // bytes. The upper limit keeps positions in the file within the range of the trailer's signed
    // 32-bit offsets.
    if (size < kTrailerSize || size > 0x7fffffffu || !ReadFully(f->fd_, raw, kTrailerSize, size - kTrailerSize))
        Corrupt(variables);
    // The texts are read for every line a caller sees: mapped, a message
    // costs no system call.  The compiler replaces a file by renaming a new
    // one over it, so the mapped bytes never change under the reader.
    void* mapped = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, f->fd_, 0);
    // A failed mapping is no error: mapped_ stays null and readAt uses the descriptor.
    if (mapped != MAP_FAILED) {
        f->mapped_ = static_cast<const char*>(mapped);
        f->mappedSize_ = static_cast<size_t>(size);
    }
    const uint64_t body = size - kTrailerSize;
    Trailer& t = f->trailer_;
    t.namesOffset = static_cast<int32_t>(Le32(raw));
    t.lengthTableOffset = static_cast<int32_t>(Le32(raw + 4));
    t.pointersOffset = static_cast<int32_t>(Le32(raw + 8));
    t.languageCount = static_cast<int16_t>(Le16(raw + 12));
    t.messageCount = static_cast<int16_t>(Le16(raw + 14));
    // The other two offsets are tested just before their own tables are read. A stored count above
    // 32767 turns negative in the cast and is refused here.
    if (t.namesOffset < 0 || static_cast<uint64_t>(t.namesOffset) > body || t.languageCount < 1 ||
        t.messageCount < 0)
        Corrupt(variables);

    // Names: each NUL-terminated, at most 15 characters; reading stops at the
    // first one that is not complete.
    const size_t languageCount = static_cast<size_t>(t.languageCount);
    {
        // At most 16 bytes a language are read, fewer when the trailer comes first: with 3
        // languages and 20 bytes left, room is 20 and not 48.
        size_t room = static_cast<size_t>(std::min<uint64_t>(body - static_cast<uint64_t>(t.namesOffset),
                                                             languageCount * (kMaxLanguageName + 1)));
        std::vector<char> names(room);
        if (room && !ReadFully(f->fd_, names.data(), room, static_cast<uint64_t>(t.namesOffset))) Corrupt(variables);
        size_t at = 0;
        for (size_t i = 0; i < languageCount; ++i) {
            size_t limit = std::min(room - at, kMaxLanguageName + 1);
            const char* start = names.data() + at;
            const void* nul = limit ? std::memchr(start, '\0', limit) : nullptr;
            if (!nul) break;
            size_t length = static_cast<size_t>(static_cast<const char*>(nul) - start);
            f->names_.emplace_back(start, length);
            at += length + 1;
        }
    }
    if (languages && !languages->empty()) {
        f->languages_ = languages;
        f->map_.assign(static_cast<size_t>(languages->count()), 0);
        if (f->names_.size() < languageCount) f->mismatch_ = true;
        for (size_t i = 0; i < f->names_.size(); ++i) {
            int e = languages->find(f->names_[i]);
            // File language 0 may pair only with board language 0. Map entry 0 also stands for a
            // board language that the file lacks, and locate could not tell the two apart
            // otherwise.
            if (e >= 0 && (i == 0) == (e == 0))
                f->map_[static_cast<size_t>(e)] = static_cast<int>(i);
            else
                f->mismatch_ = true;
        }
    }

    const std::string pointerText = Format("CANNOT READ \"%s\" POINTER ARRAY", name.c_str());
    const size_t messageCount = static_cast<size_t>(t.messageCount);
    // One entry more than there are messages: the last marks the end of the last message's data.
    // The order check below keeps the difference of two neighbours, a message's size, from
    // wrapping.
    const uint64_t pointerBytes = (messageCount + 1) * 4;
    if (t.pointersOffset < 0 || static_cast<uint64_t>(t.pointersOffset) + pointerBytes > body) Corrupt(pointerText);
    {
        std::vector<unsigned char> raw32(pointerBytes);
        if (!ReadFully(f->fd_, raw32.data(), raw32.size(), static_cast<uint64_t>(t.pointersOffset)))
            Corrupt(pointerText);
        f->pointers_.resize(messageCount + 1);
        for (size_t m = 0; m <= messageCount; ++m) {
            f->pointers_[m] = Le32(raw32.data() + 4 * m);
            if (f->pointers_[m] > body || (m && f->pointers_[m] < f->pointers_[m - 1])) Corrupt(pointerText);
        }
    }

    if (languageCount > 1) {
        // With 3 languages, 10922 messages pass (32766 entries) and 10923 do not (32769).
        if (languageCount * messageCount > static_cast<size_t>(kMaxTableEntries))
            Corrupt(Format("TOO MANY LANGUAGES (%d) & MESSAGES (%d) IN \"%s\"", t.languageCount, t.messageCount,
                              name.c_str()));
        const std::string lengthText = Format("CANNOT READ \"%s\" LENGTH TABLE", name.c_str());
        const size_t entries = languageCount * messageCount;
        if (t.lengthTableOffset < 0 || static_cast<uint64_t>(t.lengthTableOffset) + entries * 2 > body)
            Corrupt(lengthText);
        std::vector<unsigned char> raw16(entries * 2);
        if (entries && !ReadFully(f->fd_, raw16.data(), raw16.size(), static_cast<uint64_t>(t.lengthTableOffset)))
            Corrupt(lengthText);
        f->lengths_.resize(entries);
        for (size_t m = 0; m < messageCount; ++m) {
            uint64_t sum = 0;
            for (size_t l = 0; l < languageCount; ++l) {
                // Rows are messages and columns are languages: with 3 languages, message 2 in
                // language 1 is entry 7.
                size_t e = m * languageCount + l;
                int16_t length = static_cast<int16_t>(Le16(raw16.data() + 2 * e));
                if (length < 0) Corrupt(lengthText);
                f->lengths_[e] = static_cast<uint16_t>(length);
                sum += static_cast<uint64_t>(length);
            }
            // The versions must lie inside the message's own stretch of data.
            if (sum > f->pointers_[m + 1] - f->pointers_[m]) Corrupt(lengthText);
        }
    }
}

File::~File() {
    if (mapped_) ::munmap(const_cast<char*>(mapped_), mappedSize_);
    if (fd_ >= 0) ::close(fd_);
}

File::Location File::locate(int number, int caller) const {
    const size_t m = static_cast<size_t>(number);
    Location at;
    at.offset = pointers_[m];
    const size_t languageCount = static_cast<size_t>(trailer_.languageCount);
    // A single language has no length table; its version is the message's whole stretch of data.
    if (languageCount == 1) {
        at.size = pointers_[m + 1] - pointers_[m];
        return at;
    }
    const uint16_t* lengths = lengths_.data() + m * languageCount;
    int f = 0;
    uint32_t size = lengths[0];
    if (languages_) {
        int start = caller >= 0 && caller < static_cast<int>(map_.size()) ? caller : 0;
        // Language 0 is taken whatever its size; before it, a version counts only when it is not
        // empty and not file language 0, which may mean "not in this file". With lengths 6, 0, 4
        // and data at 100, a caller mapped to file language 1 finds nothing; if the next in the
        // chain maps to 2, the result is offset 106 and size 4.
        for (int language : languages_->chain(start)) {
            f = map_[static_cast<size_t>(language)];
            size = lengths[f];
            if (language == 0 || (f != 0 && size != 0)) break;
        }
        for (int i = 0; i < f; ++i) at.offset += lengths[i];
    }
    at.size = size;
    at.fileLanguage = f;
    return at;
}

bool File::readAt(uint32_t offset, char* buffer, size_t size) const {
    if (size == 0) return true;
    if (mapped_) {
        // Compares by subtraction, so that a large offset plus size cannot wrap past the test.
        if (offset > mappedSize_ || size > mappedSize_ - offset) return false;
        std::memcpy(buffer, mapped_ + offset, size);
        return true;
    }
    return ReadFully(fd_, buffer, size, offset);
}

base::Result<int> File::read(int number, int caller, std::string& out) const {
    if (number < 0 || number >= messageCount())
        return base::Status::InvalidArgument(Format("MESSAGE NUMBER %d OUT OF RANGE IN %s", number, name_.c_str()));
    Location at = locate(number, caller);
    out.resize(at.size);
    if (!readAt(at.offset, out.data(), out.size()))
        return base::Status::IOError(
            Format("CANNOT READ MESSAGE NUMBER %d (LANGUAGE %d) IN %s", number, at.fileLanguage, name_.c_str()));
    // The stored size includes the NUL, so the text is cut there; an omitted version has size 0
    // and stays empty.
    size_t end = out.find('\0');
    if (end != std::string::npos) out.resize(end);
    return at.fileLanguage;
}

base::Result<std::string> File::text(int number, int caller) const {
    std::string out;
    auto language = read(number, caller, out);
    if (!language.ok()) return language.status();
    return out;
}

}  // namespace tidings::mcv
