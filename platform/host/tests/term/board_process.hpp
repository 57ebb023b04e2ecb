// A real board for end-to-end tests: a host directory in a temporary
// folder, the `tessera` program run in it as a child process, and its
// commands (`tessera -d DIR ...`) run to completion.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessera::test {

// Bytes a protocol must carry untouched: IAC, CR, LF, NUL, XON, ZDLE.
inline std::string Binary(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    // The standard fixes what mt19937 yields for a seed, so a test gets the same bytes on each run
    // and a failure can be repeated.
    for (auto& c : s) c = static_cast<char>(random() & 0xff);
    const char special[] = {'\xff', '\xff', '\r', '\n', '\0', '\x11', '\x18', '\r', '\0'};
    // The nine special bytes overwrite random ones at 0, 997, 1994 and so on, leaving the size
    // unchanged; with 150000 bytes the last run starts at 149550. A string of nine bytes or fewer
    // gets none, as the run must end before the last byte.
    for (size_t i = 0; i + sizeof special < s.size(); i += 997) s.replace(i, sizeof special, special, sizeof special);
    return s;
}

// A file that can't be opened reads as an empty string, not as an error.
inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class BoardProcess {
public:
    explicit BoardProcess(std::string config) {
        char pattern[] = "/tmp/tessera-e2e-XXXXXX";
        dir_ = mkdtemp(pattern);
        // Port 0 has the system pick a free port, so boards can run side by side; Start() learns
        // the number from the log.
        Write("VAVIVA.CFG", "NLingo=1\nLNG=English/ANSI\nTelnetPort=0\nTelnetAddress=127.0.0.1\nClientPort=0\nClientAddress=127.0.0.1\n" + config);
        std::filesystem::copy_file(TSSPRIME_MSG, dir_ / "TSSPRIME.MSG");
    }
    ~BoardProcess() {
        // The board must have ended before its directory is removed, or it could still be writing
        // there.
        Stop();
        if (!getenv("TESSERA_KEEP_TEST_DIR")) {
            // With an error code remove_all reports failure instead of throwing, which a
            // destructor must not do.
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    const std::filesystem::path& dir() const { return dir_; }
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    std::string Read(const std::string& name) const {
        std::ifstream in(dir_ / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Install(const std::filesystem::path& mdf, const std::filesystem::path& so) {
        std::filesystem::copy_file(mdf, dir_ / mdf.filename(), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(so, dir_ / so.filename(), std::filesystem::copy_options::overwrite_existing);
    }

    // Runs `tessera -d DIR args...` with `input` on its standard input.
    struct Result {
        int status;
        std::string out;
    };
    Result Command(const std::vector<std::string>& args, const std::string& input = "") const {
        // The file names are fixed, so one board's commands must run one at a time.
        std::filesystem::path in = dir_ / "cmd.in", out = dir_ / "cmd.out";
        // The temporary stream closes at the end of this statement, so the whole input is on disk
        // before the child opens it.
        std::ofstream(in) << input;
        pid_t pid = fork();
        if (pid == 0) {
            int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(i, 0);
            dup2(o, 1);
            dup2(o, 2);
            std::vector<std::string> all = {TESSERA_BIN, "-d", dir_.string()};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            // The pointers lead into the strings of `all`, which must not change from here on.
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(TESSERA_BIN, argv.data());
            // Reached only if execv fails; _exit keeps the child from running the test program's
            // exit handlers or flushing its copied buffers.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::string text = Read("cmd.out");
        std::filesystem::remove(in);
        std::filesystem::remove(out);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    // The board's log lines go to this file of its directory (its LogFile=)
    // rather than its standard error: Start waits for them there.
    void WatchLog(const std::string& name) { watch_ = name; }

    // The exit status of a board that ended while it started, or -1.
    int exitStatus() const { return exitStatus_; }

    // Starts the board, with `args` after its directory; true once it
    // listens and has said it is ready (its port is then known).
    bool Start(const std::string& sysopPassword, const std::vector<std::string>& args = {}) {
        std::filesystem::path log = dir_ / "tessera.log";
        runStart_ = Read("tessera.log").size();
        pid_ = fork();
        if (pid_ == 0) {
            int o = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            dup2(o, 1);
            dup2(o, 2);
            setenv("TESSERA_TEST_CLOCK", "1", 1);  // MoveClock
            if (sysopPassword.empty()) unsetenv("TIDINGS_SYSOP_PASSWORD");
            else setenv("TIDINGS_SYSOP_PASSWORD", sysopPassword.c_str(), 1);
            std::vector<std::string> all = {TESSERA_BIN, dir_.string()};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(TESSERA_BIN, argv.data());
            _exit(127);
        }
        std::regex listening("telnet callers on [^ ]+ port ([0-9]+)");
        for (int i = 0; i < 200; ++i) {
            std::smatch m;
            std::string text = watch_.empty() ? run() : Read(watch_);
            if (std::regex_search(text, m, listening) && text.find("ready for callers") != std::string::npos) {
                port_ = std::stoi(m[1]);
                return true;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    // Moves the running board's time on, instead of waiting for it: what
    // falls due by then (a login delay, a timeout, an idle limit) happens at
    // once.  The board's answer ("board time moved on by ...").
    std::string MoveClock(std::chrono::milliseconds by) const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = (dir_ / "TSSCTL.SOK").string();
        if (fd < 0 || path.size() >= sizeof a.sun_path) return "no control socket";
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            std::string line = "clock +" + std::to_string(by.count()) + "\n";
            if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
                char buffer[256];
                for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
            }
        }
        ::close(fd);
        return answer;
    }

    // Sends the signal and waits for the end; the exit status, or -1.
    int Signal(int signal, double seconds = 10) {
        // kill() takes 0 or -1 as a whole group of processes, not as one child.
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        return Wait(seconds);
    }
    int Wait(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A death by signal gives -1 too; pid_ tells them apart, as it is still positive only
        // after a timeout.
        return -1;
    }
    void Stop() {
        // The second look at pid_ skips SIGKILL when SIGTERM itself ended the board, which also
        // returns -1.
        if (pid_ > 0 && Signal(SIGTERM) == -1 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool running() const { return pid_ > 0 && kill(pid_, 0) == 0; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string log() const { return Read("tessera.log"); }
    // What the latest run wrote.
    std::string run() const { return log().substr(std::min(runStart_, log().size())); }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    size_t runStart_ = 0;
    int exitStatus_ = -1;
    std::string watch_;
};

}  // namespace tessera::test
