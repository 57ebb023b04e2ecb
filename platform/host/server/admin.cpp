// `tessera user|class|key ...`: the account store from the command line,
// for the operator and for scripts.  A password never appears on the
// command line (where every process listing would show it): it is typed
// without echo, read from standard input, or generated and printed once.
#include "admin.hpp"
#include "store_check.hpp"

#include "control.hpp"
#include "ssh_door.hpp"

#include <host/host.h>
#include <tessera/accounts.hpp>
#include <tessera/core.hpp>
#include <tessera/postgres.hpp>

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>

namespace tessera::server {
namespace {

// Carries out one account command: RunAdminCommand parses the arguments into Options, opens the
// board's account store and hands both to the handler for users, classes or keys. A handler that
// changes something reads the present record, applies the options to a copy and writes it back in
// the last step, so a refused option leaves the store as it was. Results go to standard output,
// prompts and errors to standard error. The exit status is 0 when done, 1 when the command failed
// and 2 when it was written wrongly. After a successful change, Done lets running hosts know
// through TellHost, which needs g_settings to be set first.
const char* kUsage =
    "usage: tessera [-d HOSTDIR] user add ID [--class C] [--keys \"K K\"] [--language L] [--flags N]\n"
    "                                        [--password-stdin | --generate-password]\n"
    "       tessera [-d HOSTDIR] user set ID [--class C] [--keys \"K K\"] [--language L] [--flags N]\n"
    "                                        [--password | --password-stdin | --generate-password]\n"
    "       tessera [-d HOSTDIR] user del ID | user show ID | user list\n"
    "       tessera [-d HOSTDIR] user ssh-key add ID FILE | ssh-key del ID N | ssh-key list ID\n"
    "       tessera [-d HOSTDIR] class add|set NAME [--flags N] [--keys \"K K\"] | class del NAME | class list\n"
    "       tessera [-d HOSTDIR] key add|del ID|&CLASS KEY... | key list ID|&CLASS\n";

// Each value is optional so that an option left out can be told from one given: on "set" a missing
// option keeps what the store holds. A non-empty `problem` means the arguments are unusable, and
// RunAdminCommand then stops before it opens the store.
struct Options {
    std::vector<std::string> words;
    std::optional<std::string> className, keys, language, flags;
    bool passwordStdin = false, generate = false, prompt = false;
    std::string problem;
};

// Options and words may come in any order; words keep theirs, so words[0] is the verb and words[1]
// the name. An option given twice takes its last value.
Options Parse(const std::vector<std::string>& args, size_t from) {
    Options o;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option, whatever it looks like, and moves `i` past it so
        // that the loop does not read it again as a word. With `--class` as the last argument
        // there is nothing to take, and `problem` is set instead.
        auto value = [&](std::optional<std::string>& field) {
            if (i + 1 >= args.size()) o.problem = a + " needs a value";
            else field = args[++i];
        };
        if (a == "--class") value(o.className);
        else if (a == "--keys") value(o.keys);
        else if (a == "--language") value(o.language);
        else if (a == "--flags") value(o.flags);
        else if (a == "--password-stdin") o.passwordStdin = true;
        else if (a == "--generate-password") o.generate = true;
        else if (a == "--password") o.prompt = true;
        else if (a.rfind("--", 0) == 0) o.problem = "unknown option " + a;
        else o.words.push_back(a);
    }
    return o;
}

// Base 0 lets the prefix choose the notation: 16, 0x10 and 020 all give 16. `used` must reach the
// end of the text, so "12x" is refused although stoul would accept its 12. Text without a number,
// or one too large for stoul, throws and ends as false. `out` changes only on success.
bool ParseFlags(const std::string& text, uint32_t max, uint32_t& out) {
    try {
        size_t used = 0;
        unsigned long v = std::stoul(text, &used, 0);
        if (used != text.size() || v > max) return false;
        out = static_cast<uint32_t>(v);
        return true;
    } catch (...) {
        return false;
    }
}

// Reads one line with echo off when standard input is a terminal. End of input gives nothing,
// which differs from an empty line. The prompt goes to standard error, so redirected output does
// not swallow it.
std::optional<std::string> ReadHidden(const char* prompt) {
    std::cerr << prompt << std::flush;
    termios old{};
    bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also throws away input typed but not yet read, so keys hit before the prompt
        // do not become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    bool got = static_cast<bool>(std::getline(std::cin, line));
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        // With echo off the caller's ENTER did not move the cursor, so the line end is written
        // here.
        std::cerr << "\n";
    }
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// sodium_memzero is used because a compiler may drop an ordinary memset on memory that is not read
// again. It has to run before clear(), which sets the size to 0 and would leave nothing to
// overwrite.
void Wipe(std::string& s) {
    if (!s.empty()) sodium_memzero(s.data(), s.size());
    s.clear();
}

// The password the options ask for; nothing when none is asked for.
// `failed` tells an error (already reported) from "not asked".
std::optional<std::string> PasswordFrom(const Options& o, bool required, bool& failed) {
    failed = false;
    // The order of these tests decides when several password options are given:
    // --generate-password wins over --password-stdin, which wins over the prompt.
    if (o.generate) {
        std::string p = GeneratePassword();
        std::cout << "password: " << p << "\n";
        return p;
    }
    if (o.passwordStdin) {
        std::string line;
        if (!std::getline(std::cin, line)) {
            std::cerr << "tessera: no password on standard input\n";
            failed = true;
            return std::nullopt;
        }
        // Input with CR LF line ends leaves a CR after getline; kept, it would become part of the
        // password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    // `required` is true for "user add", which prompts even without --password. "user set" prompts
    // only when asked to, and otherwise falls through to "not asked".
    if (o.prompt || required) {
        if (!isatty(STDIN_FILENO)) {
            std::cerr << "tessera: give --password-stdin or --generate-password when not at a terminal\n";
            failed = true;
            return std::nullopt;
        }
        auto first = ReadHidden("New password: ");
        auto second = first ? ReadHidden("Again: ") : std::nullopt;
        // End of input at either prompt is handled like two different passwords. The second prompt
        // is not shown when the first gave nothing.
        if (!first || !second || *first != *second) {
            std::cerr << "tessera: the passwords differ\n";
            if (first) Wipe(*first);
            if (second) Wipe(*second);
            failed = true;
            return std::nullopt;
        }
        // One copy is enough from here on; the caller wipes the one returned.
        Wipe(*second);
        return first;
    }
    return std::nullopt;
}

// An empty list gives an empty text; messages meant for a person put "(none)" in its place, while
// the list output leaves the field empty.
std::string KeysText(const std::vector<std::string>& keys) {
    std::string out;
    for (auto& k : keys) out += (out.empty() ? "" : " ") + k;
    return out;
}

std::string Described(const StoredUser& u) {
    return "class " + (u.className.empty() ? std::string("(none)") : u.className) + ", keys " +
           (u.keys.empty() ? std::string("(none)") : KeysText(u.keys)) +
           (u.language.empty() ? std::string() : ", language " + u.language) + ", flags " + std::to_string(u.flags);
}

// The board's hosts on a shared store, told of a change through it.
const BoardSettings* g_settings = nullptr;

// A running host learns of the change; without one there is nothing to tell.
void TellHost() {
    // With a shared store the notice travels through the database and reaches whichever hosts
    // listen there; otherwise it goes over the control connection. The change is already stored by
    // now, so a notice that cannot be delivered prints nothing and does not alter the exit status.
    if (g_settings && !g_settings->recordStore.empty()) {
        auto c = pg::ConnectStore(*g_settings, HostDirectory());
        if (c && c->Notify("tss_board", "reload").ok()) std::cout << "The board's running hosts reload their accounts.\n";
        return;
    }
    if (SendControl("reload")) std::cout << "The running board has reloaded its accounts.\n";
}

// What a command did, on standard output, so that the operator (or a
// script) sees that it took effect.
int Done(const std::string& what) {
    std::cout << what << "\n";
    TellHost();
    return 0;
}

int Usage() {
    std::cerr << kUsage;
    return 2;
}

int Fail(const std::string& why) {
    std::cerr << "tessera: " << why << "\n";
    return 1;
}

int UserCommand(AccountStore& store, const Options& o) {
    if (o.words.empty()) return Usage();
    const std::string& verb = o.words[0];
    if (verb == "list") {
        auto users = store.Users();
        if (!users) return Fail(users.status().message());
        // Tab-separated under a header, so that a script skips one line.
        std::cout << "ID\tCLASS\tKEYS\tLANGUAGE\tFLAGS\n";
        for (auto& u : *users)
            std::cout << u.id << "\t" << u.className << "\t" << KeysText(u.keys) << "\t" << u.language << "\t" << u.flags << "\n";
        return 0;
    }
    if (verb == "ssh-key") return SshKeyCommand(store, o.words);
    // "list" and "ssh-key" are handled above this test because they take other numbers of words.
    // From here on words[1] exists.
    if (o.words.size() != 2) return Fail("user " + verb + ": one user ID");
    const std::string& id = o.words[1];
    if (verb == "show") {
        auto u = store.FindUser(id);
        if (!u) return Fail(u.status().message());
        std::cout << "user " << u->id << "\nclass " << u->className << "\nkeys " << KeysText(u->keys) << "\nlanguage "
                  << u->language << "\nflags " << u->flags << "\n";
        return 0;
    }
    if (verb == "del") {
        base::Status r = store.DeleteUser(id);
        if (!r.ok()) return Fail(r.message());
        return Done("User " + id + " deleted.");
    }
    if (verb != "add" && verb != "set") return Fail("user: unknown command " + verb);
    StoredUser user;
    if (verb == "set") {
        auto found = store.FindUser(id);
        if (!found) return Fail(found.status().message());
        // Starting from the stored record keeps each field whose option was not given; "add"
        // starts from an empty record with only the ID.
        user = *found;
    } else {
        user.id = id;
    }
    if (o.className) user.className = *o.className;
    if (o.keys) user.keys = SplitKeys(*o.keys);
    if (o.language) user.language = *o.language;
    // The number replaces the whole flags value; it is not merged with the old bits. The screen
    // length test that follows applies only when --flags was given, so an account already holding
    // an odd length can still have its class or keys changed.
    if (o.flags && !ParseFlags(*o.flags, UINT32_MAX, user.flags)) return Fail("--flags " + *o.flags + " is not a number");
    // The same range the caller himself may set with S.
    if (uint32_t lines = (user.flags & HOST_USER_LINES_MASK) >> HOST_USER_LINES_SHIFT; o.flags && lines >= 1 && lines < 5)
        return Fail("--flags " + *o.flags + " sets a screen length of " + std::to_string(lines) +
                    " lines: it is 0 (24 lines) or 5 to 127");
    bool failed = false;
    // Asked for after the options have been checked, so nobody types a password for a command that
    // is then refused. For "add" the password is required: either one comes back or `failed` is
    // set, which is why *password may be used below without a test.
    auto password = PasswordFrom(o, verb == "add", failed);
    if (failed) return 1;
    base::Status r;
    if (verb == "add") {
        r = store.AddUser(user, *password);
    } else {
        r = store.UpdateUser(user);
        if (r.ok() && password) r = store.SetPassword(user.id, *password);
    }
    // Wiped before the result is looked at, so that the failure path does not skip it.
    if (password) Wipe(*password);
    if (!r.ok()) return Fail(r.message());
    if (verb == "add") return Done("User " + user.id + " added: " + Described(user) + ".");
    return Done("User " + user.id + " changed: " + Described(user) + (password ? "; new password set." : "."));
}

int ClassCommand(AccountStore& store, const BoardSettings& settings, const Options& o) {
    if (o.words.empty()) return Usage();
    const std::string& verb = o.words[0];
    if (verb == "list") {
        auto classes = BoardClasses(settings, store);
        if (!classes) return Fail(classes.status().message());
        for (auto& c : *classes)
            std::cout << c.name << "\t" << static_cast<int>(c.flags) << "\t" << KeysText(c.keys) << "\n";
        return 0;
    }
    if (o.words.size() != 2) return Fail("class " + verb + ": one class name");
    const std::string& name = o.words[1];
    if (verb == "del") {
        base::Status r = store.DeleteClass(name);
        if (!r.ok()) return Fail(r.message());
        return Done("Class " + name + " deleted.");
    }
    if (verb != "add" && verb != "set") return Fail("class: unknown command " + verb);
    StoredClass cls{name, 0, {}};
    auto classes = BoardClasses(settings, store);
    if (!classes) return Fail(classes.status().message());
    auto& board = *classes;
    auto it = std::find_if(board.begin(), board.end(), [&](auto& c) { return strcasecmp(c.name.c_str(), name.c_str()) == 0; });
    if (verb == "add" && it != board.end()) {
        // The board's list can hold a class that the store itself does not. Adding such a class is
        // allowed and gives it a stored entry; only one already in the store is a duplicate. A
        // lookup that fails for another reason than "not found" ends the command, since it leaves
        // open whether the class exists.
        auto stored = store.FindClass(name);
        if (stored) return Fail("class " + name + " exists already");
        if (!stored.status().IsNotFound()) return Fail(stored.status().message());
    }
    if (verb == "set" && it == board.end()) return Fail("no class " + name);
    // Takes over the current flags and keys, and also the name as the board spells it: "class set
    // normal" writes to NORMAL if that is how it is listed.
    if (it != board.end()) cls = *it;
    // ParseFlags writes 32 bits while a class holds one byte, hence the detour. The limit of 255
    // makes the cast back lossless: 0x100 is refused instead of becoming 0.
    uint32_t flags = cls.flags;
    if (o.flags && !ParseFlags(*o.flags, 255, flags)) return Fail("--flags " + *o.flags + " is not a number from 0 to 255");
    cls.flags = static_cast<uint8_t>(flags);
    if (o.keys) cls.keys = SplitKeys(*o.keys);
    base::Status r = store.PutClass(cls);
    if (!r.ok()) return Fail(r.message());
    return Done(std::string("Class ") + cls.name + (verb == "add" ? " added" : " changed") + ": flags " +
                std::to_string(cls.flags) + ", keys " + (cls.keys.empty() ? "(none)" : KeysText(cls.keys)) + ".");
}

int KeyCommand(AccountStore& store, const BoardSettings& settings, const Options& o) {
    if (o.words.empty()) return Usage();
    if (o.words.size() < 2) return Fail("key: add, del or list, then a user ID or &CLASS");
    const std::string& verb = o.words[0];
    const std::string& who = o.words[1];
    std::vector<std::string> given(o.words.begin() + 2, o.words.end());
    // A leading '&' marks a class; the name proper starts at the second character. Both kinds then
    // work on the same `keys` list until it is written back.
    bool isClass = !who.empty() && who[0] == '&';
    std::vector<std::string> keys;
    std::optional<StoredUser> user;
    StoredClass cls;
    if (isClass) {
        auto classes = BoardClasses(settings, store);
        if (!classes) return Fail(classes.status().message());
        auto& board = *classes;
        auto it = std::find_if(board.begin(), board.end(),
                               [&](auto& c) { return strcasecmp(c.name.c_str(), who.c_str() + 1) == 0; });
        if (it == board.end()) return Fail("no class " + who.substr(1));
        cls = *it;
        keys = cls.keys;
    } else {
        auto found = store.FindUser(who);
        if (!found) return Fail(found.status().message());
        user = std::move(*found);
        keys = user->keys;
    }
    // Looks through `keys` by reference, so it sees what earlier turns of the loop did: "key add
    // BOB X x" adds one key, as case does not count.
    auto has = [&](const std::string& k) {
        return std::find_if(keys.begin(), keys.end(), [&](auto& x) { return strcasecmp(x.c_str(), k.c_str()) == 0; });
    };
    if (verb == "list") {
        std::cout << KeysText(keys) << "\n";
        return 0;
    }
    if (given.empty()) return Fail("key " + verb + ": which keys?");
    // The loop changes only the local list. If BOB holds A but not B, "key del BOB A B" fails at B
    // and A stays in the store too. Adding a key already held is no error, but deleting one not
    // held is.
    for (auto& k : given) {
        if (verb == "add") {
            if (has(k) == keys.end()) keys.push_back(k);
        } else if (verb == "del") {
            auto it = has(k);
            if (it == keys.end()) return Fail(who + " holds no key " + k);
            keys.erase(it);
        } else {
            return Fail("key: unknown command " + verb);
        }
    }
    base::Status r;
    if (isClass) {
        cls.keys = keys;
        r = store.PutClass(cls);
    } else {
        // Only the key list differs from the record read above; the other fields go back as they
        // were found.
        user->keys = keys;
        r = store.UpdateUser(*user);
    }
    if (!r.ok()) return Fail(r.message());
    return Done((isClass ? "Keys of class " + cls.name : "Keys of " + user->id) + " now: " +
                (keys.empty() ? std::string("(none)") : KeysText(keys)) + ".");
}

}  // namespace

// These words must match the ones RunAdminCommand dispatches on; a new command needs both places.
bool IsAdminCommand(const std::string& word) { return word == "user" || word == "class" || word == "key"; }

void PrintAdminUsage() { std::cerr << kUsage; }

// args[0] must be present and is the command word, so parsing starts at 1.
int RunAdminCommand(const std::vector<std::string>& args, const BoardSettings& settings) {
    Options o = Parse(args, 1);
    if (!o.problem.empty()) {
        std::cerr << "tessera: " << o.problem << "\n" << kUsage;
        return 2;
    }
    if (settings.recordStore.empty())
        if (std::string missing = MissingAccountsProblem(); !missing.empty()) return Fail(missing);
    // Set before any handler runs, because TellHost reads it after a change. It points at the
    // caller's object, which must outlive the command.
    g_settings = &settings;
    auto store = AccountStore::OpenBoard(settings, HostDirectory());
    if (!store) return Fail(store.status().message());
    if (args[0] == "user") return UserCommand(**store, o);
    if (args[0] == "class") return ClassCommand(**store, settings, o);
    if (args[0] == "key") return KeyCommand(**store, settings, o);
    return Usage();
}

}  // namespace tessera::server
