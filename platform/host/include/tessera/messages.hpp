// The host's message service: the board's languages, the compile of stale
// text blocks at start-up, the open message files behind the
// HostOpenMessageFile family of host/host.h, and the host's own texts
// (TSSPRIME.MCV).
//
// Texts come in the current caller's language (HostCurrentUser->language, an
// index into the board's table; language 0 when there is no caller), with
// the fallback chain of the compiled-file reader.  Pointers returned by the
// text operations belong to the host and stay valid for the next 8 text
// calls.  Any error (a missing file, a number out of range, an option that
// does not fit its bounds) is a fatal stop with the reader's text.
#pragma once

#include <base/status.hpp>
#include <host/host.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tidings {
class LanguageTable;
}

namespace tessera::messages {

// Compiles every .MSG of `hostDir` whose .MCV is missing or older.  Fails
// ("NAME.MSG(LINE): ...") when one does not compile, with Corruption when a
// compiled file stays damaged; the files compiled before it stay.
base::Status CompileStale(const std::filesystem::path& hostDir);
// The board's languages from VAVIVA.CFG (a single English/ANSI without one);
// a bad configuration is a fatal stop.
void LoadLanguages(const std::filesystem::path& hostDir);
const tidings::LanguageTable& Languages();
// Index of a language by name or unique abbreviation; 0 for an empty name
// (the board's default), -1 when no language or more than one fits.
int LanguageIndex(std::string_view name);
// The language a caller of that account language reads: its index, or the
// board's default when it names none of the board's languages.
int CallerLanguage(std::string_view name);
// Closes every open message file, TSSPRIME.MCV included.
void CloseAll();

// The whole start-up: languages, stale compiles, then TSSPRIME.MCV opened
// for the host's own texts.  Fails when the languages cannot be read, a text
// block does not compile or the host's texts are missing (NotFound) or short
// (Corruption); the host must not start then.
base::Status StartUp(const std::filesystem::path& hostDir);

// The host's own texts, whatever message file is selected.
const char* PrimeText(int number);
int PrimeNumeric(int number, int minimum, int maximum);
int PrimeYesNo(int number);
// Formats a host text at the output pointer.
void PrintPrime(int number, ...);
HostMessageFile* PrimeFile();

}  // namespace tessera::messages

// Numbers of the texts and settings in TSSPRIME.MSG, generated from the
// file (namespace tessera::prime).  1 to 38 are the numbers of
// tessera::TermTextNumber.
#include <tssprime_msg.hpp>
