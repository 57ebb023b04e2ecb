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

#include <host/host.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tidings {
class LanguageTable;
}

namespace tessera::messages {

// Compiles every .MSG of `hostDir` whose .MCV is missing or older.  False
// with `error` ("NAME.MSG(LINE): ...") when one does not compile; the files
// compiled before it stay.
bool CompileStale(const std::filesystem::path& hostDir, std::string& error);
// The board's languages from VAVIVA.CFG (a single English/ANSI without one);
// a bad configuration is a fatal stop.
void LoadLanguages(const std::filesystem::path& hostDir);
const tidings::LanguageTable& Languages();
// Index of a language by name or unique abbreviation; 0 for an empty name
// (the board's default), -1 when no language or more than one fits.
int LanguageIndex(std::string_view name);
// Closes every open message file, TSSPRIME.MCV included.
void CloseAll();

// The whole start-up: languages, stale compiles, then TSSPRIME.MCV opened
// for the host's own texts.  False with `error` when a text block does not
// compile or the host's texts are missing; the host must not start then.
bool StartUp(const std::filesystem::path& hostDir, std::string& error);

// The host's own texts, whatever message file is selected.
const char* PrimeText(int number);
int PrimeNumeric(int number, int minimum, int maximum);
int PrimeYesNo(int number);
// Formats a host text at the output pointer.
void PrintPrime(int number, ...);
HostMessageFile* PrimeFile();

}  // namespace tessera::messages

// Numbers of the texts and settings in TSSPRIME.MSG (file order; checked
// against the file by the host's tests).  1 to 38 are the numbers of
// tessera::TermTextNumber.
namespace tessera::prime {
enum : int {
    BOARD = 0,     // S the board's name
    GREETING = 1,
    USERID = 2,
    PASSWORD = 3,
    BADLOGON = 4,
    TOOMANY = 5,
    ADDRLOCK = 6,
    BRDFULL = 7,
    LOGINTO = 8,
    SIGNHINT = 9,
    NEWID = 10,
    NEWIDBAD = 11,
    NEWPW = 12,
    NEWPW2 = 13,
    PWDIFF = 14,
    PWBAD = 15,
    ACCTMADE = 16,
    WELCOME = 17,
    MENUHEAD = 18,
    MENUMOD = 19,
    MENUFOOT = 20,
    MENUPRMT = 21,
    BADCHOIC = 22,
    WHOHEAD = 23,
    WHOLINE = 24,
    PAGEWHOM = 25,
    PAGETEXT = 26,
    PAGENOT = 27,
    PAGESELF = 28,
    PAGESENT = 29,
    PAGEFROM = 30,
    GOODBYE = 31,
    IDLEWARN = 32,
    IDLEOFF = 33,
    SHUTDOWN = 34,
    WHEREMNU = 35,
    WHERELON = 36,
    WHERELOF = 37,
    SIGNCLOS = 38,
    EDHEAD = 39,
    EDLINE = 40,
    EDSAVED = 41,
    EDABORT = 42,
    EDFULL = 43,
    XFERPROT = 44,
    XFERSTRT = 45,
    XFEROK = 46,
    XFERFAIL = 47,
    XFERCANC = 48,
    MBOXHEAD = 49,
    MBOXLINE = 50,
    MBOXNONE = 51,
    MBOXPRMT = 52,
    MBOXMSG = 53,
    MBOXDEL = 54,
    NEWMAIL = 55,
    MAXTRIES = 56,  // N 1..10
    IDLEMIN = 57,   // N 1..240
    IDLEGRC = 58,   // N 1..60
    PAGING = 59,    // B
    PROTOCOL = 60,  // E ZMODEM, XMODEM
    EDHELP = 61,
    EDNOLINE = 62,
    EDEMPTY = 63,
    EDDELETE = 64,
    EDCLEAR = 65,
    XFERPRMT = 66,
    XFERBRD = 67,
    XFERNOFL = 68,
    XFERBIN = 69,
    MBOXATT = 70,
    MBOXNOAT = 71,
    ONLINE = 72,
    kCount = 73
};
}  // namespace tessera::prime
