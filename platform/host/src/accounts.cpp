/*
 * Keeps a board's users, classes and SSH keys, either in a private SQLite file or through
 * PgAccounts on a shared store, and turns them into the accounts and classes of the running
 * session. OpenBoard picks the back end once; after that the store's methods look at db_->pg and
 * either hand the call on or run their own SQL. New IDs, passwords, keys and class names are
 * checked before anything is written, and a password reaches either back end as an argon2id hash.
 * PublishAccounts goes the other way: it reads the users and the classes, the latter merged with
 * the settings by BoardClasses, and rebuilds the session's tables from them.
 */
#include <tessera/accounts.hpp>

#include "accounts_pg.hpp"

#include <host/host.h>
#include <tessera/session.hpp>
#include <tessera/sqlite.hpp>

#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <mutex>

namespace tessera {
namespace {

// Interactive-grade argon2id: 19 MiB and two passes, a few tens of
// milliseconds per check.
constexpr unsigned long long kOpsLimit = 2;
// libsodium takes this limit in bytes: 19 * 1024 * 1024 = 19922944.
constexpr size_t kMemLimit = 19u * 1024u * 1024u;

// Safe to call from several threads and as often as wanted, since call_once lets one caller
// initialise while the others wait. The functions below that hash, verify or generate call it
// themselves, so they also work before a store has been opened.
void SodiumInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        // sodium_init returns 1 when the library was initialised before, so only a negative result
        // is a failure.
        if (sodium_init() < 0) HostFatal("CANNOT INITIALISE LIBSODIUM");
    });
}

}  // namespace

// Puts one blank between keys and skips empty ones: {"A", "", "B"} becomes "A B". A key with a
// blank inside would read back as two, which is why the writing methods run KeyProblem over the
// keys first.
std::string JoinStoredKeys(const std::vector<std::string>& keys) {
    std::string out;
    for (auto& k : keys) {
        // Skipped before the separator is added, so an empty key leaves no double blank behind.
        if (k.empty()) continue;
        if (!out.empty()) out += ' ';
        out += k;
    }
    return out;
}

namespace {

std::string JoinKeys(const std::vector<std::string>& keys) { return JoinStoredKeys(keys); }

// Compares without regard to case, byte by byte. The sizes are compared first because std::equal
// is given no end for b and would otherwise read past it; the casts keep toupper from a negative
// argument, which is undefined.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return toupper((unsigned char)x) == toupper((unsigned char)y); });
}

// Run at each opening, so every statement must do nothing when its table is there; for the same
// reason a column added here does not reach a table that already exists. NOCASE on the names makes
// "Bob" and "BOB" one user, for ASCII letters only. ssh_keys has no foreign key to users, so
// DeleteUser has to clear it, and last_logon stays NULL until the first NoteLogon.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS users("
    "  id TEXT PRIMARY KEY COLLATE NOCASE,"
    "  hash TEXT NOT NULL,"
    "  class TEXT NOT NULL,"
    "  keys TEXT NOT NULL DEFAULT '',"
    "  language TEXT NOT NULL DEFAULT '',"
    "  flags INTEGER NOT NULL DEFAULT 0,"
    "  created INTEGER NOT NULL,"
    "  last_logon INTEGER);"
    "CREATE TABLE IF NOT EXISTS classes("
    "  name TEXT PRIMARY KEY COLLATE NOCASE,"
    "  flags INTEGER NOT NULL DEFAULT 0,"
    "  keys TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS ssh_keys("
    "  user TEXT NOT NULL COLLATE NOCASE,"
    "  line TEXT NOT NULL,"
    "  added INTEGER NOT NULL);";

}  // namespace

const char* AccountSchema() { return kSchema; }

// One of two states: pg is set and the SQLite members stay empty, or pg is null and connection and
// db are both set. A method must therefore test pg before it touches db.
struct AccountStore::Db {
    // A board on a shared store keeps its accounts there, and none here.
    std::unique_ptr<PgAccounts> pg;
    sqlite::Connection connection;
    // Borrowed from connection, which owns and closes it; kept here because the statements take
    // the raw handle.
    sqlite3* db = nullptr;

    using Statement = sqlite::Statement;

