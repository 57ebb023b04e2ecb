// The account store's tables in the shared store: the same users, classes
// and SSH keys as TSSUSERS.DAT, for a board whose hosts share them.  The
// checks of IDs, passwords, classes and keys are the store's, before any of
// this runs; here a user ID matches in any case, as in the file.
#pragma once

#include <tessera/accounts.hpp>
#include <tessera/pg_link.hpp>

#include <filesystem>

namespace tessera {

class PgAccounts {
public:
    explicit PgAccounts(pg::Link link) : link_(std::move(link)) {}

    static base::Status CreateTables(pg::Connection& c);

    base::Status AddUser(const StoredUser& user, const std::string& hash, int64_t created);
    base::Status UpdateUser(const StoredUser& user);
    base::Status SetHash(std::string_view id, const std::string& hash);
    base::Status DeleteUser(std::string_view id);
    base::Result<StoredUser> FindUser(std::string_view id);
    base::Result<std::vector<StoredUser>> Users();
    base::Result<std::string> PasswordHash(std::string_view id);
    base::Status NoteLogon(std::string_view id, int64_t when);
    base::Result<std::vector<std::string>> SshKeys(std::string_view id);
    base::Status AddSshKeys(std::string_view id, const std::vector<std::string>& lines, int64_t when);
    base::Status DeleteSshKey(std::string_view id, int number);
    base::Status PutClass(const StoredClass& cls);
    base::Status DeleteClass(std::string_view name);
    base::Result<StoredClass> FindClass(std::string_view name);
    base::Result<std::vector<StoredClass>> Classes();

private:
    pg::Link link_;
};

// TSSUSERS.DAT of `hostDirectory` into the store's empty tables, and back
// into a fresh file; the hashes and row numbers cross as they are.
base::Status ImportAccounts(const std::filesystem::path& hostDirectory, pg::Connection& c, std::string& report);
base::Status ExportAccounts(pg::Connection& c, const std::filesystem::path& hostDirectory, std::string& report);

}  // namespace tessera
