/*
 * Walks the lines of files matched by wildcard as a small state machine, and turns configuration
 * lines into a language table whose fallback chains are worked out once, at construction. Load
 * ties the two together: it opens the scanner, steps it with next(), splits each line at "=" and
 * hands the pairs to FromLines. A scanner yields nothing until open() has found a file. Its kDone
 * means both a normal end and a failure, so callers check status() after the walk.
 */
#include <textblock/languages.hpp>

#include "failure.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace tidings {
namespace {

namespace fs = std::filesystem;

// The cast matters where char is signed: tolower is undefined for negative values other than EOF.
int Lower(int c) { return std::tolower(static_cast<unsigned char>(c)); }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// DOS wildcard match, letters without regard to case.
bool WildMatch(const char* pattern, const char* name) {
    for (; *pattern; ++pattern, ++name) {
        if (*pattern == '*') {
            // Tries the rest of the pattern at every position, the closing NUL included, so "*"
            // can also stand for nothing: "a*.cfg" matches "a.cfg". The loop leaves only by
            // returning.
            for (const char* rest = name;; ++rest) {
                if (WildMatch(pattern + 1, rest)) return true;
                if (!*rest) return false;
            }
        }
        if (!*name) return false;
        if (*pattern != '?' && Lower(*pattern) != Lower(*name)) return false;
    }
    // The name must be used up too, so "vaviva.cfg" does not match "vaviva.cfg.bak".
    return *name == '\0';
}

// The width counts a terminating NUL, as in a fixed-size field: 16 keeps at most 15 characters.
std::string Bounded(std::string_view text, size_t width) {
    return std::string(text.substr(0, width ? width - 1 : 0));
}

}  // namespace

// ---- line scanner -----------------------------------------------------------

LineScanner::LineScanner(fs::path base) : base_(std::move(base)) {}

LineScanner::~LineScanner() { close(); }

// Before open() and after the last file this is a shared empty path. A reference to a real entry
// lasts only until the next open().
const fs::path& LineScanner::currentFile() const {
    static const fs::path none;
    return fileIndex_ < files_.size() ? files_[fileIndex_] : none;
}

int LineScanner::open(std::string_view pattern) {
    close();
    status_ = base::Status::Ok();
    size_t split = pattern.find_last_of("\\/:");
    size_t directoryLength = split == std::string_view::npos ? 0 : split + 1;
    // A pattern may have at most 79 characters, and its directory part, separator included, at
    // most 67.
    if (pattern.size() + 1 > kMaxPattern || directoryLength + 13 > kMaxPattern) {
        status_ = base::Status::InvalidArgument(
            Format("TFSCAN:  Path too long:\n\"%.*s\"", static_cast<int>(pattern.size()), pattern.data()));
        files_.clear();
        state_ = kDone;
        return 0;
    }
    pattern_.assign(pattern);

    std::string directory(pattern.substr(0, directoryLength));
    std::replace(directory.begin(), directory.end(), '\\', '/');
    std::string name(pattern.substr(directoryLength));
    // A relative directory is taken under the base; an absolute one replaces it.
    fs::path where = directory.empty() ? base_ : (fs::path(directory).is_absolute() ? fs::path(directory) : base_ / directory);
    if (where.empty()) where = ".";

    files_.clear();
    std::error_code ec;
    // A directory that cannot be listed ends the loop without touching status(), so it looks the
    // same as one with no matches.
    for (fs::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        std::string entry = it->path().filename().string();
        if (WildMatch(name.c_str(), entry.c_str())) files_.push_back(it->path());
    }
    // Directory iteration has no defined order; sorting makes the order of files repeatable.
    std::sort(files_.begin(), files_.end());
    fileIndex_ = 0;
    state_ = files_.empty() ? kDone : kFound;
    return static_cast<int>(files_.size());
}