    // Reads by position, so a SELECT handed to it must list id, class, keys, language and flags in
    // just this order. The hash is left out on purpose of the type: it is fetched by PasswordHash
    // alone.
    StoredUser ReadUser(Statement& st) {
        StoredUser u;
        u.id = st.column(0);
        u.className = st.column(1);
        u.keys = SplitKeys(st.column(2));
        u.language = st.column(3);
        u.flags = static_cast<uint32_t>(st.number(4));
        return u;
    }
};

AccountStore::AccountStore(std::unique_ptr<Db> db) : db_(std::move(db)) {}
// Defined here, where Db is a complete type, because unique_ptr needs that to delete it.
AccountStore::~AccountStore() = default;

// Opens the link, makes the account tables in one transaction and only then moves the link into
// PgAccounts. An error on the way returns before a store exists, so a caller never holds one
// without its tables.
base::Result<std::unique_ptr<AccountStore>> AccountStore::OpenShared(const std::string& address,
                                                                     const std::string& password) {
    SodiumInit();
    pg::Link link(address, password);
    if (base::Status open = link.Open(); !open.ok()) return open;
    base::Status made = link.Transaction([](pg::Connection& c) { return PgAccounts::CreateTables(c); });
    if (!made.ok()) return base::Status(made.code(), "the account tables: " + made.message());
    auto db = std::make_unique<Db>();
    db->pg = std::make_unique<PgAccounts>(std::move(link));
    return std::unique_ptr<AccountStore>(new AccountStore(std::move(db)));
}

// An empty recordStore selects the SQLite file in the host directory; otherwise that setting is
// the address of the shared store. A password that cannot be had is an error and does not fall
// back to the local file, which would show the board a different set of accounts.
base::Result<std::unique_ptr<AccountStore>> AccountStore::OpenBoard(const BoardSettings& settings,
                                                                    const std::filesystem::path& hostDirectory) {
    if (settings.recordStore.empty()) return Open(hostDirectory / kAccountStoreName);
    auto password = pg::StorePassword(settings, hostDirectory);
    if (!password) return password.status();
    return OpenShared(settings.recordStore, *password);
}

bool AccountStore::shared() const { return db_->pg != nullptr; }

// Opens the file, creating it when it is missing, and makes sure of the tables before a store is
// returned.
base::Result<std::unique_ptr<AccountStore>> AccountStore::Open(const std::filesystem::path& file) {
    SodiumInit();
    auto db = std::make_unique<Db>();
    // Hashes are nobody's business but the board's: the file is private.
    mode_t old = umask(077);
    auto opened = sqlite::Connection::Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    // Put back before the result is looked at, so a failed opening does not leave the whole
    // process with the narrow mask.
    umask(old);
    if (!opened) return base::Status::IOError(file.string() + ": cannot open: " + opened.status().message());
    db->connection = std::move(*opened);
    db->db = db->connection.get();
    base::Status ready = db->connection.MakeDurable();
    if (ready.ok()) ready = db->connection.Exec(kSchema);
    if (!ready.ok()) return base::Status(ready.code(), file.string() + ": " + ready.message());
    // The mask above only shapes a file being created; this narrows one that already existed with
    // wider permissions.
    chmod(file.c_str(), 0600);
    return std::unique_ptr<AccountStore>(new AccountStore(std::move(db)));
}

namespace {

base::Status Invalid(const std::string& why) { return base::Status::InvalidArgument(why); }

// A change that ran: ok, or NotFound when it touched nothing.
base::Status Changed(sqlite3* db, std::string what) {
    // sqlite3_changes tells of the latest finished INSERT, UPDATE or DELETE on the connection, so
    // this must follow its statement directly. An UPDATE counts the rows it matched even if the
    // values stay the same, so saving an unchanged user is still ok.
    if (sqlite3_changes(db) == 0) return base::Status::NotFound(std::move(what));
    return base::Status::Ok();
}

// Kept apart from NotFound, so that a caller can tell a store that failed from a user or class
// that is not there.
base::Status ReadFailed(const std::string& what, const sqlite::Statement& st) {
    return base::Status::IOError("cannot read " + what + ": " + st.error());
}

}  // namespace

