// The installer's file operations and its small file, path and text
// utilities.
//
// Every file operation goes through the file seam of platform/dos.  One
// that fails because the disk or device failed, is full, is write-protected
// or is missing (dos::seam::IsCriticalError) shows the critical-error box;
// Retry does the operation again, Ignore gives the failure to the caller,
// Abort ends the run.  Other failures are the caller's to handle.
#pragma once

#include <dos/drives.hpp>
#include <dos/find.hpp>
#include <support/errors.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidings::support {

class Files {
public:
    // `driveOf` names the DOS drive a path lies on, for the critical-error
    // box; without it every path is on C:.  `errors` must outlive this.
    explicit Files(Errors& errors, std::function<char(const std::filesystem::path&)> driveOf = {});

    std::FILE* open(const std::filesystem::path& path, const char* mode);
    size_t read(void* buffer, size_t size, std::FILE* file, const std::filesystem::path& path);
    // Writes all of `size` unless the user ignores a failure; what was written.
    size_t write(const void* buffer, size_t size, std::FILE* file, const std::filesystem::path& path);
    bool close(std::FILE* file, const std::filesystem::path& path);
    bool makeDirectory(const std::filesystem::path& path);
    bool rename(const std::filesystem::path& from, const std::filesystem::path& to);
    bool remove(const std::filesystem::path& path);

    // Copies `source` to `destination` in 16 KB blocks, checks that the copy
    // can be opened again and gives it the source's time stamp (to the even
    // second).  False when a file cannot be opened or a block is not
    // written whole (the partial copy stays).
    bool copyFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const char* sourceMode = "rb", const char* destinationMode = "wb");

private:
    // Pre: the operation failed with errno `error`.  True: do it again.
    bool again(int error, const std::filesystem::path& path, bool writing);

    Errors& errors_;
    std::function<char(const std::filesystem::path&)> driveOf_;
    std::vector<char> copyBuffer_;
};

// ---- paths -------------------------------------------------------------------

enum class PathPartKind { DriveAndDirectory = 0, NameWithExtension = 1, Name = 2, Extension = 3, Drive = 4 };
// One part of a DOS path, cut to size - 1 characters; "" when it is missing.
std::string PathPart(PathPartKind kind, std::string_view path, size_t size);

// Free space in KB of the file system that holds `path` (-1: cannot tell).
long FreeSpace(const std::filesystem::path& path);
// The same for the drive of a DOS path (the current drive when it names none).
long FreeSpace(const dos::DriveTable& drives, std::string_view dosPath);

// Find first / find next over a folder with DOS wildcards and attributes.
class Finder {
public:
    bool first(const std::filesystem::path& folder, std::string_view pattern, uint8_t attributes);
    bool next();
    const dos::FoundEntry& entry() const { return entry_; }

private:
    std::optional<dos::FileSearch> search_;
    dos::FoundEntry entry_;
};

// The template with its one "*" replaced by digits so that the name is free
// (or names an empty file).  `resolve` turns a DOS name into a path (by
// default backslashes become slashes).  When every number is taken, or the
// template has no "*" or more than one: with `fatal`, the fatal error
// "Cannot make a unique file name with %s"; otherwise "".
std::string UniqueName(std::string_view pattern, bool fatal, Errors* errors = nullptr,
                       const std::function<std::filesystem::path(const std::string&)>& resolve = {});
// How many digits the "*" of a template becomes (0 to 5).
int UniqueDigits(std::string_view pattern);

// Copies up to n bytes from the current positions, in 512-byte blocks,
// stopping at a short read; the bytes written.
long CopyPart(std::FILE* source, std::FILE* destination, long n);

// ---- text --------------------------------------------------------------------

// Field n (from 0) of `text` split at each `delimiter`; "" when there are fewer.
std::string Field(std::string_view text, int n, std::string_view delimiter);
int FieldCount(std::string_view text, std::string_view delimiter);
// Decimal text in the next of four 16-byte buffers.
const char* NumberText(long value);
const char* NumberText(unsigned long value);
void UpperCase(std::string& text);
void UpperCase(char* text);
// Drops trailing blanks, tabs, line ends and end-of-file marks (26); how many.
int Trim(std::string& text);
int Trim(char* text);
const char* SkipBlanks(const char* text);
const char* SkipWord(const char* text);
// At most size - 1 characters and a terminator; the padded variants fill the
// rest of the destination with zero bytes; the append variants work after
// the text already there.  Pre: size >= 1.
void BoundedCopy(char* destination, const char* source, size_t size);
void PaddedCopy(char* destination, const char* source, size_t size);
void BoundedAppend(char* destination, const char* source, size_t size);
void PaddedAppend(char* destination, const char* source, size_t size);
// Comparisons without regard to case.
bool SameText(std::string_view a, std::string_view b);
bool BeginsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
bool Contains(std::string_view text, std::string_view part);

}  // namespace tidings::support
