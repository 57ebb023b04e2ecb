// The configuration-file line scanner and the board's language table, built
// from the "NLingo=" and "LNG..." lines of VAVIVA.CFG.
//
// Errors come back as a Status with the installer's own texts.
#pragma once

#include <base/status.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tidings {

// Reads the lines of every file that matches a pattern, one after the other.
// Patterns are DOS-style ("*" and "?", letters without regard to case) and
// name files relative to `base` unless they hold a directory of their own.
class LineScanner {
public:
    enum State { kDone = 0, kFound = 1, kOpening = 2, kLine = 3, kEndOfFile = 4 };
    static constexpr size_t kMaxPattern = 80;
    static constexpr size_t kMaxLine = 128;

    explicit LineScanner(std::filesystem::path base = {});
    ~LineScanner();
    LineScanner(const LineScanner&) = delete;
    LineScanner& operator=(const LineScanner&) = delete;

    // Number of files that match; state kFound when there are any, else kDone
    // (also for a pattern too long, with status() saying so).
    int open(std::string_view pattern);
    // Advances: kOpening when a file begins, kLine with a line, kEndOfFile at
    // the end of a file, kDone when all files are done or one cannot be
    // opened (status() says which).
    int next();
    // True when the line begins with `keyword` (letters without regard to
    // case) and the rest, after leading blanks, is not empty; the rest becomes
    // the value.
    bool match(std::string_view keyword);
    // The value replaces the line, so that a second keyword can be matched.
    void takeValue();
    void close();

    int state() const { return state_; }
    const base::Status& status() const { return status_; }
    const std::string& line() const { return line_; }
    const std::string& value() const { return value_; }
    const std::filesystem::path& currentFile() const;

private:
    base::Status status_;
    std::filesystem::path base_;
    std::string pattern_;
    std::vector<std::filesystem::path> files_;
    size_t fileIndex_ = 0;
    std::FILE* file_ = nullptr;
    std::string line_;
    std::string value_;
    int state_ = kDone;
};

// One KEYWORD=value line of a configuration file as its reader split it:
// the keyword upper-cased, both sides trimmed.
struct ConfigLine {
    std::string key;
    std::string value;
};

struct Language {
    std::string name;          // at most 15 characters, e.g. "English/ANSI"
    std::string description;   // 50
    std::string extension[3];  // 4 each; the second and third default to the first
    std::string editor;        // 40
    std::string yes;           // 12
    std::string no;            // 12
};

class LanguageTable {
public:
    static constexpr size_t kNameWidth = 16;

    // The table of a board without a configuration: the single "English/ANSI".
    static LanguageTable Default();
    // The table from a configuration file's lines in their order: the first
    // "NLingo=" line, then the "LNG..." lines after it.  The board's own
    // settings reader hands its lines here.
    static base::Result<LanguageTable> FromLines(const std::vector<ConfigLine>& lines);
    // Reads "vaviva.cfg" in `directory` (found without regard to case) with
    // the line scanner, for a reader that has no settings of its own.
    static base::Result<LanguageTable> Load(const std::filesystem::path& directory);

    LanguageTable() = default;
    explicit LanguageTable(std::vector<Language> languages);

    int count() const { return static_cast<int>(languages_.size()); }
    bool empty() const { return languages_.empty(); }
    const Language& operator[](int index) const { return languages_[static_cast<size_t>(index)]; }
    const std::vector<Language>& languages() const { return languages_; }

    // The language whose name equals `name` (without regard to case), else
    // the only one whose name begins with it, else -1.
    int find(std::string_view name) const;
    // Exact name only (without regard to case), else -1.
    int findExact(std::string_view name) const;

    // The next language to try for `caller` when a message lacks a version:
    // first the caller's language in the "ANSI" form, then "English" in the
    // caller's form, then language 0.  `stage` starts at 0 for each lookup.
    int fallback(int caller, int& stage) const;
    // The languages a lookup for `caller` tries, in order, ending with 0.
    const std::vector<int>& chain(int caller) const;

private:
    void buildChains();
    std::vector<Language> languages_;
    std::vector<std::vector<int>> chains_;
};

}  // namespace tidings
