// A PostgreSQL server of the test's own: a fresh cluster in a temporary
// folder (initdb), started with pg_ctl on a socket in that folder and no TCP
// port, so suites running side by side never meet.  The cluster asks for a
// password (scram-sha-256), as a real board's server would.  When the suite
// runs as root the server runs as an unprivileged user, since PostgreSQL
// refuses to run as root.
//
//   std::string why;
//   auto server = tessera::testing::PgServer::Shared(&why);
//   if (!server) GTEST_SKIP() << why;
//   std::string address = server->NewDatabase();   // postgresql://...
//
// Shared() starts one server per test program, on first use, and stops it
// when the program ends; NewDatabase() gives each test an empty database.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessera::testing {

class PgServer {
public:
    // The program's server, started on first use; null (with the reason)
    // when PostgreSQL's programs are not installed or it does not start.
    static PgServer* Shared(std::string* why);
    // A server of its own, for a test that stops or kills it.
    static std::unique_ptr<PgServer> Start(std::string* why);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // A fresh, empty database; its postgresql:// address, without the
    // password (password() gives it).
    std::string NewDatabase();
    const std::string& password() const { return password_; }
    // The address of the server's own "postgres" database.
    std::string Address(const std::string& database) const;
    // A file holding the password, as RecordStorePasswordFile= names it.
    std::filesystem::path PasswordFile() const { return root_ / "password"; }

    // Stops the server at once, as a crash would (no checkpoint: what was
    // committed must come back from the journal), and starts it again.
    bool Stop(bool immediate = true);
    bool Restart();
    bool running() const { return running_; }

private:
    PgServer() = default;
    bool Run(const std::vector<std::string>& argv, std::string* output);
    std::filesystem::path bin_;
    std::filesystem::path root_;
    std::string runAs_;   // the user the server runs as when the suite is root
    std::string password_;
    bool running_ = false;
    int databases_ = 0;
};

}  // namespace tessera::testing
