// The board's settings: everything VAVIVA.CFG says about ports, callers,
// limits, accounts, classes, the clean-up hour and the language table
// (platform/host/SETTINGS.md lists every key, its default and what a bad
// value does).  Lines are KEYWORD=value (keywords in any case); ';' starts
// a comment line.  The board does not start on a damaged line or a value
// that does not parse; a keyword nobody reads is logged as a warning.
//
//   TelnetPort=2323          TelnetAddress=0.0.0.0    MaxCallers=64
//   ClientPort=2324          ClientAddress=0.0.0.0    ClientUploadIdle=60 (s)
//   SshPort=0 (off)          SshAddress=0.0.0.0       SshLegacy=No
//   MaxPerAddress=4          MaxAtLogin=16            LoginTimeout=60 (s)
//   MaxAtLoginPerAddress=2   (connections of one address at the login prompt;
//                             MaxAtLogin is the room at it for both ports; a
//                             newcomer to a full room takes the place of a
//                             guesser or of the connection silent longest)
//   IdleMinutes=10           IdleWarning=1 (min)      LoginAttempts=3
//   IdleSeconds=, IdleWarningSeconds= (the same in seconds; the later line wins)
//   LoginDelay=2 (s)         AddressFailures=10       AddressLockout=15 (min)
//   SignUp=No                SignUpClass=NORMAL       SignUpKeys=
//   SysopKeys=SYSOP NEWSEDIT CleanupHour=3
//   TransferIdle=60 (s without a byte either way)   TransferMinutes=120
//   TextCodePage=1252        (or 850, 437: the code page of stored texts)
//   Class=NAME, FLAGS, KEY KEY ...     (one line per class; FLAGS is the
//                                       byte at 0x5e, decimal or 0x..)
//   LNG=English/ANSI                   (the language table, in order)
//   RecordStore=postgresql://USER@HOST/DB  (the shared store; none: SQLite files)
//   RecordStorePasswordFile=           HostName= (the host's own)   HostGone=30 (s)
#pragma once

#include <textblock/languages.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessera {

struct ClassSetting {
    std::string name;
    uint8_t flags = 0;
    std::vector<std::string> keys;
};

// SshPort=any: the system picks the port (the log names it).
inline constexpr int kAnySshPort = -1;

struct BoardSettings {
    int telnetPort = 2323;
    std::string telnetAddress = "0.0.0.0";
    int clientPort = 2324;        // client/server callers; 0 takes any free port
    std::string clientAddress = "0.0.0.0";
    int clientUploadIdleSeconds = 60;
    int sshPort = 0;              // SSH callers; 0: none; kAnySshPort: any free port
    std::string sshAddress = "0.0.0.0";
    bool sshLegacy = false;       // older key exchanges, ciphers and an RSA host key too
    int maxCallers = 64;
    int maxPerAddress = 4;
    int maxAtLogin = 16;          // connections not yet logged in, both ports
    int maxAtLoginPerAddress = 2;
    int loginTimeoutSeconds = 60;
    int idleSeconds = 600;        // 0: never
    int idleWarningSeconds = 60;  // the warning comes this long before
    int loginAttempts = 3;        // per connection
    int loginDelaySeconds = 2;    // after each failed attempt
    int addressFailures = 10;     // failed logins from one address ...
    int addressLockoutMinutes = 15;  // ... within this time lock it out as long
    bool signUp = false;
    std::string signUpClass = "NORMAL";
    std::vector<std::string> signUpKeys;
    std::vector<std::string> sysopKeys = {"SYSOP", "NEWSEDIT"};  // NEWSEDIT: Tidings' editor key
    int cleanupHour = 3;
    int transferIdleSeconds = 60;  // a transfer that moves nothing this long is ended
    int transferMinutes = 120;     // no transfer runs longer
    // The one code page of every text the board keeps (topics, articles,
    // mail, user IDs); each door converts to and from it.
    int textCodePage = 1252;
    std::string logFile;           // LogFile=: the log's file (relative: in the host directory); empty: stderr
    // The shared store: empty for the board's own SQLite files beside the
    // host, else a postgresql:// address (never with a password in it; the
    // password comes from recordStorePasswordFile, TESSERA_STORE_PASSWORD or
    // libpq's own password file).
    std::string recordStore;
    std::string recordStorePasswordFile;
    std::string hostName;          // this host's name among the hosts of a shared store; empty: the machine's
    int hostGoneSeconds = 30;      // a host silent this long is gone: its callers are released
    std::vector<ClassSetting> classes;
    std::vector<std::string> languages;            // the LNG= names, in order
    std::vector<tidings::ConfigLine> languageLines;  // NLingo= and LNG...= lines, for the language table
};

// Reads the file; a missing file gives the defaults.  Values that cannot be
// used (bad numbers, a class without a name) keep the default and are
// appended to `problems`, one line each naming the line and the value.
BoardSettings ReadBoardSettings(const std::filesystem::path& file, std::vector<std::string>* problems);

// The KEYWORD=value lines of a settings file, one at a time: comments and
// lines without '=' are skipped, the keyword comes upper-cased, both sides
// trimmed.
class SettingLines {
public:
    SettingLines(const std::filesystem::path& file, std::vector<std::string>* problems);
    ~SettingLines();
    bool Next();
    const std::string& key() const { return key_; }
    const std::string& value() const { return value_; }
    const std::string& written() const { return written_; }  // the keyword as the file spells it
    // Sets `field` when the value is a number (decimal or 0x..) in range,
    // otherwise keeps it and reports.
    void Number(int& field, long minimum, long maximum);
    void Problem(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string key_, value_, written_;
};

// The keywords ReadBoardSettings takes (and the language table's).
const std::vector<std::string>& BoardSettingKeys();

// Every line of the file: one that is not KEYWORD=value, or whose keyword
// holds other characters than letters, digits and '_', is an error (a
// damaged setting must not quietly become a default), and so is a value
// ReadBoardSettings cannot use; a keyword it does not know is a warning.
// Each names the line.
void CheckBoardSettings(const std::filesystem::path& file, std::vector<std::string>* errors,
                        std::vector<std::string>* warnings);

// A number (decimal or 0x..) from `minimum` to `maximum`, or false.
bool ParseSettingNumber(const std::string& text, long minimum, long maximum, long& out);

// Why `address` cannot name the shared store (empty when it can): a
// postgresql:// or postgres:// address, or a libpq "key=value" string,
// holding no password.
std::string SharedStoreProblem(std::string_view address);
// The address with any password in it replaced by "***", for messages.
std::string RedactStoreAddress(std::string_view address);
// Why `name` cannot be a host's name (1 to 63 letters, digits, '-', '_' and '.').
std::string HostNameProblem(std::string_view name);

// Splits a key list: blanks and commas separate.
std::vector<std::string> SplitKeys(std::string_view text);

}  // namespace tessera
