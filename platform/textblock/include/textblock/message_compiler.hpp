// The message compiler: reads a text-block source (.MSG), checks every
// option's texts against the kind its trailing information declares, and
// writes the compiled file (.MCV).  zovada and the host use it alike.
//
// Numbering: every option except LANGUAGE is a message, numbered in file
// order from 0.  LANGUAGE, when present, must be the first option; its texts
// are the file's language names.  A file without it has the single language
// "English/ANSI".
//
// Option kinds (the first word of the trailing information; the rest of the
// line is a free description).  Letters are taken without regard to case.
//   (nothing)  text
//   T          text
//   S max      string of at most max characters (1..32766)
//   N min max  number, 16-bit, min <= value <= max
//   L min max  long number, 32-bit, min <= value <= max
//   B          yes/no: YES or NO
//   E w1,w2..  choice: one of the listed words
// Blanks around a number, a yes/no word or a choice are ignored.  Every
// version present is checked; an omitted one (",,") falls back when read.
// The first version is always present ("{}" is an empty text).
//
// Errors come back as a Status: "FILE(LINE): option NAME: what is wrong", parser
// errors as "FILE(LINE): " and the parser's text.  Nothing is written then.
#pragma once

#include <base/status.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidings::compiler {

enum class Kind { Text, String, Numeric, Long, YesNo, Choice };

struct OptionKind {
    Kind kind = Kind::Text;
    long minimum = 0;
    long maximum = 0;
    size_t maxLength = 0;
    std::vector<std::string> words;
    std::string description;
};

// The kind declared by a trailing information; InvalidArgument saying what
// is wrong when it declares none that is valid.
base::Result<OptionKind> ParseKind(std::string_view trailing);
// Empty when `text` is a valid value of `kind`, else what is wrong.
std::string CheckValue(const OptionKind& kind, std::string_view text);
// Helpers the host's option readers share with the check.
bool ParseInteger(std::string_view text, long& value);
std::string_view Trim(std::string_view text);
const char* KindName(Kind kind);

struct CompiledOption {
    std::string name;
    int number = 0;
    long line = 0;
    OptionKind kind;
};

struct Summary {
    std::vector<std::string> languages;
    std::vector<CompiledOption> options;
};

// Checks `source`; writes `target` when it is given, with the source's
// modification time (to the even second).  Returns what was compiled.
base::Result<Summary> Compile(const std::filesystem::path& source,
                             const std::optional<std::filesystem::path>& target);

// True when `target` is missing or older than `source` (to the even second).
bool IsStale(const std::filesystem::path& source, const std::filesystem::path& target);
std::filesystem::file_time_type EvenSecond(std::filesystem::file_time_type time);

// A C++ header of named constants for the option numbers, in `space`.
std::string HeaderText(const Summary& summary, std::string_view space, std::string_view sourceName);

}  // namespace tidings::compiler
