// Compiled message files (.MCV): the checked reader of one file and the
// writer the compiler uses.  The byte layout is in MCV_FORMAT.md.
//
// Errors come back as a Status with the reader's own texts; nothing is read
// outside the file whatever its bytes: every offset, count and length is
// checked when the file is opened.
#pragma once

#include <base/status.hpp>
#include <textblock/languages.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidings::mcv {

inline constexpr size_t kTrailerSize = 16;
inline constexpr size_t kMaxLanguageName = 15;
inline constexpr int kMaxTableEntries = 32767;  // languages x messages, and messages
inline constexpr size_t kMaxText = 32766;        // a version's characters, without its NUL

struct Trailer {
    int32_t namesOffset = 0;
    int32_t lengthTableOffset = 0;
    int32_t pointersOffset = 0;
    int16_t languageCount = 0;
    int16_t messageCount = 0;
};

// One open, checked message file.  `languages` (the board's table) may be
// null: then the file has no language map and every lookup takes its first
// language.  The table must outlive the file.
class File {
public:
    static base::Result<std::unique_ptr<File>> Open(const std::filesystem::path& path, const std::string& name,
                                                   const LanguageTable* languages);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    struct Location {
        uint32_t offset = 0;
        uint32_t size = 0;      // bytes of the version, its NUL included; 0: none
        int fileLanguage = 0;
    };
    // Pre: 0 <= number < messageCount().  The version a caller of board
    // language `caller` gets, after the fallback chain.
    Location locate(int number, int caller) const;
    // Reads `size` bytes at `offset` (from the mapped file, or one positioned
    // read); false on a short read.
    bool readAt(uint32_t offset, char* buffer, size_t size) const;
    // Message `number` for `caller`: the version's bytes without its NUL.
    // Out of range (InvalidArgument) and short reads (IOError) fail.
    base::Result<std::string> text(int number, int caller) const;
    // The same into `out`, reusing its storage; the file language used.
    base::Result<int> read(int number, int caller, std::string& out) const;

    const std::string& name() const { return name_; }
    int messageCount() const { return trailer_.messageCount; }
    int languageCount() const { return trailer_.languageCount; }
    const Trailer& trailer() const { return trailer_; }
    // The file's language names as stored (complete names only).
    const std::vector<std::string>& languageNames() const { return names_; }
    bool languageMismatch() const { return mismatch_; }
    bool hasMap() const { return languages_ != nullptr; }
    int currentMessage = -1;

private:
    File() = default;
    void load(const std::filesystem::path& path, const std::string& name, const LanguageTable* languages);
    int fd_ = -1;
    const char* mapped_ = nullptr;  // the whole file, when it could be mapped
    size_t mappedSize_ = 0;
    std::string name_;
    Trailer trailer_;
    std::vector<uint32_t> pointers_;
    std::vector<uint16_t> lengths_;
    std::vector<int> map_;  // board language -> file language
    std::vector<std::string> names_;
    const LanguageTable* languages_ = nullptr;
    bool mismatch_ = false;
};

// Writes a compiled message file: message data as messages are added, then
// the names, the length table, the pointer array and the trailer.  It writes
// to a temporary file beside the target and renames it on commit(); an
// uncommitted writer removes its temporary file, so a failed compile leaves
// nothing behind.  The first error is kept: later calls return it and do
// nothing more.
class Writer {
public:
    Writer(const std::filesystem::path& target, std::vector<std::string> languages);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // One slot a language (fewer slots than languages: the rest omitted).
    base::Status addMessage(const std::vector<std::optional<std::string>>& versions);
    base::Status commit();
    const base::Status& status() const { return status_; }
    int messageCount() const { return static_cast<int>(pointers_.size()); }

private:
    void begin();
    void add(const std::vector<std::optional<std::string>>& versions);
    void finish();
    void write(const void* data, size_t size);
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::vector<std::string> languages_;
    base::Status status_;
    std::FILE* out_ = nullptr;
    uint32_t offset_ = 0;
    std::vector<uint32_t> pointers_;
    std::vector<uint16_t> lengths_;
    bool committed_ = false;
};

}  // namespace tidings::mcv
