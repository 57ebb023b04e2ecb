// What the module's end-to-end tests do as the client does: run tslink
// against the board's client/server port, and build the ArticleHeader
// records the client sends.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

inline std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs tslink once as `user` (the password in its environment, as a script
// would give it) with `args`.  Its standard output goes to `outFile`, its
// errors to `errFile`: the same name appends them to the output, and
// /dev/null drops them.
inline ToolRun RunTslink(int port, const std::string& user, const char* password, const std::vector<std::string>& args,
                         const std::string& outFile, const std::string& errFile) {
    // Everything the child needs is made before the fork: writers run this
    // from many threads at once, and a child of a threaded process may only
    // make the calls that take no lock (no allocation, no stdio).
    std::vector<std::string> all = {TSLINK_BIN, "--port", std::to_string(port), "--user", user};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {std::string("TSLINK_PASSWORD=") + password};
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "TSLINK_PASSWORD=", 16) != 0 && strncmp(*e, "TSLINK_APP=", 11) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    bool appendErrors = errFile == outFile;
    pid_t pid = fork();
    if (pid == 0) {
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = appendErrors ? out : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(99);
        execve(TSLINK_BIN, argv.data(), envp.data());
        _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Contents(outFile), {}};
    if (errFile != outFile && errFile != "/dev/null") run.err = Contents(errFile);
    return run;
}

// The client/server port the board's log says it listens on.
inline std::optional<int> ClientPort(const std::string& log) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex("client/server callers on [^ ]+ port ([0-9]+)"))) return std::nullopt;
    return std::stoi(m[1]);
}

struct HeaderFields {
    int16_t number = 0;
    bool direct = false;
    bool shown = true;  // to client/server and terminal callers
    bool rtf = false;   // a rich-text copy follows
};

// An ArticleHeader as the client sends it: little-endian, blank-padded,
// a lifetime of 10 days.
inline std::string ArticleHeader(const std::string& topic, const std::string& attachName, HeaderFields f = {}) {
    std::string h(129, '\0');
    auto put16 = [&](size_t at, int16_t v) {
        h[at] = static_cast<char>(v & 0xff);
        h[at + 1] = static_cast<char>((v >> 8) & 0xff);
    };
    auto text = [&](size_t at, size_t width, const std::string& s) {
        std::string field(width, ' ');
        field.replace(0, std::min(s.size(), width), s.substr(0, width));
        h.replace(at, width, field);
    };
    put16(0, f.number);
    put16(10, f.direct ? -1 : 0);
    put16(18, f.shown ? -1 : 0);  // ShowCS
    put16(20, f.shown ? -1 : 0);  // ShowAA
    put16(22, f.rtf ? -1 : 0);    // RTFAvailable
    put16(24, 10);                // Lifetime
    text(30, 16, "");
    text(46, 40, topic);
    text(86, 30, "");
    text(116, 13, attachName);
    return h;
}

}  // namespace e2e