// Validates first, then looks for the ID, then hashes and inserts. The look-up gives the usual
// duplicate its plain answer; the primary key decides when two additions meet.
base::Status AccountStore::AddUser(const StoredUser& user, std::string_view password) {
    if (auto why = UserIdProblem(user.id); !why.empty()) return Invalid(why);
    if (auto why = PasswordProblem(password); !why.empty()) return Invalid(why);
    if (auto why = ClassNameProblem(user.className); !why.empty()) return Invalid(why);
    for (auto& k : user.keys)
        if (auto why = KeyProblem(k); !why.empty()) return Invalid(why);
    auto existing = FindUser(user.id);
    if (existing) return base::Status::Exists("user " + user.id + " exists already");
    // Only a clear NotFound lets the addition go on; a look-up that failed says nothing about
    // whether the ID is free.
    if (!existing.status().IsNotFound()) return base::Status::IOError("cannot add " + user.id + ": " + existing.status().message());
    // Left until the checks have passed, because hashing is by far the dearest step here.
    std::string hash = HashPassword(password);
    if (db_->pg) return db_->pg->AddUser(user, hash, time(nullptr));
    Db::Statement st(db_->db, "INSERT INTO users(id,hash,class,keys,language,flags,created) VALUES(?,?,?,?,?,?,?)");
    st.text(1, user.id).text(2, hash).text(3, user.className).text(4, JoinKeys(user.keys)).text(5, user.language)
        .integer(6, user.flags).integer(7, time(nullptr));
    // The low byte is compared below because SQLite may return extended codes:
    // SQLITE_CONSTRAINT_PRIMARYKEY is 1555, and 1555 & 0xff is 19, SQLITE_CONSTRAINT.
    int rc = st.step();
    // Another process (the server and a `tessera user` command share the
    // store) may have added the same ID since the look-up.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return base::Status::Exists("user " + user.id + " exists already");
    if (rc != SQLITE_DONE) return base::Status::IOError("cannot add " + user.id + ": " + st.error());
    return base::Status::Ok();
}

// Replaces class, keys, language and flags together, so the caller must pass a full record and not
// just the field he changes. The ID only selects the row: its stored spelling, the hash and the
// times stay as they are.
base::Status AccountStore::UpdateUser(const StoredUser& user) {
    if (auto why = ClassNameProblem(user.className); !why.empty()) return Invalid(why);
    for (auto& k : user.keys)
        if (auto why = KeyProblem(k); !why.empty()) return Invalid(why);
    if (db_->pg) return db_->pg->UpdateUser(user);
    Db::Statement st(db_->db, "UPDATE users SET class=?, keys=?, language=?, flags=? WHERE id=?");
    st.text(1, user.className).text(2, JoinKeys(user.keys)).text(3, user.language).integer(4, user.flags).text(5, user.id);
    if (st.step() != SQLITE_DONE) return base::Status::IOError("cannot change " + user.id + ": " + st.error());
    return Changed(db_->db, "no user " + user.id);
}

// Changes the hash alone; the user's SSH keys go on working.
base::Status AccountStore::SetPassword(std::string_view id, std::string_view password) {
    if (auto why = PasswordProblem(password); !why.empty()) return Invalid(why);
    std::string hash = HashPassword(password);
    if (db_->pg) return db_->pg->SetHash(id, hash);
    Db::Statement st(db_->db, "UPDATE users SET hash=? WHERE id=?");
    st.text(1, hash).text(2, id);
    if (st.step() != SQLITE_DONE) return base::Status::IOError("cannot change the password: " + st.error());
    return Changed(db_->db, "no user " + std::string(id));
}

base::Status AccountStore::DeleteUser(std::string_view id) {
    if (db_->pg) return db_->pg->DeleteUser(id);
    Db::Statement st(db_->db, "DELETE FROM users WHERE id=?");
    st.text(1, id);
    if (st.step() != SQLITE_DONE) return base::Status::IOError("cannot delete: " + st.error());
    // Taken before the next statement runs, since that one replaces the connection's count of
    // changed rows.
    base::Status deleted = Changed(db_->db, "no user " + std::string(id));
    if (!deleted.ok()) return deleted;
    // A later account of the same ID must not log on with the keys of this one.
    Db::Statement keys(db_->db, "DELETE FROM ssh_keys WHERE user=?");
    // No count is checked for this deletion: a user without SSH keys is an ordinary case.
    keys.text(1, id);
    if (keys.step() != SQLITE_DONE) return base::Status::IOError("user deleted, but not his SSH keys: " + keys.error());
    return base::Status::Ok();
}

