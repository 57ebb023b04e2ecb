/*
 * Runs file operations so that a critical device error can be put to an Errors object and the
 * operation tried again, and adds DOS-style path, search and text helpers. In Files, open, read,
 * write, makeDirectory, rename and remove clear errno, call dos::seam and hand a failure to again,
 * which returns true only for a Retry answer. copyFile is built on these methods, so a copy gets
 * the same retries. The free functions do not use Files; UniqueName takes its digit count from
 * UniqueDigits, and the text comparisons rest on SameText.
 */
#include <support/files.hpp>

#include <dos/fat_time.hpp>
#include <dos/letter_case.hpp>
#include <dos/file_seam.hpp>
#include <dos/process.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace tidings::support {
namespace {

constexpr size_t kCopyBlock = 16384;

int Lower(int c) { return std::tolower(c & 0xFF); }

}  // namespace

Files::Files(Errors& errors, std::function<char(const std::filesystem::path&)> driveOf)
    : errors_(errors), driveOf_(std::move(driveOf)) {}

// Decides whether a failed operation is tried again. An error that is not critical returns false
// without a question, and so does Ignore; callers loop for as long as this gives true. Without a
// driveOf_ function the drive is reported as C.
bool Files::again(int error, const std::filesystem::path& path, bool writing) {
    if (!dos::seam::IsCriticalError(error)) return false;
    CriticalError e;
    e.writing = writing;
    e.drive = driveOf_ ? driveOf_(path) : 'C';
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        e.characterDevice = true;
        e.device = path.filename().string();
        for (auto& c : e.device) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    switch (errors_.critical(e)) {
    case CriticalAnswer::Retry: return true;
    case CriticalAnswer::Abort: errors_.abortRun();
    case CriticalAnswer::Ignore: break;
    }
    // The stat call and the error handler may have changed errno, so the original code is put back
    // for the caller.
    errno = error;
    return false;
}

std::FILE* Files::open(const std::filesystem::path& path, const char* mode) {
    // A mode with w, a or + is reported as writing, so "rb" is a read and "r+b" a write.
    const bool writing = std::strpbrk(mode, "wa+") != nullptr;
    for (;;) {
        errno = 0;
        if (std::FILE* f = dos::seam::Open(path, mode)) return f;
        if (!again(errno, path, writing)) return nullptr;
    }
}

size_t Files::read(void* buffer, size_t size, std::FILE* file, const std::filesystem::path& path) {
    for (;;) {
        errno = 0;
        size_t n = dos::seam::Read(buffer, size, file);
        // A short read at the end of the file is no error.
        if (n == size || errno == 0) return n;
        int error = errno;
        std::clearerr(file);
        // A retry fills the buffer from its start again, so it is offered only when no byte
        // arrived; a partial block is returned as it is.
        if (n || !again(error, path, false)) return n;
    }
}

size_t Files::write(const void* buffer, size_t size, std::FILE* file, const std::filesystem::path& path) {
    size_t done = 0;
    while (done < size) {
        errno = 0;
        // Each pass offers only the bytes still missing, so a retry neither repeats nor skips
        // data: with 10000 of 16384 bytes written, the next call gets 6384 from offset 10000.
        size_t n = dos::seam::Write(static_cast<const char*>(buffer) + done, size - done, file);
        done += n;
        if (done == size) break;
        int error = errno ? errno : EIO;
        std::clearerr(file);
        if (!again(error, path, true)) break;
    }
    return done;
}

bool Files::close(std::FILE* file, const std::filesystem::path& path) {
    errno = 0;
    if (dos::seam::Close(file) == 0) return true;
    // The stream is gone whatever the answer; there is nothing to retry.
    int error = errno;
    // The question is still asked so that the run can be aborted, but Retry and Ignore both end in
    // false.
    if (dos::seam::IsCriticalError(error)) {
        CriticalError e;
        e.writing = true;
        e.drive = driveOf_ ? driveOf_(path) : 'C';
        if (errors_.critical(e) == CriticalAnswer::Abort) errors_.abortRun();
    }
    return false;
}

