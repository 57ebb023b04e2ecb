#include "pg_server.hpp"

#include <tessera/postgres.hpp>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace tessera::testing {
namespace {

// The newest installed PostgreSQL's programs: TIDINGS_PG_BIN, else Debian's
// /usr/lib/postgresql/N/bin.
std::filesystem::path FindBin() {
    if (const char* env = std::getenv("TIDINGS_PG_BIN"); env && *env) return env;
    std::filesystem::path best;
    int bestVersion = -1;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        int version = std::atoi(e.path().filename().c_str());
        if (version > bestVersion && std::filesystem::exists(e.path() / "bin" / "initdb")) {
            bestVersion = version;
            best = e.path() / "bin";
        }
    }
    return best;
}

std::string RandomPassword() {
    std::random_device device;
    std::string out;
    static const char* letters = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRTUVWXY3479";
    for (int i = 0; i < 24; ++i) out += letters[device() % 49];
    return out;
}

std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

bool PgServer::Run(const std::vector<std::string>& argv, std::string* output) {
    // Everything the child needs is made before the fork: the tests run
    // threads, and a child of a threaded process may not allocate.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string logName = (root_ / "command.log").string();
    uid_t uid = 0;
    gid_t gid = 0;
    if (!runAs_.empty()) {
        const passwd* pw = getpwnam(runAs_.c_str());
        if (!pw) return false;
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    int log = ::open(logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) return false;
    if (!runAs_.empty() && fchown(log, uid, gid) != 0) {
        ::close(log);
        return false;
    }
    const char* dir = root_.c_str();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(log, 1);
        dup2(log, 2);
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        if (!runAs_.empty() && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
        if (chdir(dir) != 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    ::close(log);
    if (pid < 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = Slurp(logName);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<PgServer> PgServer::Start(std::string* why) {
    std::unique_ptr<PgServer> s(new PgServer);
    s->bin_ = FindBin();
    if (s->bin_.empty()) {
        if (why) *why = "PostgreSQL's server programs are not installed (scripts/deps.sh installs postgresql)";
        return nullptr;
    }
    char root[] = "/tmp/tspg-XXXXXX";
    if (!mkdtemp(root)) {
        if (why) *why = "no temporary folder for the PostgreSQL server";
        return nullptr;
    }
    s->root_ = root;
    if (geteuid() == 0) {
        s->runAs_ = getpwnam("postgres") ? "postgres" : "nobody";
        const passwd* pw = getpwnam(s->runAs_.c_str());
        if (!pw || chown(root, pw->pw_uid, pw->pw_gid) != 0) {
            if (why) *why = "cannot hand the server's folder to " + s->runAs_;
            return nullptr;
        }
    }
    s->password_ = RandomPassword();
    {
        std::ofstream out(s->PasswordFile());
        out << s->password_ << "\n";
    }
    if (!s->runAs_.empty()) {
        const passwd* pw = getpwnam(s->runAs_.c_str());
        if (chown(s->PasswordFile().c_str(), pw->pw_uid, pw->pw_gid) != 0) return nullptr;
    }
    std::string output;
    if (!s->Run({(s->bin_ / "initdb").string(), "-D", (s->root_ / "data").string(), "-U", "tidings",
                 "--pwfile=" + s->PasswordFile().string(), "-A", "scram-sha-256", "-E", "UTF8", "--locale=C",
                 "--no-sync"},
                &output)) {
        if (why) *why = "initdb failed: " + output;
        return nullptr;
    }
    if (!s->Restart()) {
        if (why) *why = "the PostgreSQL server did not start: " + Slurp(s->root_ / "server.log");
        return nullptr;
    }
    return s;
}

PgServer* PgServer::Shared(std::string* why) {
    static std::string failure;
    static std::unique_ptr<PgServer> server = Start(&failure);
    if (!server && why) *why = failure;
    return server.get();
}

PgServer::~PgServer() {
    if (running_) Stop(true);
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

bool PgServer::Restart() {
    std::string options = "-c listen_addresses='' -c unix_socket_directories='" + root_.string() +
                          "' -c port=5432 -c fsync=off -c max_connections=300 -c shared_buffers=16MB";
    running_ = Run({(bin_ / "pg_ctl").string(), "-D", (root_ / "data").string(), "-l", (root_ / "server.log").string(),
                    "-w", "-t", "60", "-o", options, "start"},
                   nullptr);
    return running_;
}

bool PgServer::Stop(bool immediate) {
    bool ok = Run({(bin_ / "pg_ctl").string(), "-D", (root_ / "data").string(), "-w", "-t", "60", "-m",
                   immediate ? "immediate" : "fast", "stop"},
                  nullptr);
    if (ok) running_ = false;
    return ok;
}

std::string PgServer::Address(const std::string& database) const {
    return "postgresql://tidings@/" + database + "?host=" + root_.string() + "&port=5432";
}

std::string PgServer::NewDatabase() {
    std::string name = "board" + std::to_string(++databases_);
    auto c = pg::Connection::Connect(Address("postgres"), password_);
    if (!c.ok()) return {};
    if (!c->Exec("CREATE DATABASE " + name).ok()) return {};
    return Address(name);
}

}  // namespace tessera::testing