// The order of rowid is the order of entry and gives the keys the numbers DeleteSshKey goes by. In
// the SQLite store an unknown ID gives an empty list, not NotFound.
base::Result<std::vector<std::string>> AccountStore::SshKeys(std::string_view id) const {
    if (db_->pg) return db_->pg->SshKeys(id);
    std::vector<std::string> out;
    Db::Statement st(db_->db, "SELECT line FROM ssh_keys WHERE user=? ORDER BY rowid");
    st.text(1, id);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.push_back(st.column(0));
    if (rc != SQLITE_DONE) return ReadFailed("the SSH keys of " + std::string(id), st);
    return out;
}

// Adds all the lines or none. The user is looked up first, so keys are not stored for an ID
// without an account.
base::Status AccountStore::AddSshKeys(std::string_view id, const std::vector<std::string>& lines) {
    auto user = FindUser(id);
    if (!user) return user.status();
    if (db_->pg) return db_->pg->AddSshKeys(user->id, lines, time(nullptr));
    // IMMEDIATE takes the write lock now, so another writer makes this fail or wait here and not
    // halfway through the lines.
    if (base::Status begun = db_->connection.Exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
    for (auto& line : lines) {
        Db::Statement st(db_->db, "INSERT INTO ssh_keys(user,line,added) VALUES(?,?,?)");
        // The spelling from the users table goes in, not the one the caller typed.
        st.text(1, user->id).text(2, line).integer(3, time(nullptr));
        if (st.step() != SQLITE_DONE) {
            // Copied before the ROLLBACK, which may replace the connection's error text.
            std::string why = st.error();
            (void)db_->connection.Exec("ROLLBACK");
            return base::Status::IOError("cannot add the SSH keys of " + user->id + ": " + why);
        }
    }
    return db_->connection.Exec("COMMIT");
}

// number counts from 1 in the order SshKeys returns. The numbers of later keys move down after a
// deletion: with three keys, deleting number 2 makes the old number 3 the new number 2.
base::Status AccountStore::DeleteSshKey(std::string_view id, int number) {
    auto keys = SshKeys(id);
    if (!keys) return keys.status();
    if (number < 1 || static_cast<size_t>(number) > keys->size())
        return base::Status::NotFound(std::string(id) + " has no SSH key " + std::to_string(number));
    if (db_->pg) return db_->pg->DeleteSshKey(id, number);
    Db::Statement st(db_->db,
                     "DELETE FROM ssh_keys WHERE rowid=(SELECT rowid FROM ssh_keys WHERE user=? ORDER BY rowid "
                     "LIMIT 1 OFFSET ?)");
    // OFFSET counts from 0, so key number 2 is the row after skipping one.
    st.text(1, id).integer(2, number - 1);
    if (st.step() != SQLITE_DONE) return base::Status::IOError("cannot delete the SSH key: " + st.error());
    // Still needed after the range check, as another process may have removed a key in between;
    // the subquery then finds no row and nothing is deleted.
    return Changed(db_->db, std::string(id) + " has no SSH key " + std::to_string(number));
}

// Three outcomes: the user, NotFound, or an IOError when the store could not be read. AddUser
// relies on the last two being distinct.
base::Result<StoredUser> AccountStore::FindUser(std::string_view id) const {
    if (db_->pg) return db_->pg->FindUser(id);
    Db::Statement st(db_->db, "SELECT id,class,keys,language,flags FROM users WHERE id=?");
    st.text(1, id);
    int rc = st.step();
    if (rc == SQLITE_ROW) return db_->ReadUser(st);
    if (rc == SQLITE_DONE) return base::Status::NotFound("no user " + std::string(id));
    return ReadFailed("user " + std::string(id), st);
}

base::Result<std::vector<StoredUser>> AccountStore::Users() const {
    if (db_->pg) return db_->pg->Users();
    std::vector<StoredUser> out;
    Db::Statement st(db_->db, "SELECT id,class,keys,language,flags FROM users ORDER BY id COLLATE NOCASE");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.push_back(db_->ReadUser(st));
    // A loop that stops on anything but SQLITE_DONE was cut short; the partial list is dropped,
    // not returned as if it were whole.
    if (rc != SQLITE_DONE) return ReadFailed("the users", st);
    return out;
}

base::Result<std::string> AccountStore::PasswordHash(std::string_view id) const {
    if (db_->pg) return db_->pg->PasswordHash(id);
    Db::Statement st(db_->db, "SELECT hash FROM users WHERE id=?");
    st.text(1, id);
    int rc = st.step();
    if (rc == SQLITE_ROW) return st.column(0);
    if (rc == SQLITE_DONE) return base::Status::NotFound("no user " + std::string(id));
    return ReadFailed("user " + std::string(id), st);
}

// An unknown ID is checked against DecoyHash, so that it costs an argon2id run just as a wrong
// password does and the time taken does not tell which IDs exist.
bool AccountStore::CheckPassword(std::string_view id, std::string_view password) const {
    auto hash = PasswordHash(id);
    bool ok = VerifyPassword(hash ? *hash : DecoyHash(), password);
    // The match alone is not enough: without a stored hash the answer is false whatever the decoy
    // check said. A store that cannot be read also ends here as a refusal.
    return hash && ok;
}

// Unlike the other updates of a user, this does not look at the count of changed rows, so in the
// SQLite store an unknown ID is still ok.
base::Status AccountStore::NoteLogon(std::string_view id) {
    if (db_->pg) return db_->pg->NoteLogon(id, time(nullptr));
    Db::Statement st(db_->db, "UPDATE users SET last_logon=? WHERE id=?");
    st.integer(1, time(nullptr)).text(2, id);
    if (st.step() != SQLITE_DONE) return base::Status::IOError("cannot note the logon of " + std::string(id) + ": " + st.error());
    return base::Status::Ok();
}

// Adds the class or overwrites its flags and keys. On a conflict the row itself stays, and with it
// the first spelling of the name and its place in the order of Classes.
base::Status AccountStore::PutClass(const StoredClass& cls) {
    if (auto why = ClassNameProblem(cls.name); !why.empty()) return Invalid(why);
    for (auto& k : cls.keys)
        if (auto why = KeyProblem(k); !why.empty()) return Invalid(why);
    if (db_->pg) return db_->pg->PutClass(cls);
    Db::Statement st(db_->db,
                     "INSERT INTO classes(name,flags,keys) VALUES(?,?,?) "
                     "ON CONFLICT(name) DO UPDATE SET flags=excluded.flags, keys=excluded.keys");
    st.text(1, cls.name).integer(2, cls.flags).text(3, JoinKeys(cls.keys));
    if (st.step() != SQLITE_DONE) return base::Status::IOError("cannot store class " + cls.name + ": " + st.error());
    return base::Status::Ok();
}

// Removes the store's entry only. A class of the same name in the settings shows through again in
// BoardClasses, and users who name the class keep it in their records.
base::Status AccountStore::DeleteClass(std::string_view name) {
    if (db_->pg) return db_->pg->DeleteClass(name);
    Db::Statement st(db_->db, "DELETE FROM classes WHERE name=?");
    st.text(1, name);
    if (st.step() != SQLITE_DONE) return base::Status::IOError("cannot delete: " + st.error());
    return Changed(db_->db, "no class " + std::string(name) + " in the account store");
}

// Looks in the store alone; a class defined only in the settings is NotFound here.
base::Result<StoredClass> AccountStore::FindClass(std::string_view name) const {
    if (db_->pg) return db_->pg->FindClass(name);
    Db::Statement st(db_->db, "SELECT name,flags,keys FROM classes WHERE name=?");
    st.text(1, name);
    int rc = st.step();
    if (rc == SQLITE_ROW) return StoredClass{st.column(0), static_cast<uint8_t>(st.number(1)), SplitKeys(st.column(2))};
    if (rc == SQLITE_DONE) return base::Status::NotFound("no class " + std::string(name) + " in the account store");
    return ReadFailed("class " + std::string(name), st);
}

// In order of rowid, not by name: BoardClasses appends the stored classes in the order it gets
// them.
base::Result<std::vector<StoredClass>> AccountStore::Classes() const {
    if (db_->pg) return db_->pg->Classes();
    std::vector<StoredClass> out;
    Db::Statement st(db_->db, "SELECT name,flags,keys FROM classes ORDER BY rowid");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.push_back({st.column(0), static_cast<uint8_t>(st.number(1)), SplitKeys(st.column(2))});
    if (rc != SQLITE_DONE) return ReadFailed("the classes", st);
    return out;
}

// The result is a terminated string that holds the algorithm, the limits and a fresh random salt,
// so the same password hashes differently each time. Hashes made earlier stay valid when the two
// limits are changed, because verifying reads the limits from the string.
std::string HashPassword(std::string_view password) {
    SodiumInit();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        HostFatal("OUT OF MEMORY HASHING A PASSWORD");
    return out;
}

// Takes salt and limits from the stored string, so it needs no constants from here. A string that
// is no valid hash gives false, like a wrong password.
bool VerifyPassword(std::string_view encodedHash, std::string_view password) {
    SodiumInit();
    std::string hash(encodedHash);  // the library wants it terminated
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Made once per process, on first use, from random bytes that are not kept. It goes through
// HashPassword so that checking against it costs the same as checking a real hash.
const std::string& DecoyHash() {
    static const std::string hash = [] {
        char random[24];
        randombytes_buf(random, sizeof random);
        return HashPassword(std::string_view(random, sizeof random));
    }();
    return hash;
}

std::string GeneratePassword() {
    SodiumInit();
    // No 0/O, 1/l/I: the operator reads it off a screen.
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    // The alphabet has 25 small letters, 24 capitals and 8 digits, 57 in all; sizeof gives 58 with
    // the terminator, hence the - 1. randombytes_uniform picks 0 to 56 evenly, where a plain
    // remainder would favour some letters.
    for (int i = 0; i < 16; ++i) out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return out;
}

// Returns the first fault found, so the order decides what the caller is told: "&A B" is reported
// for its ampersand, not its blank. The test for empty must come first, as front() needs a
// character.
UserIdFault UserIdFaultOf(std::string_view id) {
    if (id.empty()) return UserIdFault::Empty;
    // The size counts the terminator, which is not part of the ID. UserIdProblem writes the limit
    // out as 29, so its text must follow if the constant changes.
    if (id.size() > HOST_USERID_SIZE - 1) return UserIdFault::TooLong;
    if (id.front() == '&') return UserIdFault::Ampersand;
    // Blanks separate words in the board's commands and lists, where an ID
    // with one could not be told from two.
    for (char c : id)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return UserIdFault::NotPrintable;
    // The loop above lets 0x20 through so that a blank gets its own answer here: "JOHN DOE" is
    // Blank, not NotPrintable.
    if (id.find(' ') != std::string_view::npos) return UserIdFault::Blank;
    return UserIdFault::None;
}

// Lengths count bytes, and both 6 and 128 are allowed. Bytes from 0x80 up pass, so a password need
// not be ASCII, unlike a user ID.
PasswordFault PasswordFaultOf(std::string_view password) {
    if (password.size() < 6) return PasswordFault::TooShort;
    if (password.size() > 128) return PasswordFault::TooLong;
    for (char c : password)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return PasswordFault::Control;
    return PasswordFault::None;
}

// An empty string means the ID is good, which is what AddUser tests for.
std::string UserIdProblem(std::string_view id) {
    switch (UserIdFaultOf(id)) {
    case UserIdFault::None: return {};
    case UserIdFault::Empty: return "a user ID cannot be empty";
    case UserIdFault::TooLong: return "a user ID has at most 29 characters";
    case UserIdFault::Blank: return "a user ID holds no blanks";
    case UserIdFault::Ampersand: return "a user ID cannot begin with '&'";
    case UserIdFault::NotPrintable: return "a user ID holds only printable ASCII characters";
    }
    // Reached only by a value that is none of the cases; the switch has no default, so a compiler
    // can warn when a new fault lacks its text.
    return {};
}

// Its texts repeat the limits of PasswordFaultOf and must change along with them.
std::string PasswordProblem(std::string_view password) {
    switch (PasswordFaultOf(password)) {
    case PasswordFault::None: return {};
    case PasswordFault::TooShort: return "a password has at least 6 characters";
    case PasswordFault::TooLong: return "a password has at most 128 characters";
    case PasswordFault::Control: return "a password holds no control characters";
    }
    return {};
}

// Empty when the key is good. The <= 0x20 bars the blank too, which JoinStoredKeys puts between
// keys.
std::string KeyProblem(std::string_view key) {
    if (key.empty() || key.size() > 29) return "a key has 1 to 29 characters";
    for (char c : key)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) > 0x7e || c == ',')
            return "key \"" + std::string(key) + "\" holds a blank, a comma or a control character";
    return {};
}