bool Files::makeDirectory(const std::filesystem::path& path) {
    for (;;) {
        errno = 0;
        if (dos::seam::MakeDirectory(path)) return true;
        if (!again(errno, path, true)) return false;
    }
}

bool Files::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (;;) {
        errno = 0;
        if (dos::seam::Rename(from, to)) return true;
        if (!again(errno, from, true)) return false;
    }
}

bool Files::remove(const std::filesystem::path& path) {
    for (;;) {
        errno = 0;
        if (dos::seam::Remove(path)) return true;
        if (!again(errno, path, true)) return false;
    }
}

bool Files::copyFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const char* sourceMode, const char* destinationMode) {
    std::FILE* in = open(source, sourceMode);
    if (!in) return false;
    std::FILE* out = open(destination, destinationMode);
    if (!out) {
        close(in, source);
        return false;
    }
    if (copyBuffer_.empty()) copyBuffer_.resize(kCopyBlock);
    for (;;) {
        size_t n = read(copyBuffer_.data(), copyBuffer_.size(), in, source);
        if (n == 0) break;
        if (write(copyBuffer_.data(), n, out, destination) != n) {
            close(in, source);
            close(out, destination);
            return false;
        }
        // A block shorter than the buffer is the last: 40000 bytes arrive as 16384, 16384 and
        // 7232. A file of exactly 32768 bytes needs a third read, which returns 0 and ends the
        // loop above.
        if (n < copyBuffer_.size()) break;
    }
    close(in, source);
    // Buffered bytes may reach the disk only now, so a failed close counts as a failed copy.
    if (!close(out, destination)) return false;
    std::FILE* check = open(destination, "rb");
    if (!check) return false;
    close(check, destination);
    // The timestamp comes last, since writing to the destination would set a new one.
    auto stamp = dos::FileTimestamp(source);
    if (!stamp.ok()) return false;
    return dos::SetFileTimestamp(destination, *stamp).ok();
}

// ---- paths -------------------------------------------------------------------

std::string PathPart(PathPartKind kind, std::string_view path, size_t size) {
    size_t split = path.find_last_of("\\:");
    size_t nameAt = split == std::string_view::npos ? 0 : split + 1;
    std::string_view directory = path.substr(0, nameAt);
    std::string_view name = path.substr(nameAt);
    // The first dot ends the stem, which is then cut to 8 characters, and the extension to 4 with
    // its dot: LONGFILENAME.HTML becomes LONGFILE and .HTM.
    size_t dot = name.find('.');
    std::string_view stem = name.substr(0, std::min(dot, name.size()));
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    stem = stem.substr(0, 8);
    extension = extension.substr(0, 4);
    std::string out;
    switch (kind) {
    case PathPartKind::DriveAndDirectory: out = directory; break;
    case PathPartKind::NameWithExtension: out = std::string(stem) + std::string(extension); break;
    case PathPartKind::Name: out = stem; break;
    case PathPartKind::Extension: out = extension; break;
    case PathPartKind::Drive:
        if (path.size() >= 2 && path[1] == ':') out = path.substr(0, 2);
        break;
    }
    // size counts a terminator, as for a C buffer, so at most size - 1 characters come back. Zero
    // is handled first because size - 1 would wrap.
    if (size == 0) return {};
    if (out.size() > size - 1) out.resize(size - 1);
    return out;
}

long FreeSpace(const std::filesystem::path& path) { return dos::FreeKilobytes(path); }

// A path without a drive letter uses the current drive. A drive with no folder in the table gives
// -1.
long FreeSpace(const dos::DriveTable& drives, std::string_view dosPath) {
    char drive = dosPath.size() >= 2 && dosPath[1] == ':' ? dosPath[0] : drives.CurrentDrive();
    auto folder = drives.Folder(drive);
    return folder ? dos::FreeKilobytes(*folder) : -1;
}

