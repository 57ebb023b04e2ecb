// The text-block source format (.MSG): a streaming parser that walks a file
// option by option, and a writer that puts options back in the same form.
//
// The parser keeps one option's leading text, one text and the offsets of
// the option's language versions; further versions are re-read from the file
// by offset, so a file of any size is walked in constant memory.
//
// Errors are kept as a Status (status()): the first one stops the walk, and
// every later call returns at once (nextOption false, versions EOF).  The
// file is always named "the .MSG file" in the texts.
// Files are borrowed: the caller opens them in binary mode, keeps them open
// while the parser uses them and closes them.
#pragma once

#include <base/status.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidings::msgsrc {

inline constexpr int kMaxVersions = 100;
inline constexpr size_t kMaxLeading = 1000;
inline constexpr size_t kMaxName = 8;
inline constexpr size_t kMaxTrailing = 128;
inline constexpr const char* kFileLabel = "the .MSG file";

class Parser {
public:
    Parser() = default;

    const base::Status& status() const { return status_; }
    bool ok() const { return status_.ok(); }

    // Sets the text buffer size (texts are cut to size - 1 characters).  A
    // later call with a larger size replaces the buffer; a smaller one keeps it.
    void prepare(size_t textBufferSize);
    void release();

    // Makes `file` the current file, read from its present position.  The
    // parser then owns the stream's position until the next setFile; a caller
    // that moves the stream itself calls setFile again afterwards.
    void setFile(std::FILE* file);
    std::FILE* file() const { return cursor_.file; }
    // Byte offset in the current file of the next character the parser reads.
    long position() const { return cursor_.pos; }
    // Moves the current file (the line count becomes unknown, 0).
    void seek(long offset);

    // Reads the leading text, the name and the first text; false at the end
    // of the file or on an error.
    bool nextOption();
    // Pre: nextOption() returned true.  Records the further versions and
    // returns the first character after the option's last text (EOF at the end).
    int versions();
    // Pre: `first` is what versions() returned.  Reads the rest of the line.
    void trailing(int first);
    // Reads version `entry` of the current option from `stream` into the text
    // buffer.  An omitted version gives an empty text.  When `stream` is the
    // current file its position is restored afterwards.
    void loadVersion(std::FILE* stream, int entry);
    // Reads the text that begins at `offset` of `stream` (just after its
    // "{") into the text buffer, as loadVersion does for a recorded entry.
    // Offset 0 gives an empty text.
    void loadAt(std::FILE* stream, uint32_t offset);

    std::string_view name() const { return name_; }
    std::string_view leadingText() const { return leading_; }
    std::string_view text() const { return std::string_view(buffer_.data(), textLength_); }
    // The text's length before a cut; text().size() < fullTextLength() means cut.
    size_t fullTextLength() const { return fullLength_; }
    int versionCount() const { return versionCount_; }
    uint32_t versionOffset(int entry) const { return offsets_[static_cast<size_t>(entry)]; }
    bool versionPresent(int entry) const { return entry >= 0 && entry < versionCount_ && offsets_[static_cast<size_t>(entry)] != 0; }
    const std::vector<uint32_t>& versionTable() const { return offsets_; }
    std::string_view trailingInformation() const { return trailing_; }
    // Line (from 1) of the option name in the current file; 0 when unknown.
    long line() const { return nameLine_; }
    // Line the parser is on now; 0 when unknown.
    long currentLine() const { return cursor_.line; }

private:
    struct Cursor {
        std::FILE* file = nullptr;
        long pos = 0;
        long line = 0;  // 0: unknown
    };
    int get(Cursor& c);
    void unget(Cursor& c, int ch);
    // Pre: "{" has just been read.  Reads to the closing brace.
    void readText(Cursor& c, bool store);
    void requirePrepared() const;
    bool nextOptionUnguarded();
    int versionsUnguarded();

    base::Status status_;
    Cursor cursor_;
    std::vector<char> buffer_;
    size_t textLength_ = 0;
    size_t fullLength_ = 0;
    std::string name_;
    std::string leading_;
    std::string trailing_;
    std::vector<uint32_t> offsets_;
    int versionCount_ = 0;
    long nameLine_ = 0;
};

// Writes options in the source format: leading text, a line break, the name,
// the texts escaped and separated by commas, the trailing information.  A
// write that fails is the error "Disk full!", kept in status(); later writes
// do nothing.
class Writer {
public:
    explicit Writer(std::FILE* out);
    const base::Status& status() const { return status_; }

    // A line feed becomes CR LF; "}" and "~" get a "~" in front.
    void escaped(std::string_view text);
    void raw(std::string_view text);
    // "\r\nLANGUAGE {" the names "}" "\r\n\r\n", names after the first as ",{" name "}".
    void languageHeader(const std::vector<std::string>& names);
    // The leading text, "\r\n", the name and " {".
    void optionHead(std::string_view leading, std::string_view name);
    // One slot a language: a text, or nothing for an omitted version.  Omitted
    // slots become commas only when a present version follows; an omitted
    // first version is an empty text.
    void versions(const std::vector<std::optional<std::string>>& slots);
    // The trailing information and "\r\n\r\n".
    void trailing(std::string_view trailing);

    // A whole option.
    void option(std::string_view leading, std::string_view name,
                const std::vector<std::optional<std::string>>& slots, std::string_view trailing);

private:
    void put(char c);
    std::FILE* out_;
    base::Status status_;
};

// One option as a whole, read with the parser: what the compiler and the
// tests work with.  `second` is a second stream on the same file, used to
// load the versions without disturbing the main stream's buffer.
struct Option {
    std::string leading;
    std::string name;
    std::vector<std::optional<std::string>> versions;  // nullopt: omitted
    std::string trailing;
    long line = 0;
    bool cut = false;  // some version was longer than the text buffer
};
// False at the end of the file or on an error (parser.status()).
bool ReadOption(Parser& parser, std::FILE* second, Option& option);

}  // namespace tidings::msgsrc