// Stricter than the rule for user IDs: '&' is refused anywhere in the name, not just in front, and
// so is a comma. The 15 in the message is written out and must follow HOST_CLASSNAME_SIZE.
std::string ClassNameProblem(std::string_view name) {
    if (name.empty() || name.size() > HOST_CLASSNAME_SIZE - 1) return "a class name has 1 to 15 characters";
    for (char c : name)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) > 0x7e || c == '&' || c == ',')
            return "class name \"" + std::string(name) + "\" holds a blank, '&', ',' or a control character";
    return {};
}

// Lays the stored classes over those of the settings. A stored class of the same name, in any
// case, takes the other's place with its own spelling, flags and keys; nothing is merged. Settings
// A, B and a store with b, C give A, b, C.
base::Result<std::vector<StoredClass>> BoardClasses(const BoardSettings& settings, const AccountStore& store) {
    auto stored = store.Classes();
    if (!stored) return stored.status();
    std::vector<StoredClass> out;
    for (auto& c : settings.classes) out.push_back({c.name, c.flags, c.keys});
    for (auto& c : *stored) {
        auto it = std::find_if(out.begin(), out.end(), [&](auto& o) { return SameText(o.name, c.name); });
        if (it != out.end()) *it = c;
        else out.push_back(c);
    }
    // Only when neither source defines a class: a single one in either place means that NORMAL and
    // SYSOP are not added.
    if (out.empty()) {
        out.push_back({"NORMAL", 0, {}});
        out.push_back({"SYSOP", 0, {}});
    }
    return out;
}

