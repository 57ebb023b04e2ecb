/*
 * Reads the board's KEYWORD=value file into a BoardSettings and explains what is wrong with it.
 * SettingLines walks the file and yields one key and value at a time; ReadBoardSettings matches
 * the key and checks the value, and a refused value is reported while the setting normally keeps
 * what it had. CheckBoardSettings does the same reading and then goes through the file again for
 * damaged lines and unknown keys, which the plain reading passes over in silence. The helpers for
 * the shared store's address keep passwords out of the settings and out of the messages.
 */
#include <tessera/board_settings.hpp>

#include <dos/code_page_text.hpp>
#include <tessera/text.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <string_view>

namespace tessera {
namespace {

// The result tells whether the word was understood, not what it meant: "off" sets out to false and
// returns true. The comma operator does the assignment first and then yields true. An unknown word
// leaves out untouched.
bool ParseYesNo(const std::string& text, bool& out) {
    std::string u = Upper(text);
    if (u == "YES" || u == "Y" || u == "ON" || u == "1" || u == "TRUE") return out = true, true;
    if (u == "NO" || u == "N" || u == "OFF" || u == "0" || u == "FALSE") return out = false, true;
    return false;
}

}  // namespace

// std::from_chars takes no 0x prefix, so it is cut off here and the base changed: "0x1F" gives 31.
// The whole text must be used up, so "12a" fails, as do an empty text, a leading plus sign and a
// number too large for long. On failure out keeps its value.
bool ParseSettingNumber(const std::string& text, long minimum, long maximum, long& out) {
    int base = 10;
    std::string_view v = text;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    }
    long value = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value, base);
    if (ec != std::errc() || p != v.data() + v.size() || value < minimum || value > maximum) return false;
    out = value;
    return true;
}

namespace {

// The keys of VAVIVA.CFG that ReadBoardSettings takes, and those of the
// language table (read by the message files).
const std::vector<std::string> kBoardKeys = {
    "TELNETPORT", "TELNETADDRESS", "CLIENTPORT", "CLIENTADDRESS", "CLIENTUPLOADIDLE", "MAXCALLERS", "MAXPERADDRESS", "MAXATLOGIN", "MAXATLOGINPERADDRESS",
    "LOGINTIMEOUT", "IDLEMINUTES", "IDLEWARNING", "IDLESECONDS", "IDLEWARNINGSECONDS", "LOGINATTEMPTS",
    "LOGINDELAY", "ADDRESSFAILURES", "ADDRESSLOCKOUT", "CLEANUPHOUR", "TRANSFERIDLE", "TRANSFERMINUTES", "TEXTCODEPAGE",
    "SIGNUP", "SIGNUPCLASS", "SIGNUPKEYS", "SYSOPKEYS", "CLASS",
    "LOGFILE",
    "NLINGO", "LNG", "LNGDSC", "LNGEXT", "LNGEDT", "LNGYES", "LNGNO",
    // tsweb's, which the host leaves to it.
    "WEBPORT", "WEBADDRESS", "WEBUSER", "WEBPASSWORDFILE", "WEBTHREADS", "WEBMAXCONNECTIONS",
    "WEBMAXPERADDRESS", "WEBREQUESTSECONDS", "WEBREADTIMEOUT", "WEBWRITETIMEOUT", "WEBFEEDENTRIES", "WEBREFRESHSECONDS",
    "SSHPORT", "SSHADDRESS", "SSHLEGACY",
    "RECORDSTORE", "RECORDSTOREPASSWORDFILE", "HOSTNAME", "HOSTGONE",
};

// The casts matter because isalpha and isalnum are undefined for negative values, which a plain
// char can hold for bytes above 127.
bool KeyCharacters(std::string_view key) {
    if (key.empty() || !isalpha(static_cast<unsigned char>(key[0]))) return false;
    for (char c : key)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// A line as a DOS editor may leave it: a byte-order mark before the first,
// end-of-file characters after the last.
std::string CleanLine(std::string line, int number) {
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    while (!line.empty() && (line.back() == '\x1a' || isspace(static_cast<unsigned char>(line.back())))) line.pop_back();
    return TrimSpace(line);
}

}  // namespace

// The keys are in upper case, so a caller has to upper-case a name before looking it up.
const std::vector<std::string>& BoardSettingKeys() { return kBoardKeys; }

// Either list may be null, and that kind of message is then dropped. Bad values and damaged lines
// are errors, an unknown key only a warning.
void CheckBoardSettings(const std::filesystem::path& file, std::vector<std::string>* errors,
                        std::vector<std::string>* warnings) {
    // The reading reports bad values; the loop below looks only at the form of the lines. Messages
    // about values therefore come before those about form, not in line order throughout.
    ReadBoardSettings(file, errors);
    std::ifstream in(file);
    std::string line;
    std::string name = file.filename().string();
    // Counts blank and comment lines too, so the number is the one an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        std::string t = CleanLine(line, number);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        std::string where = name + " line " + std::to_string(number) + ": ";
        size_t eq = t.find('=');
        // The key stays empty without an equals sign, so the test below reports both "PORT 23" and
        // "=23".
        std::string key = eq == std::string::npos ? std::string() : TrimSpace(t.substr(0, eq));
        if (eq == std::string::npos || !KeyCharacters(key)) {
            if (errors) errors->push_back(where + "\"" + t + "\" is not a KEYWORD=value line (a damaged setting?)");
            continue;
        }
        std::string upper = Upper(key);
        bool found = std::find(kBoardKeys.begin(), kBoardKeys.end(), upper) != kBoardKeys.end();
        if (!found && warnings) warnings->push_back(where + "unknown setting " + key + "= is ignored");
    }
}

