// The board's accounts: one SQLite database in the host directory
// (TSSUSERS.DAT), or the shared store's tables on a board of several
// hosts, with the users (ID, argon2id password hash, class, keys,
// language, flags) and the classes that the store adds to or overrides
// from VAVIVA.CFG.  A password is hashed before it reaches the store and is
// never kept, logged or returned.
//
// The store is opened by the server for as long as it runs and by the
// `tessera user|class|key` commands for one change; SQLite's locking (WAL,
// a busy timeout) lets both work at once.
#pragma once

#include <base/status.hpp>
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

class AccountStore {
public:
    // Opens (creating when missing) the store; the failure names the file.
    static base::Result<std::unique_ptr<AccountStore>> Open(const std::filesystem::path& file);
    // The same accounts in a shared PostgreSQL store (its tables made when
    // missing); the failure says why it cannot be reached.
    static base::Result<std::unique_ptr<AccountStore>> OpenShared(const std::string& address, const std::string& password);
    // The board's own: the shared store its RecordStore= names, else
    // TSSUSERS.DAT in the host directory.
    static base::Result<std::unique_ptr<AccountStore>> OpenBoard(const BoardSettings& settings,
                                                                 const std::filesystem::path& hostDirectory);
    bool shared() const;
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Changes fail with a message for the operator: InvalidArgument for a
    // bad ID, password, class or key, Exists for a user ID that is taken,
    // NotFound for a user or class that is not there, IOError when the
    // database fails.
    base::Status AddUser(const StoredUser& user, std::string_view password);
    // Changes class, keys, language and flags; the password stays.
    base::Status UpdateUser(const StoredUser& user);
    base::Status SetPassword(std::string_view id, std::string_view password);
    base::Status DeleteUser(std::string_view id);
    // Reads: NotFound when there is no such user, IOError when the store
    // cannot be read, so that a sick database never reads as "no user".
    base::Result<StoredUser> FindUser(std::string_view id) const;
    base::Result<std::vector<StoredUser>> Users() const;
    // True when the password is the user's; false too when the store cannot
    // be read, since no caller may log on then.  An unknown user costs the
    // same time as a known one, so that timing tells nothing.
    bool CheckPassword(std::string_view id, std::string_view password) const;
    // The stored hash, for checking away from the store's thread.
    base::Result<std::string> PasswordHash(std::string_view id) const;
    base::Status NoteLogon(std::string_view id);

    // The user's SSH public keys: authorized_keys lines, in the order they
    // were added (numbered from 1).  The caller checks the lines; deleting
    // the user deletes his keys.
    base::Result<std::vector<std::string>> SshKeys(std::string_view id) const;
    base::Status AddSshKeys(std::string_view id, const std::vector<std::string>& lines);
    base::Status DeleteSshKey(std::string_view id, int number);

    base::Status PutClass(const StoredClass& cls);
    base::Status DeleteClass(std::string_view name);
    base::Result<StoredClass> FindClass(std::string_view name) const;
    base::Result<std::vector<StoredClass>> Classes() const;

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
// names any, NORMAL and SYSOP exist.  Fails when the store cannot be read.
base::Result<std::vector<StoredClass>> BoardClasses(const BoardSettings& settings, const AccountStore& store);

// Hands classes and accounts to the host's session (DefineClass and
// DefineAccount), replacing what it held; the session is left untouched
// when the store cannot be read.
base::Status PublishAccounts(const BoardSettings& settings, const AccountStore& store);
// Refreshes one account in the session (after a logon or a change).
void PublishAccount(const BoardSettings& settings, const StoredUser& user);

}  // namespace tessera