// Copies one user into the session's fixed-size record and defines the account.
void PublishAccount(const BoardSettings& settings, const StoredUser& user) {
    Account a;
    HostCopyBounded(a.record.userId, user.id.c_str(), HOST_USERID_SIZE);
    HostCopyBounded(a.record.className, user.className.c_str(), HOST_CLASSNAME_SIZE);
    std::string language = user.language;
    // The default is filled in on the way out and not stored, so a user without a language follows
    // the settings' first one when that changes and the account is published again.
    if (language.empty() && !settings.languages.empty()) language = settings.languages.front();
    HostCopyBounded(a.record.language, language.c_str(), sizeof a.record.language);
    a.record.accountFlags = user.flags;
    a.keys = user.keys;
    DefineAccount(a);
}

// Replaces all of the session's accounts and classes with what the settings and the store hold
// now.
base::Status PublishAccounts(const BoardSettings& settings, const AccountStore& store) {
    // Both are read before the session is touched: a store that fails half
    // way must not leave the board with its classes and without its users.
    auto classes = BoardClasses(settings, store);
    if (!classes) return classes.status();
    auto users = store.Users();
    if (!users) return users.status();
    // Nothing from here on returns an error, so the session is not left cleared by a failed read.
    ClearAccountsAndClasses();
    for (auto& c : *classes) {
        // The braces zero the record, so fields not set below do not hold stray bytes.
        HostClass record{};
        HostCopyBounded(record.name, c.name.c_str(), HOST_CLASSNAME_SIZE);
        record.classFlags = c.flags;
        DefineClass(record, c.keys);
    }
    for (auto& u : *users) PublishAccount(settings, u);
    return base::Status::Ok();
}

}  // namespace tessera
