// The board's accounts: one SQLite database in the host directory
// (TSSUSERS.DAT) with the users (ID, argon2id password hash, class, keys,
// language, flags) and the classes that the store adds to or overrides
// from VAVIVA.CFG.  A password is hashed before it reaches the store and is
// never kept, logged or returned.
//
// The store is opened by the server for as long as it runs and by the
// `tessera user|class|key` commands for one change; SQLite's locking (WAL,
// a busy timeout) lets both work at once.
#pragma once

#include <tessera/board_settings.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera {

inline constexpr const char* kAccountStoreName = "TSSUSERS.DAT";

struct StoredUser {
    std::string id;
    std::string className = "NORMAL";
    std::vector<std::string> keys;
    std::string language;
    uint32_t flags = 0;  // HostUser.flags bits the caller starts with
};

struct StoredClass {
    std::string name;
    uint8_t flags = 0;
    std::vector<std::string> keys;
};

// The result of a change: ok, or the reason in words for the operator.
struct AccountResult {
    bool ok = true;
    std::string error;
    static AccountResult Fail(std::string why) { return {false, std::move(why)}; }
    explicit operator bool() const { return ok; }
};

class AccountStore {
public:
    // Opens (creating when missing) the store; null with the reason on failure.
    static std::unique_ptr<AccountStore> Open(const std::filesystem::path& file, std::string* error);
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    AccountResult AddUser(const StoredUser& user, std::string_view password);
    // Changes class, keys, language and flags; the password stays.
    AccountResult UpdateUser(const StoredUser& user);
    AccountResult SetPassword(std::string_view id, std::string_view password);
    AccountResult DeleteUser(std::string_view id);
    std::optional<StoredUser> FindUser(std::string_view id) const;
    std::vector<StoredUser> Users() const;
    // True when the password is the user's.  An unknown user costs the same
    // time as a known one, so that timing tells nothing.
    bool CheckPassword(std::string_view id, std::string_view password) const;
    // The stored hash, for checking away from the store's thread.
    std::optional<std::string> PasswordHash(std::string_view id) const;
    void NoteLogon(std::string_view id);

    AccountResult PutClass(const StoredClass& cls);
    AccountResult DeleteClass(std::string_view name);
    std::optional<StoredClass> FindClass(std::string_view name) const;
    std::vector<StoredClass> Classes() const;

private:
    struct Db;
    explicit AccountStore(std::unique_ptr<Db> db);
    std::unique_ptr<Db> db_;
};

// argon2id with libsodium; the encoded form carries its own parameters.
std::string HashPassword(std::string_view password);
bool VerifyPassword(std::string_view encodedHash, std::string_view password);
// A hash of nothing in particular, to verify against for unknown users.
const std::string& DecoyHash();
// A random password of 16 letters and digits.
std::string GeneratePassword();

// User IDs: 1 to 29 characters, printable ASCII, no leading or trailing
// blank, not beginning with '&' (that names a class).  Passwords: 6 to 128
// characters without control characters.  The faults are for the callers'
// texts, the Problem texts (empty when valid) for the operator's commands.
enum class UserIdFault { None, Empty, TooLong, Blank, Ampersand, NotPrintable };
enum class PasswordFault { None, TooShort, TooLong, Control };
UserIdFault UserIdFaultOf(std::string_view id);
PasswordFault PasswordFaultOf(std::string_view password);
std::string UserIdProblem(std::string_view id);
std::string PasswordProblem(std::string_view password);
std::string KeyProblem(std::string_view key);
std::string ClassNameProblem(std::string_view name);

// The classes the board runs with: the settings' classes, then the store's
// (a store class replaces a settings class of the same name).  When neither
// names any, NORMAL and SYSOP exist.
std::vector<StoredClass> BoardClasses(const BoardSettings& settings, const AccountStore& store);

// Hands classes and accounts to the host's session (DefineClass and
// DefineAccount), replacing what it held.
void PublishAccounts(const BoardSettings& settings, const AccountStore& store);
// Refreshes one account in the session (after a logon or a change).
void PublishAccount(const BoardSettings& settings, const StoredUser& user);

}  // namespace tessera
