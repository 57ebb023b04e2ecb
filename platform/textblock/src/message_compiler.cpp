/*
 * Compiles a text-block source into a message file and produces the matching C++ header. Compile
 * runs CompileChecked under Guard, so a check that fails anywhere in the walk comes back as a
 * Status. The walk takes one option at a time from the parser, has ParseKind read its trailing
 * information and CheckValue test its texts, and only then hands the versions to the writer, which
 * is committed after the whole source has passed. The Summary gathered on the way is what
 * HeaderText prints. IsStale and the stamp set after a commit share EvenSecond and must go on
 * agreeing on it.
 */
#include <textblock/message_compiler.hpp>

#include <textblock/msg_source.hpp>
#include <textblock/mcv.hpp>

#include "failure.hpp"

#include <dos/letter_case.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

namespace tidings::compiler {
using namespace textblock_detail;
namespace {

namespace fs = std::filesystem;

using dos::Upper;

bool SameText(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

// Splits off the next blank-separated word.
std::string_view NextWord(std::string_view& rest) {
    size_t start = rest.find_first_not_of(" \t");
    // Nothing but blanks left gives an empty word, which ParseInteger refuses; that is how a
    // missing bound or maximum becomes an error in ParseKind.
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    size_t end = rest.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view word = rest.substr(start, end - start);
    rest = rest.substr(end);
    return word;
}

// Lets a unique_ptr close its stream also when a failed check throws past it; the pointer does not
// call it for null.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// The result is a view into the caller's characters and lives no longer than they do. Line ends
// are stripped as well as blanks.
std::string_view Trim(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// On false, value keeps what it held before. The 20 characters allowed after trimming count the
// sign and leading zeros too.
bool ParseInteger(std::string_view text, long& value) {
    text = Trim(text);
    if (text.empty() || text.size() > 20) return false;
    size_t at = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // A sign alone is not a number.
    if (at == text.size()) return false;
    for (size_t i = at; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    // strtol needs a terminating NUL, which a view does not promise. errno is cleared first
    // because strtol sets it on overflow but does not reset it on success; the digit check above
    // makes its end pointer unnecessary.
    std::string copy(text);
    errno = 0;
    long v = std::strtol(copy.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    value = v;
    return true;
}

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Text: return "text";
    case Kind::String: return "string";
    case Kind::Numeric: return "number";
    case Kind::Long: return "long number";
    case Kind::YesNo: return "yes/no";
    case Kind::Choice: return "choice";
    }
    return "?";
}

base::Result<OptionKind> ParseKind(std::string_view trailing) {
    std::string error;
    OptionKind k;
    std::string_view rest = trailing;
    std::string kind = Upper(NextWord(rest));
    // Takes the next two words of rest as the bounds and leaves rest at the description. For N, "1
    // 10 Age" gives 1 and 10, while "10 1" or "1 40000" fails with the text kept in error.
    auto bounds = [&](long low, long high) {
        long a = 0, b = 0;
        std::string_view first = NextWord(rest), second = NextWord(rest);
        if (!ParseInteger(first, a) || !ParseInteger(second, b) || a < low || b > high || a > b) {
            error = Format("kind %s needs two bounds from %ld to %ld, the first not above the second", kind.c_str(),
                           low, high);
            return false;
        }
        k.minimum = a;
        k.maximum = b;
        return true;
    };
    if (kind.empty() || kind == "T") {
        k.kind = Kind::Text;
    } else if (kind == "S") {
        k.kind = Kind::String;
        long max = 0;
        if (!ParseInteger(NextWord(rest), max) || max < 1 || max > static_cast<long>(mcv::kMaxText)) {
            error = Format("kind S needs a maximum length from 1 to %zu", mcv::kMaxText);
            return base::Status::InvalidArgument(error);
        }
        k.maxLength = static_cast<size_t>(max);
    } else if (kind == "N") {
        k.kind = Kind::Numeric;
        if (!bounds(-32768, 32767)) return base::Status::InvalidArgument(error);
    } else if (kind == "L") {
        k.kind = Kind::Long;
        // The lower bound is written as a subtraction because 2147483648 does not fit a 32-bit
        // long.
        if (!bounds(-2147483647L - 1, 2147483647L)) return base::Status::InvalidArgument(error);
    } else if (kind == "B") {
        k.kind = Kind::YesNo;
    } else if (kind == "E") {
        k.kind = Kind::Choice;
        // The list is a single word, so a blank ends it: "E red,green Colour" has two choices, but
        // "E red, green" has only red, and "green" becomes the description.
        std::string_view list = NextWord(rest);
        size_t at = 0;
        while (at <= list.size()) {
            size_t end = list.find(',', at);
            if (end == std::string_view::npos) end = list.size();
            // Empty entries are dropped: "a,,b" gives a and b.
            if (end > at) k.words.emplace_back(list.substr(at, end - at));
            at = end + 1;
        }
        if (k.words.empty()) {
            error = "kind E needs its words, separated by commas";
            return base::Status::InvalidArgument(error);
        }
    } else {
        error = "unknown kind \"" + kind + "\" (T, S, N, L, B or E)";
        return base::Status::InvalidArgument(error);
    }
    k.description = std::string(Trim(rest));
    return k;
}

// Kind::Text accepts anything. The other kinds work on the trimmed text, except String, which
// counts blanks towards its limit. Messages quote at most 40 characters, by precision, because the
// view need not end in a NUL.
std::string CheckValue(const OptionKind& kind, std::string_view text) {
    long value = 0;
    switch (kind.kind) {
    case Kind::Text:
        return {};
    case Kind::String:
        if (text.size() > kind.maxLength)
            return Format("is %zu characters long, more than %zu", text.size(), kind.maxLength);
        return {};
    case Kind::Numeric:
    case Kind::Long:
        if (!ParseInteger(text, value) || value < kind.minimum || value > kind.maximum)
            return Format("\"%.*s\" is not a number from %ld to %ld", static_cast<int>(std::min<size_t>(text.size(), 40)),
                          text.data(), kind.minimum, kind.maximum);
        return {};
    case Kind::YesNo:
        if (!SameText(Trim(text), "YES") && !SameText(Trim(text), "NO"))
            return Format("\"%.*s\" is neither YES nor NO", static_cast<int>(std::min<size_t>(text.size(), 40)),
                          text.data());
        return {};
    case Kind::Choice:
        for (auto& w : kind.words)
            if (SameText(Trim(text), w)) return {};
        {
            std::string list;
            for (auto& w : kind.words) list += (list.empty() ? "" : ", ") + w;
            return Format("\"%.*s\" is not one of %s", static_cast<int>(std::min<size_t>(text.size(), 40)),
                          text.data(), list.c_str());
        }
    }
    return {};
}

fs::file_time_type EvenSecond(fs::file_time_type time) {
    using namespace std::chrono;
    // Fractions go down first, then odd seconds: 7.9 becomes 7 and then 6. The test is != 0
    // because an odd count before the epoch leaves -1; -3 becomes -4.
    auto sys = floor<seconds>(file_clock::to_sys(time));
    long long count = sys.time_since_epoch().count();
    if (count % 2 != 0) sys -= seconds(1);
    return file_clock::from_sys(sys);
}

bool IsStale(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    auto built = fs::last_write_time(target, ec);
    // A missing target counts as stale, and so does a source whose time cannot be read.
    if (ec) return true;
    auto written = fs::last_write_time(source, ec);
    if (ec) return true;
    // The source is rounded as the target's stamp was: a source of second 7 gives a target of
    // second 6, which would look old for ever if compared with 7.
    return built < EvenSecond(written);
}

namespace {

// Writer errors are the writer's own texts; the file is named in them.
void Check(const base::Status& status) {
    // Throws a Failure, so it may only be called beneath a Guard.
    if (!status.ok()) Fail(status);
}

}  // namespace

// Failed checks leave by exception, so this must run inside Guard. The writer is a local:
// unwinding destroys it uncommitted.
static Summary CompileChecked(const fs::path& source, const std::optional<fs::path>& target) {
    const std::string label = source.filename().string();
    std::unique_ptr<std::FILE, FileCloser> main(std::fopen(source.c_str(), "rb"));
    // A second stream on the same file lets ReadOption load the versions without disturbing the
    // parser's main stream.
    std::unique_ptr<std::FILE, FileCloser> second(main ? std::fopen(source.c_str(), "rb") : nullptr);
    if (!main || !second) Missing(Format("CANNOT FIND \"%s\"", source.c_str()));

    msgsrc::Parser parser;
    // One character more than a text may have, so that a longer one is seen.
    parser.prepare(mcv::kMaxText + 2);
    parser.setFile(main.get());

    Summary summary;
    std::unique_ptr<mcv::Writer> writer;
    // Holds upper-cased names, so two that differ only in case count as duplicates.
    std::set<std::string> seen;
    size_t limit = static_cast<size_t>(mcv::kMaxTableEntries);
    // Runs once, at the first option, when the languages are known; the writer needs them from the
    // start. The limit mirrors the reader's table size: 3 languages leave room for 32767 / 3 =
    // 10922 messages.
    auto begin = [&](std::vector<std::string> languages) {
        summary.languages = std::move(languages);
        if (summary.languages.size() > 1) limit = static_cast<size_t>(mcv::kMaxTableEntries) / summary.languages.size();
        if (target) {
            writer = std::make_unique<mcv::Writer>(*target, summary.languages);
            Check(writer->status());
        }
    };

    msgsrc::Option option;
    bool first = true;
    while (msgsrc::ReadOption(parser, second.get(), option)) {
        // Does not return: Invalid throws, so the code after a failed check may rely on the
        // condition it tested.
        auto bad = [&](const std::string& what) {
            Invalid(Format("%s(%ld): option %s: %s", label.c_str(), option.line, option.name.c_str(), what.c_str()));
        };
        const bool isLanguage = SameText(option.name, "LANGUAGE");
        if (first) {
            first = false;
            if (isLanguage) {
                std::vector<std::string> names;
                for (size_t i = 0; i < option.versions.size(); ++i) {
                    if (!option.versions[i]) bad(Format("language name #%zu omitted", i));
                    const std::string& name = *option.versions[i];
                    if (name.empty() || name.size() > mcv::kMaxLanguageName)
                        bad(Format("language name \"%s\" must have 1 to %zu characters", name.c_str(),
                                   mcv::kMaxLanguageName));
                    for (auto& other : names)
                        if (SameText(other, name)) bad("language \"" + name + "\" is named twice");
                    names.push_back(name);
                }
                begin(std::move(names));
                // LANGUAGE is not added to the options, so the message after it still gets number
                // 0.
                continue;
            }
            begin({"English/ANSI"});
        } else if (isLanguage) {
            bad("LANGUAGE{} must be the very first option");
        }
        if (option.name.empty()) bad("an option needs a name before its \"{\"");
        if (!seen.insert(Upper(option.name)).second) bad("the name is used by an earlier option");
        // The + 1 counts the option at hand, which is not in the list yet.
        if (summary.options.size() + 1 > limit)
            bad(Format("too many messages: at most %zu with %zu languages", limit, summary.languages.size()));
        // The parser cuts at 32767 characters, one above the limit. A text of exactly 32767 is
        // therefore whole and caught by its size below; a longer one is caught here by the cut
        // flag.
        if (option.cut) bad(Format("a text is longer than %zu characters", mcv::kMaxText));
        for (auto& v : option.versions)
            if (v && v->size() > mcv::kMaxText) bad(Format("a text is longer than %zu characters", mcv::kMaxText));
        // Fewer versions than languages are allowed, the rest being omitted. More must be refused
        // before the loop below, which uses the version's index to look up the language name.
        if (option.versions.size() > summary.languages.size())
            bad(Format("%zu versions, but the file has %zu languages", option.versions.size(), summary.languages.size()));

        auto kind = ParseKind(option.trailing);
        // ParseKind knows neither file nor option, so its text is wrapped to name both.
        if (!kind) bad(kind.status().message());
        for (size_t i = 0; i < option.versions.size(); ++i) {
            if (!option.versions[i]) continue;
            std::string wrong = CheckValue(*kind, *option.versions[i]);
            if (!wrong.empty())
                bad(Format("%s (%s) %s", KindName(kind->kind), summary.languages[i].c_str(), wrong.c_str()));
        }

        CompiledOption compiled;
        compiled.name = option.name;
        // The number is the count before this option is added. It matches the writer's own
        // numbering because each option that gets here is handed to addMessage exactly once, in
        // the same order.
        compiled.number = static_cast<int>(summary.options.size());
        compiled.line = option.line;
        compiled.kind = std::move(*kind);
        summary.options.push_back(std::move(compiled));
        if (writer) Check(writer->addMessage(option.versions));
    }
    // ReadOption returns false for the end of the file and for an error alike, so the parser has
    // to be asked which it was. The error keeps its code and gains the file name and line.
    if (!parser.ok())
        Fail(base::Status(parser.status().code(),
                         Format("%s(%ld): %s", label.c_str(), parser.line(), parser.status().message().c_str())));
    // A text block without one option is an emptied or cut file, never one
    // to compile over texts that work: name where it ends.
    if (summary.options.empty()) {
        long lines = 1;
        std::rewind(main.get());
        for (int c; (c = std::fgetc(main.get())) != EOF;)
            if (c == '\n') ++lines;
        Invalid(Format("%s(%ld): the text block holds no option (is it emptied or cut?)", label.c_str(), lines));
    }

    if (writer) {
        Check(writer->commit());
        // The stamp has to follow the commit, which puts the new file in place. Failing to read or
        // set the time is ignored: the messages are compiled, and only a later IsStale would see a
        // different time.
        std::error_code ec;
        auto stamp = fs::last_write_time(source, ec);
        if (!ec) fs::last_write_time(*target, EvenSecond(stamp), ec);
    }
    return summary;
}

base::Result<Summary> Compile(const fs::path& source, const std::optional<fs::path>& target) {
    Summary summary;
    base::Status status = Guard([&] { summary = CompileChecked(source, target); });
    if (!status.ok()) return status;
    return summary;
}

std::string HeaderText(const Summary& summary, std::string_view space, std::string_view sourceName) {
    std::string out;
    out += "// Message and option numbers of " + std::string(sourceName) +
           ", generated by zovada --header; edit the text block, not this file.\n";
    out += "#pragma once\n\nnamespace " + std::string(space) + " {\n\n";
    for (auto& o : summary.options) {
        std::string name = Upper(o.name);
        // A C++ name cannot begin with a digit, so an option 2FAST becomes MSG_2FAST.
        if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) name = "MSG_" + name;
        std::string line = "inline constexpr int " + name + " = " + std::to_string(o.number) + ";";
        std::string note = KindName(o.kind.kind);
        if (o.kind.kind == Kind::Numeric || o.kind.kind == Kind::Long)
            note += " " + std::to_string(o.kind.minimum) + ".." + std::to_string(o.kind.maximum);
        else if (o.kind.kind == Kind::String)
            note += " of at most " + std::to_string(o.kind.maxLength);
        else if (o.kind.kind == Kind::Choice) {
            note += ":";
            for (auto& w : o.kind.words) note += " " + w;
        }
        // Pads to 44 characters so that the notes line up; a longer line is not cut and its note
        // simply starts further right.
        if (line.size() < 44) line.append(44 - line.size(), ' ');
        out += line + "  // " + note + "\n";
    }
    // Numbers run from 0, so this count is one above the highest of them.
    out += "\ninline constexpr int kMessageCount = " + std::to_string(summary.options.size()) + ";\n";
    out += "\n}  // namespace " + std::string(space) + "\n";
    return out;
}

}  // namespace tidings::compiler
