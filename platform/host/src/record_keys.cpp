// Key descriptions of record files: their text form, the key lines of the
// module definition files and the registry the first open creates from.
#include <tessera/records.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace tessera::records {
namespace {

// Upper case, backslashes: the form file names are matched in.
std::string NormalName(std::string_view name) {
    // Each byte is changed in place, so the name keeps its length: "data/users.dat" becomes
    // "DATA\USERS.DAT". Labels, type names and flags go through here too, which is what makes them
    // case-blind in definition files.
    std::string out(name);
    for (char& c : out) {
        if (c == '/') c = '\\';
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char above 127 can be.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Expects a name already put through NormalName, since a forward slash is not seen as a separator
// here. The colon counts as one, so "C:USERS.DAT" gives "USERS.DAT".
std::string BaseName(const std::string& normal) {
    size_t cut = normal.find_last_of("\\:");
    return cut == std::string::npos ? normal : normal.substr(cut + 1);
}

// A function-local static is built on the first call, so definitions can be registered even while
// other globals are still being initialised. Keys are NormalName forms; a lookup with a raw name
// would miss.
std::map<std::string, FileDefinition>& Registry() {
    static std::map<std::string, FileDefinition> registry;
    return registry;
}

struct TypeName {
    KeyType type;
    const char* name;
};
// Read both ways: ParseSegment goes from name to type, NameOf from type to name. Names must be
// upper case, as the input is upper-cased before the comparison. The shared store's catalogue
// keeps these spellings, so renaming one makes descriptions already stored there unreadable to
// ParseKeys. A new type of fixed width also needs a case in Validate.
constexpr TypeName kTypes[] = {
    {KeyType::Int16, "INT16"},   {KeyType::UInt16, "UINT16"},
    {KeyType::Int32, "INT32"},   {KeyType::UInt32, "UINT32"},
    {KeyType::Text, "TEXT"},     {KeyType::TextNoCase, "TEXT-NOCASE"},
    {KeyType::Bytes, "BYTES"},
};

const char* NameOf(KeyType type) {
    for (auto& t : kTypes)
        if (t.type == type) return t.name;
    return "?";
}

// Carriage returns count as blanks, so lines ending in CR LF give the same words as lines ending
// in LF. A blank line gives an empty list.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// The whole word must be consumed: "12x" fails the end check, "-1" fails because from_chars takes
// no minus sign for an unsigned, and a value too large for the type comes back as an error.
bool Number(const std::string& word, unsigned& out) {
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && end == word.data() + word.size();
}

// One segment line: <key> <type> <offset> <length> [UNIQUE|DUPLICATES].
// On success `key` is the key number and `segment`, `unique` its parts.
std::string ParseSegment(const std::vector<std::string>& w, size_t first, unsigned& key,
                         KeySegment& segment, bool& unique) {
    // `first` must not exceed w.size(), or this unsigned subtraction wraps. LoadDefinitions passes
    // 1 after making sure a file name is there; ParseKeys passes 0.
    size_t n = w.size() - first;
    if (n < 4 || n > 5) return "expected <key> <type> <offset> <length> [UNIQUE|DUPLICATES]";
    // The limit of 255 also bounds the resize in AddSegment to 256 keys.
    if (!Number(w[first], key) || key > 255) return "bad key number \"" + w[first] + "\"";
    std::string type = NormalName(w[first + 1]);
    bool known = false;
    for (auto& t : kTypes)
        if (type == t.name) {
            segment.type = t.type;
            known = true;
        }
    if (!known) return "unknown key type \"" + w[first + 1] + "\"";
    if (!Number(w[first + 2], segment.offset) || segment.offset > 65535)
        return "bad offset \"" + w[first + 2] + "\"";
    // Only the syntax is checked here; the range depends on the type and is left to Validate.
    if (!Number(w[first + 3], segment.length)) return "bad length \"" + w[first + 3] + "\"";
    // Without a fifth word the key allows duplicates.
    unique = false;
    if (n == 5) {
        std::string flag = NormalName(w[first + 4]);
        if (flag == "UNIQUE") unique = true;
        else if (flag != "DUPLICATES") return "expected UNIQUE or DUPLICATES, not \"" + w[first + 4] + "\"";
    }
    return {};
}

// Adds a segment to a description being built; segments of a key arrive in order.
std::string AddSegment(FileDefinition& definition, unsigned key, const KeySegment& segment, bool unique) {
    // Keys may arrive in any order. If key 2 comes before key 1, the resize leaves key 1 without
    // segments until its own line fills it, or until Validate reports it.
    if (key >= definition.keys.size()) definition.keys.resize(key + 1);
    Key& k = definition.keys[key];
    // The first segment sets the key's uniqueness and later ones must repeat it. A segment line
    // that leaves out the flag counts as DUPLICATES, so it clashes with an earlier UNIQUE.
    if (!k.segments.empty() && k.unique != unique)
        return "segments of key " + std::to_string(key) + " disagree on UNIQUE";
    k.unique = unique;
    k.segments.push_back(segment);
    return {};
}

// Returns the first fault found, or an empty string. It must run on the finished description,
// because a gap in the key numbers can't be told from a key still to come.
std::string Validate(const FileDefinition& definition) {
    if (definition.keys.empty()) return "no keys";
    for (size_t k = 0; k < definition.keys.size(); ++k) {
        const Key& key = definition.keys[k];
        if (key.segments.empty()) return "key " + std::to_string(k) + " is missing (keys are numbered from 0 without gaps)";
        for (const KeySegment& s : key.segments) {
            // Zero means the type has no fixed width, and then only the 1 to 255 range applies. An
            // INT32 of length 2 is refused for its width first.
            unsigned want = 0;
            switch (s.type) {
            case KeyType::Int16:
            case KeyType::UInt16: want = 2; break;
            case KeyType::Int32:
            case KeyType::UInt32: want = 4; break;
            default: break;
            }
            if (want && s.length != want)
                return "key " + std::to_string(k) + ": " + NameOf(s.type) + " needs length " + std::to_string(want);
            if (s.length < 1 || s.length > 255)
                return "key " + std::to_string(k) + ": length " + std::to_string(s.length) + " is not 1 to 255";
        }
    }
    return {};
}

}  // namespace

// A definition already held under the same name is replaced; a refused one leaves the registry as
// it was.
base::Status DefineFile(std::string_view fileName, FileDefinition definition) {
    std::string name = NormalName(fileName);
    if (name.empty()) return base::Status::InvalidArgument("record file definition without a file name");
    std::string fault = Validate(definition);
    if (!fault.empty()) return base::Status::InvalidArgument("record file " + name + ": " + fault);
    Registry()[name] = std::move(definition);
    return base::Status::Ok();
}

base::Status LoadDefinitions(const std::filesystem::path& mdf) {
    // Binary mode leaves carriage returns in the lines; Words drops them.
    std::ifstream in(mdf, std::ios::binary);
    if (!in) return base::Status::IOError("cannot read module definition " + mdf.string());
    static constexpr std::string_view kLabel = "RECORD KEY:";
    static constexpr std::string_view kFileLabel = "RECORD FILE:";
    // Everything is gathered here first and moved to the registry only once the whole file has
    // passed, so a fault on the last line registers nothing.
    std::map<std::string, FileDefinition> found;
    // Flag lines may stand before the key lines of their file, so they are matched up after the
    // loop. The line number is kept for the message given then.
    std::map<std::string, int> appendOnly, deferredSync;  // file, and the line that said so
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        size_t start = line.find_first_not_of(" \t");
        // kLabel is the shorter label, so this test drops no line that could hold either one. The
        // substr calls below stop at the line's end, and a line too short for kFileLabel just
        // compares unequal.
        if (start == std::string::npos || line.size() - start < kLabel.size()) continue;
        auto where = [&] { return mdf.string() + " line " + std::to_string(number) + ": "; };
        if (NormalName(std::string_view(line).substr(start, kFileLabel.size())) == kFileLabel) {
            auto words = Words(std::string_view(line).substr(start + kFileLabel.size()));
            std::string flag = words.size() == 2 ? NormalName(words[1]) : "";
            // Each line takes one flag; a file that needs both has two lines.
            if (flag != "APPEND-ONLY" && flag != "DEFERRED-SYNC")
                return base::Status::InvalidArgument(where() +
                                                     "expected Record file: <file> APPEND-ONLY or DEFERRED-SYNC");
            (flag == "APPEND-ONLY" ? appendOnly : deferredSync)[NormalName(words[0])] = number;
            continue;
        }
        if (NormalName(std::string_view(line).substr(start, kLabel.size())) != kLabel) continue;
        auto words = Words(std::string_view(line).substr(start + kLabel.size()));
        if (words.empty()) return base::Status::InvalidArgument(where() + "record key without a file name");
        unsigned key = 0;
        KeySegment segment;
        bool unique = false;
        std::string fault = ParseSegment(words, 1, key, segment, unique);
        std::string file = NormalName(words[0]);
        // A file gets its entry in `found` only through a segment that parsed, so the count check
        // below means that it has key lines.
        if (fault.empty()) fault = AddSegment(found[file], key, segment, unique);
        if (!fault.empty()) return base::Status::InvalidArgument(where() + fault);
    }
    for (auto* flagged : {&appendOnly, &deferredSync})
        for (auto& [file, line] : *flagged) {
            if (!found.count(file))
                return base::Status::InvalidArgument(mdf.string() + " line " + std::to_string(line) +
                                                     ": record file " + file + " has no Record key: lines");
            (flagged == &appendOnly ? found[file].appendOnly : found[file].deferredSync) = true;
        }
    for (auto& [file, definition] : found) {
        std::string fault = Validate(definition);
        if (!fault.empty()) return base::Status::InvalidArgument(mdf.string() + ": record file " + file + ": " + fault);
    }
    // Replaces definitions file by file; names this module file doesn't mention stay registered.
    for (auto& [file, definition] : found) Registry()[file] = std::move(definition);
    return base::Status::Ok();
}

// The pointer leads into the registry. Adding other files leaves it valid, redefining the same
// file changes what it shows, and ForgetDefinitions leaves it dangling.
const FileDefinition* FindDefinition(std::string_view fileName) {
    auto& registry = Registry();
    std::string name = NormalName(fileName);
    // The full name wins over a bare one. Opening "DATA\USERS.DAT" falls back to a definition of
    // "USERS.DAT", but never to one of "MAIL\USERS.DAT".
    if (auto it = registry.find(name); it != registry.end()) return &it->second;
    // A definition naming a bare file matches it in whatever folder it is opened.
    if (auto it = registry.find(BaseName(name)); it != registry.end() &&
        it->first.find('\\') == std::string::npos)
        return &it->second;
    return nullptr;
}

void ForgetDefinitions() { Registry().clear(); }

// Gives one line per segment, such as "0 INT32 0 4 UNIQUE", in a form ParseKeys reads back. The
// flag is always written out, so definitions with equal keys give equal text; SharedFile::Open
// compares descriptions this way.
std::string FormatKeys(const FileDefinition& definition) {
    std::ostringstream out;
    for (size_t k = 0; k < definition.keys.size(); ++k)
        for (const KeySegment& s : definition.keys[k].segments)
            out << k << ' ' << NameOf(s.type) << ' ' << s.offset << ' ' << s.length << ' '
                << (definition.keys[k].unique ? "UNIQUE" : "DUPLICATES") << '\n';
    if (definition.appendOnly) out << "append-only\n";
    return out.str();
}

base::Status ParseKeys(std::string_view text, FileDefinition& definition) {
    // Built apart from the caller's `definition`, which changes only on success.
    FileDefinition built;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline; `start` then moves past the end and the loop stops.
        if (end == std::string_view::npos) end = text.size();
        auto words = Words(text.substr(start, end - start));
        start = end + 1;
        if (words.empty()) continue;
        if (words.size() == 1 && words[0] == "append-only") {
            built.appendOnly = true;
            continue;
        }
        unsigned key = 0;
        KeySegment segment;
        bool unique = false;
        std::string fault = ParseSegment(words, 0, key, segment, unique);
        if (fault.empty()) fault = AddSegment(built, key, segment, unique);
        if (!fault.empty()) return base::Status::InvalidArgument(fault);
    }
    std::string fault = Validate(built);
    if (!fault.empty()) return base::Status::InvalidArgument(fault);
    definition = std::move(built);
    return base::Status::Ok();
}

// A segment may end exactly at the record's end: offset 10 with length 4 covers bytes 10 to 13,
// which fits a length of 14 but not 13.
base::Status CheckFits(const FileDefinition& definition, unsigned maximumLength) {
    for (size_t k = 0; k < definition.keys.size(); ++k)
        for (const KeySegment& s : definition.keys[k].segments)
            if (s.offset + s.length > maximumLength)
                return base::Status::InvalidArgument("key " + std::to_string(k) + " (bytes " + std::to_string(s.offset) + " to " +
                                       std::to_string(s.offset + s.length - 1) +
                                       ") does not fit the record length " + std::to_string(maximumLength));
    return base::Status::Ok();
}

// The furthest end of any segment, or 0 without keys: segments at 0 for 6 and at 10 for 4 give 14.
unsigned MinimumLength(const FileDefinition& definition) {
    unsigned end = 0;
    for (const Key& k : definition.keys)
        for (const KeySegment& s : k.segments) end = std::max(end, s.offset + s.length);
    return end;
}

}  // namespace tessera::records
