// tsmerge: the installer's two upgrade merges as a command, for a board that
// is upgraded without the installer (./tidings run).
//
//   tsmerge msg INSTALLED SHIPPED OUTPUT   the shipped text block with the installed copy's texts
//   tsmerge mdf INSTALLED SHIPPED OUTPUT   the shipped definitions with the installed module
//                                          name and dynamic-file count
//
// The merges are the installer's own (ll_merge1 without an update-all
// language, updmdf).  OUTPUT appears whole or not at all (written beside it
// and renamed); the inputs are never changed.  On success the lines on
// standard output say what OUTPUT has that INSTALLED lacked and the other
// way round, one line a kind, nothing when they hold the same.
//
// Exit status: 0 merged, 1 a file could not be read, merged or written (the
// reason on standard error), 2 usage.
#include <flow/mdf_update.hpp>
#include <flow/text_merge.hpp>
#include <support/error_sink.hpp>
#include <textblock/message_compiler.hpp>
#include <textblock/msg_source.hpp>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tidings;

namespace {

// The merge reads its texts into a buffer of this size; a longer text would
// come out cut, so such a file is refused before the merge.
constexpr size_t kMergeBuffer = 16384;
// Names or lines a summary line shows before "and N more".
constexpr size_t kShown = 10;

int Usage() {
    std::cerr << "usage: tsmerge msg INSTALLED SHIPPED OUTPUT\n"
                 "       tsmerge mdf INSTALLED SHIPPED OUTPUT\n"
                 "Writes OUTPUT from SHIPPED with what INSTALLED keeps: for msg its texts, for mdf its\n"
                 "module name and dynamic-file count; prints what changed.  The inputs are not changed.\n"
                 "Exit status: 0 merged, 1 a file could not be read, merged or written, 2 usage.\n";
    return 2;
}

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A temporary file beside `path`, so that the rename onto it stays on one
// file system; removed at the end unless renamed into place.
class Temporary {
public:
    explicit Temporary(const std::string& beside) {
        fs::path dir = fs::path(beside).parent_path();
        std::string pattern = (dir.empty() ? fs::path(".") : dir) / ("." + fs::path(beside).filename().string() + ".XXXXXX");
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) throw FatalText{"cannot create a file beside " + beside + ": " + std::strerror(errno)};
        close(fd);
        path_ = name.data();
    }
    ~Temporary() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    const std::string& path() const { return path_; }
    // The file takes the mode of `like` (the file it stands in for), since
    // mkstemp made it readable by its owner only.
    void renameTo(const std::string& target, const std::string& like) {
        struct stat st;
        if (stat(like.c_str(), &st) == 0) chmod(path_.c_str(), st.st_mode & 07777);
        if (std::rename(path_.c_str(), target.c_str()) != 0) {
            throw FatalText{"cannot write " + target + ": " + std::strerror(errno)};
        }
        path_.clear();
    }

private:
    std::string path_;
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FatalText{"cannot read " + path + ": " + std::strerror(errno)};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw FatalText{"cannot read " + path};
    return text.str();
}

void WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) throw FatalText{"cannot write " + path};
}