// Starts a search and fetches its first match in one call. False means that the search could not
// start or that nothing matched; after a failed start search_ is empty, so next returns false too.
bool Finder::first(const std::filesystem::path& folder, std::string_view pattern, uint8_t attributes) {
    auto started = dos::FileSearch::Start(folder, pattern, attributes);
    if (!started.ok()) {
        search_.reset();
        return false;
    }
    search_.emplace(std::move(*started));
    return next();
}

bool Finder::next() {
    if (!search_) return false;
    auto found = search_->Next();
    if (!found) return false;
    entry_ = *found;
    return true;
}

// Works out how many digits can replace the star within an 8.3 name, at most 5. AB*.TMP has 2
// other characters in its stem, which leaves 6, cut to 5; NAME.T* has 1 in its extension, which
// leaves 2.
int UniqueDigits(std::string_view pattern) {
    size_t star = pattern.find('*');
    if (star == std::string_view::npos) return 0;
    size_t split = pattern.find_last_of('\\');
    if (split == std::string_view::npos) split = pattern.find(':');
    std::string_view name = pattern.substr(split == std::string_view::npos ? 0 : split + 1);
    size_t starInName = star - (pattern.size() - name.size());
    size_t dot = name.find('.');
    long digits;
    if (dot != std::string_view::npos && starInName > dot)
        digits = 3 - static_cast<long>(name.size() - dot - 2);
    else
        digits = 8 - static_cast<long>(std::min(dot, name.size()) - 1);
    return static_cast<int>(std::clamp(digits, 0L, 5L));
}

std::string UniqueName(std::string_view pattern, bool fatal, Errors* errors,
                       const std::function<std::filesystem::path(const std::string&)>& resolve) {
    auto fail = [&]() -> std::string {
        if (fatal && errors) errors->fatal("Cannot make a unique file name with %.*s", static_cast<int>(pattern.size()),
                                           pattern.data());
        return {};
    };
    size_t star = pattern.find('*');
    if (star == std::string_view::npos || pattern.find('*', star + 1) != std::string_view::npos) return fail();
    const int digits = UniqueDigits(pattern);
    // One limit for each digit count. With 0 digits a single name is tried, the pattern without
    // its star; with 2 the numbers run from 00 to 99, and with 5 they end at 65534.
    static constexpr long kLimits[6] = {1, 10, 100, 1000, 10000, 65535};
    for (long n = 0; n < kLimits[digits]; ++n) {
        std::string name(pattern.substr(0, star));
        if (digits) {
            char number[8];
            std::snprintf(number, sizeof number, "%0*lu", digits, static_cast<unsigned long>(n));
            name += number;
        }
        name += pattern.substr(star + 1);
        std::filesystem::path path;
        if (resolve) {
            path = resolve(name);
        } else {
            std::string p = name;
            std::replace(p.begin(), p.end(), '\\', '/');
            path = p;
        }
        std::error_code ec;
        auto status = std::filesystem::symlink_status(path, ec);
        if (ec || !std::filesystem::exists(status)) return name;
        // An empty regular file is accepted as free too. Nothing is created here, so the name is
        // taken only once the caller makes the file.
        if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, ec) == 0 && !ec) return name;
    }
    return fail();
}

// Copies from the streams' current positions and returns the bytes written, fewer than n when the
// source ends early. For n = 1200 the reads ask for 512, 512 and 176.
long CopyPart(std::FILE* source, std::FILE* destination, long n) {
    char block[512];
    long written = 0;
    while (written < n) {
        size_t want = static_cast<size_t>(std::min<long>(n - written, sizeof block));
        size_t got = std::fread(block, 1, want, source);
        if (got) written += static_cast<long>(std::fwrite(block, 1, got, destination));
        if (got < want) break;
    }
    return written;
}