// The states run kFound, kOpening, kLine for each line, kEndOfFile, then kOpening again or kDone.
// kOpening is returned before the file is opened, so the caller can look at currentFile() first;
// the following call opens it and already delivers its first line.
int LineScanner::next() {
    switch (state_) {
    case kFound:
        state_ = kOpening;
        return state_;
    case kEndOfFile:
        ++fileIndex_;
        state_ = fileIndex_ < files_.size() ? kOpening : kDone;
        return state_;
    case kOpening:
        file_ = std::fopen(files_[fileIndex_].c_str(), "rb");
        if (!file_) {
            status_ = base::Status::NotFound(
                Format("TFSCAN: Cannot find \"%s\" file", files_[fileIndex_].filename().c_str()));
            state_ = kDone;
            return state_;
        }
        state_ = kLine;
        [[fallthrough]];
    case kLine: {
        line_.clear();
        value_.clear();
        int c = EOF;
        bool any = false;
        // Longer lines come in pieces: 300 characters give lines of 128, 128 and 44. The line
        // break is not read once the limit is reached, so a line of exactly 128 characters is
        // followed by an empty one.
        while (line_.size() < kMaxLine) {
            c = getc_unlocked(file_);
            if (c == EOF) break;
            any = true;
            if (c == '\n') break;
            line_.push_back(static_cast<char>(c));
        }
        // Tells an empty line from the end of the file: a lone line feed sets `any` although the
        // line stays empty. A last line without a line feed is still delivered.
        if (!any) {
            std::fclose(file_);
            file_ = nullptr;
            state_ = kEndOfFile;
            return state_;
        }
        // Byte 26 is Ctrl-Z, the DOS end-of-file mark; a line holding nothing else is delivered as
        // empty.
        while (!line_.empty() && (line_.back() == '\r' || line_.back() == ' ' || line_.back() == '\t' ||
                                  line_.back() == 26))
            line_.pop_back();
        state_ = kLine;
        return state_;
    }
    default:
        return state_;
    }
}

// Only blanks are skipped after the keyword, so it must include its own "=": "LNG=" on "LNG=
// English/ANSI" gives "English/ANSI".
bool LineScanner::match(std::string_view keyword) {
    if (state_ != kLine || !StartsWithText(line_, keyword)) return false;
    size_t at = keyword.size();
    while (at < line_.size() && (line_[at] == ' ' || line_[at] == '\t')) ++at;
    if (at >= line_.size()) return false;
    value_ = line_.substr(at);
    return true;
}

void LineScanner::takeValue() { line_ = value_; }

void LineScanner::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    state_ = kDone;
}

// ---- language table ---------------------------------------------------------

LanguageTable::LanguageTable(std::vector<Language> languages) : languages_(std::move(languages)) { buildChains(); }

LanguageTable LanguageTable::Default() {
    Language english;
    english.name = "English/ANSI";
    return LanguageTable({english});
}

base::Result<LanguageTable> LanguageTable::Load(const fs::path& directory) {
    LineScanner scan(directory);
    // Exactly one match is required; on a case-sensitive file system, two names differing only in
    // case fail as well.
    if (scan.open("vaviva.cfg") != 1) return base::Status::NotFound("CANNOT FIND vaviva.cfg");
    std::vector<ConfigLine> lines;
    auto trim = [](std::string_view t) {
        size_t b = t.find_first_not_of(" \t"), e = t.find_last_not_of(" \t");
        return b == std::string_view::npos ? std::string() : std::string(t.substr(b, e - b + 1));
    };
    while (scan.next() != LineScanner::kDone) {
        // The kOpening and kEndOfFile steps carry no line.
        if (scan.state() != LineScanner::kLine) continue;
        std::string_view line = scan.line();
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key = trim(line.substr(0, eq));
        // FromLines compares keys in upper case only.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
        lines.push_back({std::move(key), trim(line.substr(eq + 1))});
    }
    // A file that could not be opened also ends the loop with kDone; without this check it would
    // be reported as a missing "NLingo=" line.
    if (!scan.status().ok()) return scan.status();
    return FromLines(lines);
}