// The state of one walk through the file. The problems list belongs to the caller, may be null and
// must outlive the walk. The number starts at 0 and is raised before use, so the first line is 1.
struct SettingLines::Impl {
    std::filesystem::path file;
    std::ifstream in;
    std::vector<std::string>* problems;
    int number = 0;
};

// A file that cannot be opened raises no error here: the first Next() returns false, and
// ReadBoardSettings ends up with its defaults.
SettingLines::SettingLines(const std::filesystem::path& file, std::vector<std::string>* problems)
    : impl_(new Impl{file, std::ifstream(file), problems}) {}

// Defined here and not in the class, because Impl is a complete type only from this file on.
SettingLines::~SettingLines() = default;

// Moves to the next line that has an equals sign and overwrites the key and value of the one
// before, so references to them hold new text after each call. Lines without the sign are skipped
// unreported.
bool SettingLines::Next() {
    std::string line;
    while (std::getline(impl_->in, line)) {
        ++impl_->number;
        std::string t = CleanLine(line, impl_->number);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        written_ = TrimSpace(t.substr(0, eq));
        key_ = Upper(written_);
        value_ = TrimSpace(t.substr(eq + 1));
        return true;
    }
    return false;
}

// Both limits are allowed values. The field changes only if the number is good; otherwise the
// message quotes the key as the sysop wrote it.
void SettingLines::Number(int& field, long minimum, long maximum) {
    long n = 0;
    if (ParseSettingNumber(value_, minimum, maximum, n)) field = static_cast<int>(n);
    else Problem(written_ + "=" + value_ + ": the value is not a number from " + std::to_string(minimum) + " to " + std::to_string(maximum));
}

// Puts the file name and the line last read before the text, so it must be called before Next()
// moves on.
void SettingLines::Problem(const std::string& text) {
    if (impl_->problems)
        impl_->problems->push_back(impl_->file.filename().string() + " line " + std::to_string(impl_->number) + ": " + text);
}

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && Upper(std::string(text.substr(0, prefix.size()))) == Upper(std::string(prefix));
}

// Where a postgresql:// address keeps its user information: between the
// scheme and the last '@' of the authority.
struct UserInfo {
    // Both offsets are npos if the address has no user information. The end is the place of the
    // '@' itself, one past the last character.
    size_t begin = std::string_view::npos, end = std::string_view::npos;
};
UserInfo FindUserInfo(std::string_view address) {
    size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return {};
    size_t begin = scheme + 3;
    size_t authorityEnd = address.find_first_of("/?", begin);
    if (authorityEnd == std::string_view::npos) authorityEnd = address.size();
    // Cutting from offset 0 keeps the offsets those of the whole address. The last '@' is taken,
    // so that one inside the password stays part of the user information.
    size_t at = address.substr(0, authorityEnd).rfind('@');
    if (at == std::string_view::npos || at < begin) return {};
    return {begin, at};
}

// The offset of a "password=" query parameter's value, or npos.
size_t FindPasswordParameter(std::string_view address) {
    size_t query = address.find('?');
    while (query != std::string_view::npos) {
        // Tries the text after the '?' and after each '&', so only a whole parameter name matches.
        // The value starts after the separator and the nine characters of "password=": in
        // "db?password=x" the '?' is at 2 and the result is 12.
        if (StartsWithNoCase(address.substr(query + 1), "password=")) return query + 1 + 9;
        query = address.find('&', query + 1);
    }
    return std::string_view::npos;
}

}  // namespace

