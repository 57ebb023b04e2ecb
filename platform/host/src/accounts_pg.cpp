/*
 * Keeps users, classes and SSH keys in three PostgreSQL tables and moves them to and from the
 * SQLite account file. Single statements go through link_.Read or link_.Write, while changes made
 * of several statements run inside link_.Transaction. A failed statement comes back as IOError and
 * an absent row as NotFound, so callers can tell a store out of reach from an unknown ID.
 * CreateTables has to run before the rest. It is registered together with the import and export
 * functions when the program loads.
 */
#include "accounts_pg.hpp"
#include "store_copy.hpp"

#include <tessera/shared_store.hpp>
#include <tessera/sqlite.hpp>

#include <sqlite3.h>
#include <sys/stat.h>

namespace tessera {

// Both must be declared in tessera itself. Inside the unnamed namespace below they would name new
// functions with internal linkage.
std::string JoinStoredKeys(const std::vector<std::string>& keys);
const char* AccountSchema();

namespace {

// Two hosts that start at once must not both create the tables: the
// second waits for the first's transaction, then finds them there.
constexpr const char* kSchema =
    "SELECT pg_advisory_xact_lock(7469001);"
    "CREATE TABLE IF NOT EXISTS tss_users("
    "  rowid bigserial PRIMARY KEY,"
    "  id text NOT NULL,"
    "  hash text NOT NULL,"
    "  class text NOT NULL,"
    "  keys text NOT NULL DEFAULT '',"
    "  language text NOT NULL DEFAULT '',"
    "  flags bigint NOT NULL DEFAULT 0,"
    "  created bigint NOT NULL,"
    "  last_logon bigint);"
    "CREATE UNIQUE INDEX IF NOT EXISTS tss_users_id ON tss_users(lower(id));"
    "CREATE TABLE IF NOT EXISTS tss_classes("
    "  rowid bigserial PRIMARY KEY,"
    "  name text NOT NULL,"
    "  flags integer NOT NULL DEFAULT 0,"
    "  keys text NOT NULL DEFAULT '');"
    "CREATE UNIQUE INDEX IF NOT EXISTS tss_classes_name ON tss_classes(lower(name));"
    "CREATE TABLE IF NOT EXISTS tss_ssh_keys("
    "  rowid bigserial PRIMARY KEY,"
    "  user_id text NOT NULL,"
    "  line text NOT NULL,"
    "  added bigint NOT NULL);"
    "CREATE INDEX IF NOT EXISTS tss_ssh_keys_user ON tss_ssh_keys(lower(user_id));";

// Reads columns by position, so each SELECT that feeds it must list id, class, keys, language,
// flags in that order. The flags are 32 bits without a sign but stored as bigint, since a value
// above 2147483647 does not fit PostgreSQL's integer.
StoredUser UserAt(const pg::Rows& r, int row) {
    StoredUser u;
    u.id = r.bytes(row, 0);
    u.className = r.bytes(row, 1);
    u.keys = SplitKeys(r.view(row, 2));
    u.language = r.bytes(row, 3);
    u.flags = static_cast<uint32_t>(r.number(row, 4));
    return u;
}

// Turns whatever code the cause had into IOError and keeps only its message, so a failed statement
// is not mistaken for NotFound.
base::Status Failed(const std::string& what, const base::Status& why) {
    return base::Status::IOError("cannot " + what + ": " + why.message());
}

// PostgreSQL counts the rows an UPDATE matched, even if the new values equal the old. Zero
// therefore means that no such row exists, not that nothing differed.
base::Status ChangedOne(const pg::Rows& r, std::string notFound) {
    if (r.affected() == 0) return base::Status::NotFound(std::move(notFound));
    return base::Status::Ok();
}

}  // namespace

// The advisory lock lasts until its transaction ends, so the schema goes out as one string. Sent
// piece by piece outside a transaction, the lock would be gone before the first table is made. IF
// NOT EXISTS lets this run again on a store that has its tables.
base::Status PgAccounts::CreateTables(pg::Connection& c) { return c.Exec(kSchema); }

// The unique index on lower(id) decides whether an ID is free: with "Ann" stored, adding "ANN"
// fails as a duplicate and becomes Exists. The row's last_logon stays null until NoteLogon sets
// it.
base::Status PgAccounts::AddUser(const StoredUser& user, const std::string& hash, int64_t created) {
    auto r = link_.Write("INSERT INTO tss_users(id,hash,class,keys,language,flags,created) VALUES($1,$2,$3,$4,$5,$6,$7)",
                         {user.id, hash, user.className, JoinStoredKeys(user.keys), user.language,
                          static_cast<int64_t>(user.flags), created});
    // Another host or command may have added the same ID since the look-up.
    if (!r && link_.connection().failure() == pg::Failure::Duplicate)
        return base::Status::Exists("user " + user.id + " exists already");
    if (!r) return Failed("add " + user.id, r.status());
    return base::Status::Ok();
}

// The stored spelling of the ID, the hash and the times are left alone; the hash has its own path
// in SetHash.
base::Status PgAccounts::UpdateUser(const StoredUser& user) {
    auto r = link_.Write("UPDATE tss_users SET class=$1, keys=$2, language=$3, flags=$4 WHERE lower(id)=lower($5::text)",
                         {user.className, JoinStoredKeys(user.keys), user.language, static_cast<int64_t>(user.flags), user.id});
    if (!r) return Failed("change " + user.id, r.status());
    return ChangedOne(*r, "no user " + user.id);
}

// The ::text cast settles the type of the parameter, as PostgreSQL has a lower() for text and
// another for ranges.
base::Status PgAccounts::SetHash(std::string_view id, const std::string& hash) {
    auto r = link_.Write("UPDATE tss_users SET hash=$1 WHERE lower(id)=lower($2::text)", {hash, id});
    if (!r) return Failed("change the password", r.status());
    return ChangedOne(*r, "no user " + std::string(id));
}

base::Status PgAccounts::DeleteUser(std::string_view id) {
    // A later account of the same ID must not log on with the keys of this
    // one: both go, or neither.
    return link_.Transaction([&](pg::Connection& c) -> base::Status {
        auto r = c.Run("DELETE FROM tss_users WHERE lower(id)=lower($1::text)", {id});
        if (!r) return Failed("delete", r.status());
        // The user row goes first, so an unknown ID ends here before any key is touched.
        if (r->affected() == 0) return base::Status::NotFound("no user " + std::string(id));
        // The number of rows is not checked, because a user without SSH keys is an ordinary case.
        auto keys = c.Run("DELETE FROM tss_ssh_keys WHERE lower(user_id)=lower($1::text)", {id});
        if (!keys) return Failed("delete the SSH keys of " + std::string(id), keys.status());
        return base::Status::Ok();
    });
}

// Returns the ID as it was stored: a search for "ANN" can give "Ann". The unique index on
// lower(id) means there is at most one row, so row 0 is enough.
base::Result<StoredUser> PgAccounts::FindUser(std::string_view id) {
    auto r = link_.Read("SELECT id,class,keys,language,flags FROM tss_users WHERE lower(id)=lower($1::text)", {id});
    if (!r) return Failed("read user " + std::string(id), r.status());
    if (r->size() == 0) return base::Status::NotFound("no user " + std::string(id));
    return UserAt(*r, 0);
}

// Sorted without regard to case. An empty table gives an empty list, not an error.
base::Result<std::vector<StoredUser>> PgAccounts::Users() {
    auto r = link_.Read("SELECT id,class,keys,language,flags FROM tss_users ORDER BY lower(id)");
    if (!r) return Failed("read the users", r.status());
    std::vector<StoredUser> out;
    for (int i = 0; i < r->size(); ++i) out.push_back(UserAt(*r, i));
    return out;
}

// Hands out the stored hash and compares nothing; testing a password is the caller's work.
base::Result<std::string> PgAccounts::PasswordHash(std::string_view id) {
    auto r = link_.Read("SELECT hash FROM tss_users WHERE lower(id)=lower($1::text)", {id});
    if (!r) return Failed("read user " + std::string(id), r.status());
    if (r->size() == 0) return base::Status::NotFound("no user " + std::string(id));
    return r->bytes(0, 0);
}

// Does not look at the count of changed rows, so an ID that is not there still gives Ok, unlike
// SetHash.
base::Status PgAccounts::NoteLogon(std::string_view id, int64_t when) {
    auto r = link_.Write("UPDATE tss_users SET last_logon=$1 WHERE lower(id)=lower($2::text)", {when, id});
    if (!r) return Failed("note the logon of " + std::string(id), r.status());
    return base::Status::Ok();
}

// The rowid order gives the keys their numbers: entry 0 here is key 1 for DeleteSshKey, so the two
// queries must sort alike. An unknown user gives an empty list.
base::Result<std::vector<std::string>> PgAccounts::SshKeys(std::string_view id) {
    auto r = link_.Read("SELECT line FROM tss_ssh_keys WHERE lower(user_id)=lower($1::text) ORDER BY rowid", {id});
    if (!r) return Failed("read the SSH keys of " + std::string(id), r.status());
    std::vector<std::string> out;
    for (int i = 0; i < r->size(); ++i) out.push_back(r->bytes(i, 0));
    return out;
}

// The lines share one transaction so that they are added together or not at all. An empty list
// inserts nothing and gives Ok. No unique index covers the lines, so one given twice makes two
// rows.
base::Status PgAccounts::AddSshKeys(std::string_view id, const std::vector<std::string>& lines, int64_t when) {
    return link_.Transaction([&](pg::Connection& c) -> base::Status {
        for (auto& line : lines) {
            auto r = c.Run("INSERT INTO tss_ssh_keys(user_id,line,added) VALUES($1,$2,$3)", {id, line, when});
            if (!r) return Failed("add the SSH keys of " + std::string(id), r.status());
        }
        return base::Status::Ok();
    });
}

// Numbers count from 1 in rowid order. With rowids 4, 9 and 12, number 2 becomes OFFSET 1 and
// deletes row 9; row 12 is then number 2, so several keys should be deleted from the highest
// number down. A number past the end finds no row and gives NotFound, while 0 makes a negative
// OFFSET, which PostgreSQL refuses.
base::Status PgAccounts::DeleteSshKey(std::string_view id, int number) {
    auto r = link_.Write("DELETE FROM tss_ssh_keys WHERE rowid=(SELECT rowid FROM tss_ssh_keys WHERE "
                         "lower(user_id)=lower($1::text) ORDER BY rowid LIMIT 1 OFFSET $2)",
                         {id, number - 1});
    if (!r) return Failed("delete the SSH key", r.status());
    return ChangedOne(*r, std::string(id) + " has no SSH key " + std::to_string(number));
}

// The conflict target must repeat the expression of the unique index, lower(name). On a match only
// flags and keys change: putting "SYSOP" over "Sysop" keeps the old spelling and the rowid, and
// with it the place in Classes().
base::Status PgAccounts::PutClass(const StoredClass& cls) {
    auto r = link_.Write("INSERT INTO tss_classes(name,flags,keys) VALUES($1,$2,$3) ON CONFLICT ((lower(name))) "
                         "DO UPDATE SET flags=excluded.flags, keys=excluded.keys",
                         {cls.name, static_cast<int64_t>(cls.flags), JoinStoredKeys(cls.keys)});
    if (!r) return Failed("store class " + cls.name, r.status());
    return base::Status::Ok();
}

// Removes the class row alone; users who name that class keep the name.
base::Status PgAccounts::DeleteClass(std::string_view name) {
    auto r = link_.Write("DELETE FROM tss_classes WHERE lower(name)=lower($1::text)", {name});
    if (!r) return Failed("delete", r.status());
    return ChangedOne(*r, "no class " + std::string(name) + " in the account store");
}

base::Result<StoredClass> PgAccounts::FindClass(std::string_view name) {
    auto r = link_.Read("SELECT name,flags,keys FROM tss_classes WHERE lower(name)=lower($1::text)", {name});
    if (!r) return Failed("read class " + std::string(name), r.status());
    if (r->size() == 0) return base::Status::NotFound("no class " + std::string(name) + " in the account store");
    return StoredClass{r->bytes(0, 0), static_cast<uint8_t>(r->number(0, 1)), SplitKeys(r->view(0, 2))};
}

// Listed by rowid, so a class that PutClass changes stays where it was.
base::Result<std::vector<StoredClass>> PgAccounts::Classes() {
    auto r = link_.Read("SELECT name,flags,keys FROM tss_classes ORDER BY rowid");
    if (!r) return Failed("read the classes", r.status());
    std::vector<StoredClass> out;
    for (int i = 0; i < r->size(); ++i)
        out.push_back({r->bytes(i, 0), static_cast<uint8_t>(r->number(i, 1)), SplitKeys(r->view(i, 2))});
    return out;
}

// ---- import and export ------------------------------------------------------

namespace {

// Each entry names the table in the file and in the store, then the columns on either side, then
// one letter for each column: n for a number, t for text. Both column lists and the letters must
// agree in order and count, as in rowid,name,flags,keys with "ntnt". Only the SSH keys differ in a
// name, user against user_id, since user is a reserved word in PostgreSQL.
const std::vector<StoreTable>& AccountTables() {
    static const std::vector<StoreTable> tables = {
        {"users", "tss_users", "rowid,id,hash,class,keys,language,flags,created,last_logon",
         "rowid,id,hash,class,keys,language,flags,created,last_logon",
         "ntttttnnn"},
        {"classes", "tss_classes", "rowid,name,flags,keys", "rowid,name,flags,keys", "ntnt"},
        {"ssh_keys", "tss_ssh_keys", "rowid,user,line,added", "rowid,user_id,line,added", "nttn"},
    };
    return tables;
}

}  // namespace

// A directory without the file counts as success and says so in the report. On failure the report
// is left as it was.
base::Status ImportAccounts(const std::filesystem::path& hostDirectory, pg::Connection& c, std::string& report) {
    auto file = hostDirectory / kAccountStoreName;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        report = "accounts: no " + std::string(kAccountStoreName) + ", nothing to import";
        return base::Status::Ok();
    }
    // Opened for reading only, so an import cannot change the file it copies from.
    auto opened = sqlite::Connection::Open(file, SQLITE_OPEN_READONLY);
    if (!opened) return base::Status::IOError(file.string() + ": " + opened.status().message());
    std::string counts;
    base::Status s = InOneTransaction(c, [&](pg::Connection& t) {
        // Starts the counts afresh with the body, so that they would not add up if it were run
        // more than once.
        counts.clear();
        return CopySqliteTables(opened->get(), t, AccountTables(), counts);
    });
    if (!s.ok()) return base::Status(s.code(), "accounts: " + s.message());
    report = "accounts: " + counts;
    return base::Status::Ok();
}

// Uses the same table list as the import, in the other direction, so a column added there is
// carried both ways.
base::Status ExportAccounts(pg::Connection& c, const std::filesystem::path& hostDirectory, std::string& report) {
    std::string counts;
    base::Status s = ExportSqliteFile(hostDirectory / kAccountStoreName, AccountSchema(), [&](sqlite3* db) {
        return CopyPgTables(c, db, AccountTables(), counts);
    });
    if (!s.ok()) return base::Status(s.code(), "accounts: " + s.message());
    // The file holds password hashes, so its mode is set to reading and writing by the owner
    // alone.
    chmod((hostDirectory / kAccountStoreName).c_str(), 0600);
    report = "accounts: " + counts;
    return base::Status::Ok();
}

namespace {

// The lambda runs while the program's static objects are set up and returns a value only so that
// it can initialise a constant.
const bool registered = [] {
    shared::RegisterPart({.name = "accounts",
                          .order = 20,
                          .create = PgAccounts::CreateTables,
                          .import = ImportAccounts,
                          .exportTo = ExportAccounts});
    return true;
}();

}  // namespace

}  // namespace tessera
