// What VAVIVA.CFG says about terminal callers, accounts and classes.  Lines
// are KEYWORD=value (keywords in any case); ';' starts a comment line.  The
// board does not start on a damaged line or a value that does not parse;
// a keyword no reader knows is logged as a warning.
//
//   TelnetPort=2323          TelnetAddress=0.0.0.0    MaxCallers=64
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
//   Class=NAME, FLAGS, KEY KEY ...     (one line per class; FLAGS is the
//                                       byte at 0x5e, decimal or 0x..)
//   LNG=English/ANSI                   (the language table, in order)
#pragma once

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

struct TerminalSettings {
    int telnetPort = 2323;
    std::string telnetAddress = "0.0.0.0";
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
    std::vector<ClassSetting> classes;
    std::vector<std::string> languages;
};

// Reads the file; a missing file gives the defaults.  Values that cannot be
// used (bad numbers, a class without a name) keep the default and are
// appended to `problems`, one line each naming the line and the value.
TerminalSettings ReadTerminalSettings(const std::filesystem::path& file, std::vector<std::string>* problems);

// The KEYWORD=value lines of a settings file, one at a time: comments and
// lines without '=' are skipped, the keyword comes upper-cased, both sides
// trimmed.  Readers of other parts of VAVIVA.CFG share it, so that every
// reader reports a bad value the same way.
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

// The keywords ReadTerminalSettings takes (and the language table's).
const std::vector<std::string>& TerminalSettingKeys();

// Every line of the file against the keywords of all its readers: a line
// that is not KEYWORD=value, or whose keyword holds other characters than
// letters, digits and '_', is an error (a damaged setting must not quietly
// become a default); a keyword no reader knows is a warning.  Both name the
// line.
void CheckSettingLines(const std::filesystem::path& file, const std::vector<const std::vector<std::string>*>& known,
                       std::vector<std::string>* errors, std::vector<std::string>* warnings);

// A number (decimal or 0x..) from `minimum` to `maximum`, or false.
bool ParseSettingNumber(const std::string& text, long minimum, long maximum, long& out);

// Splits a key list: blanks and commas separate.
std::vector<std::string> SplitKeys(std::string_view text);

}  // namespace tessera