// Returns the reason to refuse the address, or an empty string if it will do. A user name alone is
// accepted; a colon within the user information means a password.
std::string SharedStoreProblem(std::string_view address) {
    if (!StartsWithNoCase(address, "postgresql://") && !StartsWithNoCase(address, "postgres://"))
        return "the shared store is named by a postgresql:// address (or SQLite for the board's own files)";
    UserInfo user = FindUserInfo(address);
    if ((user.begin != std::string_view::npos &&
         address.substr(user.begin, user.end - user.begin).find(':') != std::string_view::npos) ||
        FindPasswordParameter(address) != std::string_view::npos)
        return "the address holds a password: put it in the file RecordStorePasswordFile= names, or in "
               "TESSERA_STORE_PASSWORD, never in VAVIVA.CFG";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // for control characters.
    for (unsigned char c : address)
        if (c <= ' ' || c >= 0x7f) return "the address holds a blank or a character that is not plain ASCII";
    return {};
}

std::string RedactStoreAddress(std::string_view address) {
    std::string out(address);
    if (size_t p = FindPasswordParameter(out); p != std::string::npos) {
        size_t end = out.find('&', p);
        out.replace(p, (end == std::string::npos ? out.size() : end) - p, "***");
    }
    // Looked up after the replacement above, because that can change the length of the text and
    // the offsets must fit the new one.
    UserInfo user = FindUserInfo(out);
    if (user.begin != std::string::npos) {
        size_t colon = out.find(':', user.begin);
        // A colon past the '@' belongs to the port, not to a password, and is left alone.
        if (colon != std::string::npos && colon < user.end) out.replace(colon + 1, user.end - colon - 1, "***");
    }
    return out;
}

std::string HostNameProblem(std::string_view name) {
    if (name.empty() || name.size() > 63) return "a host's name has 1 to 63 characters";
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return "a host's name holds only letters, digits, '-', '_' and '.'";
    return {};
}

// Blanks, tabs and commas all separate, and runs of them make no empty keys: "A, B,,C" gives A, B
// and C. Case and duplicates are kept.
std::vector<std::string> SplitKeys(std::string_view text) {
    std::vector<std::string> keys;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '\t') {
            if (!current.empty()) keys.push_back(std::move(current));
            // A string that was moved from has an unspecified value, so it is cleared before the
            // next key is gathered.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) keys.push_back(std::move(current));
    return keys;
}