// ---- text --------------------------------------------------------------------

std::string Field(std::string_view text, int n, std::string_view delimiter) {
    // Fields count from 0: field 1 of A,B,C is B, and a number past the last gives an empty
    // string. An empty delimiter does not split, so field 0 is the whole text.
    if (n < 0 || delimiter.empty()) return n == 0 ? std::string(text) : std::string();
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        size_t found = text.find(delimiter, at);
        if (found == std::string_view::npos) return {};
        at = found + delimiter.size();
    }
    size_t end = text.find(delimiter, at);
    return std::string(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

int FieldCount(std::string_view text, std::string_view delimiter) {
    if (delimiter.empty()) return 1;
    int count = 1;
    for (size_t at = text.find(delimiter); at != std::string_view::npos; at = text.find(delimiter, at + delimiter.size()))
        ++count;
    return count;
}

namespace {
char g_numbers[4][16];
// The slot that the next NumberText call fills. Both overloads share the four slots, so one printf
// call can use four results, but a fifth call overwrites the first.
int g_nextNumber = 0;
}  // namespace

const char* NumberText(long value) {
    char* out = g_numbers[g_nextNumber];
    g_nextNumber = (g_nextNumber + 1) % 4;
    std::snprintf(out, 16, "%ld", value);
    return out;
}

const char* NumberText(unsigned long value) {
    char* out = g_numbers[g_nextNumber];
    g_nextNumber = (g_nextNumber + 1) % 4;
    std::snprintf(out, 16, "%lu", value);
    return out;
}

void UpperCase(std::string& text) {
    for (auto& c : text) c = dos::Upper(c);
}

void UpperCase(char* text) {
    for (; *text; ++text) *text = dos::Upper(*text);
}

namespace {
bool Trimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 26; }
}  // namespace

int Trim(std::string& text) {
    size_t n = text.size();
    while (n && Trimmed(text[n - 1])) --n;
    int dropped = static_cast<int>(text.size() - n);
    text.resize(n);
    return dropped;
}

int Trim(char* text) {
    size_t length = std::strlen(text), n = length;
    while (n && Trimmed(text[n - 1])) --n;
    text[n] = '\0';
    return static_cast<int>(length - n);
}

const char* SkipBlanks(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

const char* SkipWord(const char* text) {
    while (*text && *text != ' ' && *text != '\t') ++text;
    return text;
}

// Cuts the text to size - 1 characters and terminates it. size must be at least 1, since size - 1
// wraps for 0.
void BoundedCopy(char* destination, const char* source, size_t size) {
    size_t n = strnlen(source, size - 1);
    std::memcpy(destination, source, n);
    destination[n] = '\0';
}

// Unlike BoundedCopy, this zeroes the whole rest of the buffer, so no old bytes stay behind the
// text.
void PaddedCopy(char* destination, const char* source, size_t size) {
    size_t n = strnlen(source, size - 1);
    std::memcpy(destination, source, n);
    std::memset(destination + n, 0, size - n);
}

// size is the whole buffer, not the room left. With size 8, ABCDE and FGHI, have is 5 and the copy
// gets 3 bytes, which makes ABCDEFG.
void BoundedAppend(char* destination, const char* source, size_t size) {
    size_t have = strnlen(destination, size - 1);
    BoundedCopy(destination + have, source, size - have);
}

void PaddedAppend(char* destination, const char* source, size_t size) {
    size_t have = strnlen(destination, size - 1);
    PaddedCopy(destination + have, source, size - have);
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool BeginsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && SameText(text.substr(text.size() - suffix.size()), suffix);
}

bool Contains(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    // Adding on the left keeps the test right when part is longer than text; a subtraction would
    // wrap.
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (SameText(text.substr(i, part.size()), part)) return true;
    return false;
}

}  // namespace tidings::support