base::Result<LanguageTable> LanguageTable::FromLines(const std::vector<ConfigLine>& lines) {
    long count = 0;
    bool haveCount = false;
    std::vector<Language> languages;
    for (const ConfigLine& line : lines) {
        // Lines before the count are not the table's.
        if (!haveCount) {
            // Only the first count is used; a later NLINGO line fails the LNG test below and is
            // skipped. A value that does not start with a number counts as 0, so the first "LNG="
            // line is then one too many.
            if (line.key == "NLINGO" && !line.value.empty()) {
                count = std::strtol(line.value.c_str(), nullptr, 10);
                haveCount = true;
            }
            continue;
        }
        if (line.key.compare(0, 3, "LNG") != 0) continue;
        if (line.key == "LNG" && !line.value.empty()) {
            if (static_cast<long>(languages.size()) >= count)
                return base::Status::InvalidArgument("MORE THAN NLINGO \"LNG=\" LINES IN vaviva.cfg");
            languages.emplace_back();
            languages.back().name = Bounded(line.value, kNameWidth);
            continue;
        }
        // The other LNG keys describe the language begun by the latest "LNG=" line, so there must
        // be one. An empty "LNG=" begins none and also ends up here.
        if (languages.empty())
            return base::Status::InvalidArgument("FIRST LNGXXX= OPTION IN vaviva.cfg MUST BE LNG=");
        if (line.value.empty()) continue;
        Language& l = languages.back();
        const std::string& v = line.value;
        if (line.key == "LNGDSC") {
            l.description = Bounded(v, 51);
        } else if (line.key == "LNGEXT") {
            // "ans, asc" fills the first two extensions, and the loop below copies "ans" into the
            // third. Words after the third are ignored.
            int found = 0;
            size_t at = 0;
            while (found < 3 && at < v.size()) {
                at = v.find_first_not_of(", \t;", at);
                if (at == std::string::npos) break;
                size_t end = v.find_first_of(", \t;", at);
                if (end == std::string::npos) end = v.size();
                l.extension[found++] = Bounded(std::string_view(v).substr(at, end - at), 5);
                at = end;
            }
            // Starting at 1 or later covers a value made only of separators, which leaves nothing
            // in the first extension to copy.
            for (int i = std::max(found, 1); i < 3; ++i) l.extension[i] = l.extension[0];
        } else if (line.key == "LNGEDT") {
            l.editor = Bounded(v, 41);
        } else if (line.key == "LNGYES") {
            l.yes = Bounded(v, 13);
        } else if (line.key == "LNGNO") {
            l.no = Bounded(v, 13);
        }
    }
    if (!haveCount) return base::Status::InvalidArgument("vaviva.cfg IS MISSING THE \"NLingo=\" LINE");
    if (static_cast<long>(languages.size()) < count)
        return base::Status::InvalidArgument("LESS THAN NLINGO \"LNG=\" LINES IN vaviva.cfg");
    return LanguageTable(std::move(languages));
}

int LanguageTable::findExact(std::string_view name) const {
    for (size_t i = 0; i < languages_.size(); ++i)
        if (SameText(languages_[i].name, name)) return static_cast<int>(i);
    return -1;
}

// The exact search comes first, so a full name that also begins a longer one is still found. A
// prefix shared by two languages gives -1 rather than the first of them.
int LanguageTable::find(std::string_view name) const {
    int exact = findExact(name);
    if (exact >= 0) return exact;
    int found = -1;
    for (size_t i = 0; i < languages_.size(); ++i) {
        if (!StartsWithText(languages_[i].name, name)) continue;
        if (found >= 0) return -1;
        found = static_cast<int>(i);
    }
    return found;
}

// For "Deutsch/IBM" successive calls try "Deutsch/ANSI", "English/IBM" and then language 0. A
// candidate that is missing or is the caller itself is passed over within the same call. A name
// without "/" goes straight to 0.
int LanguageTable::fallback(int caller, int& stage) const {
    if (caller < 0 || caller >= count()) {
        stage = 3;
        return 0;
    }
    const std::string& name = languages_[static_cast<size_t>(caller)].name;
    size_t slash = name.find('/');
    if (slash == std::string::npos) {
        stage = 3;
        return 0;
    }
    if (stage == 0) {
        stage = 1;
        int i = findExact(name.substr(0, slash + 1) + "ANSI");
        if (i >= 0 && i != caller) return i;
    }
    if (stage == 1) {
        stage = 2;
        int i = findExact("English" + name.substr(slash));
        if (i >= 0 && i != caller) return i;
    }
    stage = 3;
    return 0;
}

// Language 0 gets the chain {0}. With English/ANSI, Deutsch/ANSI and Deutsch/IBM as 0, 1 and 2,
// caller 2 gets {2, 1, 0}. The loop ends because fallback() gives 0 by its third call at the
// latest.
void LanguageTable::buildChains() {
    chains_.assign(languages_.size(), {});
    for (int caller = 0; caller < count(); ++caller) {
        auto& chain = chains_[static_cast<size_t>(caller)];
        chain.push_back(caller);
        int stage = 0;
        int language = caller;
        while (language != 0) {
            language = fallback(caller, stage);
            chain.push_back(language);
        }
    }
}

// A caller outside the table gets the shared chain {0}, even when the table is empty. Other
// references point into the table and must not outlive it.
const std::vector<int>& LanguageTable::chain(int caller) const {
    static const std::vector<int> zero{0};
    if (caller < 0 || caller >= count()) return zero;
    return chains_[static_cast<size_t>(caller)];
}

}  // namespace tidings