// Starts from the defaults and applies the lines in file order, so for a plain setting the last
// good line wins, while CLASS and the language lines add up. A key that matches no branch is
// passed over without a message.
BoardSettings ReadBoardSettings(const std::filesystem::path& file, std::vector<std::string>* problems) {
    BoardSettings s;
    SettingLines lines(file, problems);
    auto problem = [&](const std::string& text) { lines.Problem(text); };
    long n = 0;
    while (lines.Next()) {
        const std::string& key = lines.key();
        const std::string& value = lines.value();
        auto number_of = [&](int& field, long minimum, long maximum) { lines.Number(field, minimum, maximum); };
        if (key == "TELNETPORT") number_of(s.telnetPort, 0, 65535);
        else if (key == "TELNETADDRESS") s.telnetAddress = value;
        else if (key == "CLIENTPORT") number_of(s.clientPort, 0, 65535);
        else if (key == "CLIENTADDRESS") s.clientAddress = value;
        else if (key == "SSHPORT") {
            // The word is tested first, since the number check would report it as a bad value.
            if (Upper(value) == "ANY") s.sshPort = kAnySshPort;
            else number_of(s.sshPort, 0, 65535);
        } else if (key == "SSHADDRESS") s.sshAddress = value;
        else if (key == "SSHLEGACY") {
            if (!ParseYesNo(value, s.sshLegacy)) problem(lines.written() + "=" + value + ": the value is neither Yes nor No");
        }
        else if (key == "CLIENTUPLOADIDLE") number_of(s.clientUploadIdleSeconds, 1, 3600);
        else if (key == "MAXCALLERS") number_of(s.maxCallers, 1, 65535);
        else if (key == "MAXPERADDRESS") number_of(s.maxPerAddress, 1, 4096);
        else if (key == "MAXATLOGIN") number_of(s.maxAtLogin, 1, 4096);
        else if (key == "MAXATLOGINPERADDRESS") number_of(s.maxAtLoginPerAddress, 1, 4096);
        else if (key == "LOGINTIMEOUT") number_of(s.loginTimeoutSeconds, 1, 3600);
        else if (key == "IDLEMINUTES") {
            // IDLEMINUTES and IDLESECONDS set the same field, held in seconds, so 10 minutes is
            // stored as 600.
            int minutes = s.idleSeconds / 60;
            number_of(minutes, 0, 1440);
            s.idleSeconds = minutes * 60;
        } else if (key == "IDLEWARNING") {
            int minutes = s.idleWarningSeconds / 60;
            number_of(minutes, 0, 60);
            s.idleWarningSeconds = minutes * 60;
        } else if (key == "IDLESECONDS") number_of(s.idleSeconds, 0, 86400);
        else if (key == "IDLEWARNINGSECONDS") number_of(s.idleWarningSeconds, 0, 3600);
        else if (key == "LOGINATTEMPTS") number_of(s.loginAttempts, 1, 20);
        else if (key == "LOGINDELAY") number_of(s.loginDelaySeconds, 0, 60);
        else if (key == "ADDRESSFAILURES") number_of(s.addressFailures, 1, 10000);
        else if (key == "ADDRESSLOCKOUT") number_of(s.addressLockoutMinutes, 1, 1440);
        else if (key == "CLEANUPHOUR") number_of(s.cleanupHour, 0, 23);
        else if (key == "TRANSFERIDLE") number_of(s.transferIdleSeconds, 5, 3600);
        else if (key == "TRANSFERMINUTES") number_of(s.transferMinutes, 1, 1440);
        else if (key == "TEXTCODEPAGE") {
            // Accepts "437", "cp437" and "Windows-1252" alike by dropping the prefix. The number
            // must also be a code page that the text conversion carries.
            std::string page = Upper(value);
            if (page.starts_with("CP")) page.erase(0, 2);
            else if (page.starts_with("WINDOWS-")) page.erase(0, 8);
            if (ParseSettingNumber(page, 1, 65535, n) && dos::TextCodePageCarried(static_cast<int>(n)))
                s.textCodePage = static_cast<int>(n);
            else
                problem(lines.written() + "=" + value + ": the code page is not one of 1252, 850 and 437");
        }
        else if (key == "SIGNUP") {
            if (!ParseYesNo(value, s.signUp)) problem(lines.written() + "=" + value + ": the value is neither Yes nor No");
        } else if (key == "SIGNUPCLASS") s.signUpClass = value;
        else if (key == "SIGNUPKEYS") s.signUpKeys = SplitKeys(value);
        else if (key == "SYSOPKEYS") s.sysopKeys = SplitKeys(value);
        else if (key == "LOGFILE") s.logFile = value;
        else if (key == "RECORDSTORE") {
            // An empty value or SQLite means the board's own files and undoes an earlier address.
            // A refused address is quoted only after its password is blotted out, as the message
            // may end up in a log.
            if (value.empty() || Upper(value) == "SQLITE") s.recordStore.clear();
            else if (std::string why = SharedStoreProblem(value); why.empty()) s.recordStore = value;
            else problem(lines.written() + "=" + RedactStoreAddress(value) + ": " + why);
        }
        else if (key == "RECORDSTOREPASSWORDFILE") s.recordStorePasswordFile = value;
        else if (key == "HOSTNAME") {
            if (HostNameProblem(value).empty()) s.hostName = value;
            else problem(lines.written() + "=" + value + ": " + HostNameProblem(value));
        }
        else if (key == "HOSTGONE") number_of(s.hostGoneSeconds, 5, 3600);
        else if (key == "NLINGO" || key.starts_with("LNG")) {
            // The lines are kept in file order with their keys, and LNG may come several times,
            // once for each language.
            if (key == "LNG") s.languages.push_back(value);
            s.languageLines.push_back({key, value});
        }
        else if (key == "CLASS") {
            // NAME, FLAGS, KEYS
            ClassSetting c;
            // "USER, 0x10, A B" gives the name USER, flags 16 and the keys A and B. Flags and keys
            // may be left out, and since SplitKeys also splits at commas, whatever follows the
            // second comma is keys.
            size_t c1 = value.find(',');
            c.name = TrimSpace(value.substr(0, c1));
            if (c1 != std::string::npos) {
                size_t c2 = value.find(',', c1 + 1);
                std::string flags = TrimSpace(value.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1));
                if (!flags.empty()) {
                    // Bad flags are reported, but the class is still added with its default flags.
                    if (ParseSettingNumber(flags, 0, 255, n)) c.flags = static_cast<uint8_t>(n);
                    else problem(lines.written() + "=" + value + ": the flags " + flags + " are not a number from 0 to 255");
                }
                if (c2 != std::string::npos) c.keys = SplitKeys(value.substr(c2 + 1));
            }
            // Only the name decides whether the class is kept; a bad one drops the whole line.
            if (c.name.empty() || c.name.size() >= 16 || c.name.find(' ') != std::string::npos)
                problem(lines.written() + "=" + value + ": a class name has 1 to 15 characters and no blank");
            else
                s.classes.push_back(std::move(c));
        }
    }
    // Done after the loop, so the order of the lines does not matter. The warning must come before
    // the cut-off: 60 seconds idle with a warning at 120 moves the warning to 30. An idle time of
    // 0 is left out of this.
    if (s.idleSeconds > 0 && s.idleWarningSeconds >= s.idleSeconds) s.idleWarningSeconds = s.idleSeconds / 2;
    return s;
}

}  // namespace tessera