// OUTPUT must not be one of the inputs: the merges read them while writing it.
void CheckDistinct(const std::string& output, const std::string& a, const std::string& b) {
    struct stat out;
    if (stat(output.c_str(), &out) != 0) return;
    for (const std::string* input : {&a, &b}) {
        struct stat in;
        if (stat(input->c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw FatalText{"the output " + output + " is the input " + *input};
        }
    }
}

// "A, B, C and 4 more"
std::string List(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size() && i < kShown; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
    return text;
}

// ---- text blocks ----------------------------------------------------------

struct TextOption {
    std::string name;
    std::map<std::string, std::string> texts;  // upper-case language name -> text; omitted versions absent
    std::string trailing;
    std::string leading;  // the description above it
};

struct TextBlock {
    std::vector<std::string> languages;  // as the file spells them
    std::vector<TextOption> options;     // in file order, LANGUAGE left out
    std::map<std::string, size_t> byName;  // upper-case name -> first option of that name

    const TextOption* find(const std::string& name) const {
        auto at = byName.find(Upper(name));
        return at == byName.end() ? nullptr : &options[at->second];
    }
};

// A description without its line ends, which the merge writes as CR LF.
std::string Normal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    size_t first = out.find_first_not_of(" \t\n"), last = out.find_last_not_of(" \t\n");
    return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// The whole file, read as the merge reads it.  A parser error or a text the
// merge would cut is a failure that names the file.
TextBlock ReadTextBlock(const std::string& path) {
    File main(std::fopen(path.c_str(), "rb"));
    File second(std::fopen(path.c_str(), "rb"));
    if (!main || !second) throw FatalText{"cannot read " + path + ": " + std::strerror(errno)};
    msgsrc::Parser parser;
    parser.prepare(kMergeBuffer);
    parser.setFile(main.get());
    TextBlock block;
    msgsrc::Option option;
    bool first = true;
    while (msgsrc::ReadOption(parser, second.get(), option)) {
        if (option.cut) {
            throw FatalText{path + ": a text of " + option.name + " is longer than " + std::to_string(kMergeBuffer - 1) +
                          " characters, more than a merge keeps"};
        }
        bool language = strcasecmp(option.name.c_str(), "LANGUAGE") == 0;
        if (first && language) {
            for (const auto& version : option.versions) block.languages.push_back(version.value_or(""));
            first = false;
            continue;
        }
        if (first) block.languages.push_back("English/ANSI");
        first = false;
        TextOption entry{option.name, {}, option.trailing, Normal(option.leading)};
        for (size_t i = 0; i < option.versions.size() && i < block.languages.size(); ++i) {
            if (option.versions[i]) entry.texts[Upper(block.languages[i])] = *option.versions[i];
        }
        block.byName.emplace(Upper(entry.name), block.options.size());
        block.options.push_back(std::move(entry));
    }
    if (!parser.ok()) {
        std::string where = parser.currentLine() > 0 ? " (line " + std::to_string(parser.currentLine()) + ")" : "";
        std::string message = parser.status().message();
        for (char& c : message) {
            if (c == '\n') c = ' ';
        }
        throw FatalText{path + ": " + message + where};
    }
    if (block.languages.empty()) block.languages.push_back("English/ANSI");
    return block;
}

// What the merged file has that the installed one lacked, and the other way round.
std::vector<std::string> TextSummary(const TextBlock& installed, const TextBlock& shipped, const TextBlock& merged) {
    std::vector<std::string> added, gone, fromBuild, kept, described, languages;
    std::set<std::string> known;
    for (const std::string& l : installed.languages) known.insert(Upper(l));
    for (const std::string& l : merged.languages) {
        if (!known.count(Upper(l))) languages.push_back(l);
    }
    for (const TextOption& option : merged.options) {
        const TextOption* before = installed.find(option.name);
        if (!before) {
            added.push_back(option.name);
        } else if (before->texts != option.texts || before->trailing != option.trailing) {
            fromBuild.push_back(option.name);
        } else if (const TextOption* build = shipped.find(option.name); build && build->texts != before->texts) {
            kept.push_back(option.name);
        }
        if (before && before->leading != option.leading) described.push_back(option.name);
    }
    for (const TextOption& option : installed.options) {
        if (!merged.find(option.name)) gone.push_back(option.name);
    }
    std::vector<std::string> lines;
    if (!added.empty()) lines.push_back("new from the build: " + List(added));
    if (!languages.empty()) lines.push_back("new languages from the build: " + List(languages));
    if (!fromBuild.empty()) lines.push_back("texts or settings taken from the build: " + List(fromBuild));
    if (!gone.empty()) lines.push_back("no longer in the build, dropped: " + List(gone));
    if (!described.empty()) lines.push_back("descriptions taken from the build: " + List(described));
    if (!kept.empty()) lines.push_back("the board's own texts kept (the build's differ): " + List(kept));
    return lines;
}

// A text block the host would refuse to start with (a brace left open that
// swallows the options after it, a value its kind does not allow) is not
// merged: the merge would carry the fault into a file that looks new.
void CheckCompiles(const std::string& path, const std::string& what, const std::string& label) {
    auto compiled = compiler::Compile(path, std::nullopt);
    if (compiled.ok()) return;
    std::string message = compiled.status().message();
    std::string own = fs::path(path).filename().string();
    if (message.compare(0, own.size(), own) == 0) message.replace(0, own.size(), label);
    for (char& c : message) {
        if (c == '\n') c = ' ';
    }
    throw FatalText{what + ": " + message};
}

std::vector<std::string> MergeText(const std::string& installed, const std::string& shipped, const std::string& output) {
    TextBlock before = ReadTextBlock(installed);
    TextBlock build = ReadTextBlock(shipped);
    CheckCompiles(installed, installed + " does not compile", fs::path(installed).filename());
    CheckCompiles(shipped, shipped + " does not compile", fs::path(shipped).filename());
    Temporary out(output);
    std::string message;
    if (flow::ll_merge1({installed, shipped, out.path()}, "", &message) != 0) throw FatalText{message};
    TextBlock after = ReadTextBlock(out.path());
    CheckCompiles(out.path(), "the merge would not compile", fs::path(output).filename());
    out.renameTo(output, installed);
    return TextSummary(before, build, after);
}

// ---- module definitions ---------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// Lines of `a` that `b` lacks, counting repeats.
std::vector<std::string> Missing(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::multiset<std::string> rest(b.begin(), b.end());
    std::vector<std::string> missing;
    for (const std::string& line : a) {
        auto at = rest.find(line);
        if (at == rest.end())
            missing.push_back(line);
        else
            rest.erase(at);
    }
    return missing;
}

bool Carried(const std::string& line) {
    return strncasecmp(line.c_str(), "Module name:", 12) == 0 || strncasecmp(line.c_str(), "Dynamic Btrieve files:", 22) == 0;
}

std::vector<std::string> MergeDefinitions(const std::string& installed, const std::string& shipped,
                                          const std::string& output) {
    std::string before = ReadWhole(installed);
    std::string build = ReadWhole(shipped);
    // updmdf deletes both of its inputs: it gets copies.
    Temporary oldCopy(output), newCopy(output), out(output);
    WriteWhole(oldCopy.path(), before);
    WriteWhole(newCopy.path(), build);
    std::string message;
    if (flow::updmdf(oldCopy.path(), newCopy.path(), out.path(), &message) != 0) {
        throw FatalText{"cannot merge " + installed + " with " + shipped + ": " + message};
    }
    std::vector<std::string> was = Lines(before), shippedLines = Lines(build), now = Lines(ReadWhole(out.path()));
    out.renameTo(output, installed);

    std::vector<std::string> kept, added, gone;
    for (const std::string& line : Missing(now, was)) added.push_back(line);
    for (const std::string& line : Missing(was, now)) gone.push_back(line);
    for (const std::string& line : Missing(now, shippedLines)) {
        if (Carried(line)) kept.push_back(line);
    }
    std::vector<std::string> lines;
    auto each = [&](const char* label, const std::vector<std::string>& which) {
        for (size_t i = 0; i < which.size() && i < kShown; ++i) lines.push_back(std::string(label) + which[i]);
        if (which.size() > kShown) lines.push_back(std::string(label) + "and " + std::to_string(which.size() - kShown) + " more lines");
    };
    each("new from the build: ", added);
    each("no longer in the build, dropped: ", gone);
    each("the board's own kept: ", kept);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Usage();
    std::string kind = argv[1], installed = argv[2], shipped = argv[3], output = argv[4];
    if (kind != "msg" && kind != "mdf") return Usage();
    try {
        CheckDistinct(output, installed, shipped);
        std::vector<std::string> lines =
            kind == "msg" ? MergeText(installed, shipped, output) : MergeDefinitions(installed, shipped, output);
        for (const std::string& line : lines) std::cout << line << '\n';
        std::cout.flush();
        return std::cout ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tsmerge: " << e.what() << '\n';
        return 1;
    }
}
